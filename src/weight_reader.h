// src/weight_reader.h: the weight file reader. It reads a JSON document holding one object of
// texts to numbers from an open file descriptor (or any source of bytes that reads like one),
// checks it completely, and keeps for each first character of a key the weight that load_mapping
// returns. Plain C++ over POSIX `read`, free of Python: the caller decides what a signal does.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "byte_source.h"
#include "first_character_table.h"

/// Why the reader gave no weights: the reader message of the first problem met, or, with no
/// message, that the caller's KeepReadingAfterSignal said to stop.
struct ReadFailure {
    std::string message;
    bool stopped_by_signal = false;
};

/// Reads the weight file open on `fd` to its end (the descriptor stays open: the caller closes it).
///
/// On success, gives one entry per distinct first character of the object's non-empty keys, in the
/// order in which those characters first appear in the file; each weight is the value of the last
/// entry in the file whose key starts with that character. Entries with an empty key count for
/// nothing.
///
/// Otherwise gives the reader message of the first problem met: the message text followed by
/// " at line {line} column {column}", or the bare OS error text for a read error met before the
/// first byte of the document or after its closing brace. A read interrupted by a signal is
/// retried while `keep_reading` says so; when it says no, reading ends at once with
/// `stopped_by_signal`.
std::expected<std::vector<FirstCharacterWeight>, ReadFailure> read_weight_file(int fd,
                                                                              KeepReadingAfterSignal keep_reading);

/// How the reader takes the usual entries of a document: by the vector path of the process's
/// kernel family, as read_weight_file does, or every byte the exact byte-at-a-time way. Every way
/// gives the same result.
enum class ReaderWay { vector_path, exact };

/// The same reading over the bytes that `source` gives, the usual entries taken `way`.
std::expected<std::vector<FirstCharacterWeight>, ReadFailure> read_weights(ByteSource source,
                                                                          KeepReadingAfterSignal keep_reading,
                                                                          ReaderWay way);
