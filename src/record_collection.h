// src/record_collection.h: process_item_full, the walk that finds the records of loc's
// `database_input` and serialises each through the host's json.dumps.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "failure.h"

/// Receives the records of a walk in walk order, in two steps per record.
///
/// `examine` sees the record's search text in pieces before the record is serialised, while no
/// Python code has run since its dict was read, and says whether the record JSON is wanted.
/// Without a field name the pieces are the record's text values in the dict's own order, the
/// search text being each of them followed by one space (`spaced`); with a field name, one
/// piece, that field's text, with nothing added. The pieces are valid only during the call, and
/// `examine` must run no Python code. A record with a field name whose field is missing or not
/// a str is never examined. When `examine` is null, no record is wanted and the walk does not
/// read the records' values at all (it still serialises every record).
///
/// `receive` then takes over the record JSON (a new exact str, held only by the walk, of the text
/// json.dumps made) of a record that `examine` wanted; it is called before the next record is
/// examined.
struct RecordSink {
    void* context;
    bool (*examine)(void* context, std::span<const std::string_view> pieces, bool spaced);
    void (*receive)(void* context, OwnedRef json);
};

/// Walks `object` depth-first and hands every record found to `sink`, in order.
///
/// A record is a dict (or dict subclass) whose keys are all str with a UTF-8 form; a str is
/// passed over; a sequence is snapshotted whole and each element is walked in turn; anything
/// else, and every conversion that fails inside the walk, is passed over without a trace. A
/// sequence that is already being walked further up the current path (one that contains
/// itself) is passed over too. Every record is serialised by importing json and calling
/// json.dumps on it anew, also when it is then dropped: with `field_name`, a record whose field is
/// missing or not a str, and any record that the sink does not want.
///
/// Ends the call with InternalFailure when serialising a record fails, or when a sequence's
/// own Python code raises an InternalFailure; std::bad_alloc when memory runs out.
void process_item_full(PyObject* object, std::optional<std::string_view> field_name, RecordSink sink);
