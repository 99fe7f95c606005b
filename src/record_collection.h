// src/record_collection.h: process_item_full, the walk that finds the records of loc's
// `database_input` and serialises each through the host's json.dumps.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "failure.h"

/// One str of a search text: its UTF-8 form (owned by the str) and whether it is all ASCII.
struct TextPiece {
    std::string_view text;
    bool ascii;
};

/// One record met by the walk, valid only while the sink that receives it runs.
struct RecordEntry {
    /// The search text in pieces. Without a field name: the record's text values in the dict's
    /// own order, the search text being each of them followed by one space. With a field name:
    /// one piece, that field's text, with nothing added.
    std::span<const TextPiece> pieces;
    bool spaced;
    /// The record JSON: a new exact str, held only here, of the text json.dumps made. The sink
    /// may take it over.
    OwnedRef& json;
};

/// Receives the records of a walk in walk order.
struct RecordSink {
    void* context;
    void (*receive)(void* context, RecordEntry& entry);
};

/// A sink that calls `receiver(entry)`; `receiver` must outlive the walk.
template <class Receiver>
RecordSink record_sink(Receiver& receiver) {
    return {&receiver, [](void* context, RecordEntry& entry) { (*static_cast<Receiver*>(context))(entry); }};
}

/// Walks `object` depth-first and hands every record found to `sink`, in order.
///
/// A record is a dict (or dict subclass) whose keys are all str with a UTF-8 form; a str is
/// passed over; a sequence is snapshotted whole and each element is walked in turn; anything
/// else, and every conversion that fails inside the walk, is passed over without a trace. A
/// sequence that is already being walked further up the current path (one that contains
/// itself) is passed over too. Every record is serialised by importing json and calling
/// json.dumps on it anew; with `field_name`, a record whose field is missing or not a str is
/// then dropped.
///
/// Ends the call with InternalFailure when serialising a record fails, or when a sequence's
/// own Python code raises an InternalFailure; std::bad_alloc when memory runs out.
void process_item_full(PyObject* object, std::optional<std::string_view> field_name, RecordSink sink);
