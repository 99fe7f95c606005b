// src/reader_vector_path.h: the weight reader's vector path (reader_vector_path.cpp), which takes
// the usual entries of a document a block of bytes at a time and hands anything else back to the
// grammar.
#pragma once

#include "first_character_table.h"
#include "reader_state.h"

/// Takes the usual entries from the reader's position on, leaving it at the opening quote of the
/// first entry it does not take.
using ReaderEntries = void (*)(ReaderState& state, FirstCharacterTable& table);

/// The vector path of the process's kernel family (kernel_family.h).
ReaderEntries reader_vector_path();
