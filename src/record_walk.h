// src/record_walk.h: the record walk, a cursor over the records of loc's
// `database_input` that serialises each record through the host's json.dumps.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "failure.h"
#include "host_import.h"
#include "owned_ref.h"
#include "str_view.h"

/// One item of the FieldMap of the record in hand: the key's text, borrowed from the dict while
/// no Python code has run since the dict was read, and a reference of the walk's own to the
/// value, held until the record is done (so that no code json.dumps runs can free it meanwhile).
struct RecordField {
    StrView key;                ///< the key's code points, read in place
    OwnedRef value;
    bool superseded;            ///< a later key of the same text holds the value that counts
};

/// One sequence being walked: its snapshot and the index of the element in hand.
struct RecordWalkFrame {
    std::vector<OwnedRef> elements;
    std::size_t next;
};

/// A walk over the records of an object, depth-first, driven by its caller:
///
///     RecordWalk walk = record_walk_of(object, field_name, read_values);
///     while (record_walk_next(walk) gives true) {
///         ... look at walk.pieces (no Python code may run here) ...
///         record_walk_serialise(walk) gives the record JSON
///     }
///
/// A record is a dict (or dict subclass) whose keys are all str without a surrogate (the strs
/// that have a UTF-8 form); a str is passed over; a sequence is snapshotted whole and each element
/// is walked in turn; anything else, and every conversion that fails inside the walk, is passed
/// over without a trace. The walk keeps its own stack of snapshots, so nesting leaves the native
/// stack alone; a sequence nested more than 100,000 levels deep (a list that contains itself, for
/// one) ends the call with RecursionError.
///
/// Its caller reads `pieces` and `spaced`; the other members are the walk's own.
struct RecordWalk {
    /// The search text of the record in hand, in pieces: without a field name, the record's
    /// text values (the search text is each followed by one space, `spaced`); with a field
    /// name, that field's text alone. Empty when values are not read, when the record has no
    /// text value, or when it lacks the named field or holds no str there: no term can occur
    /// in its search text then. The code points of the record's str values, read in place (the
    /// walk never asks the host for a str's UTF-8 form, which the host would keep with the str
    /// for the rest of its life); valid until `record_walk_serialise`. A piece that holds a
    /// surrogate is no text and is not part of the search text: lowering finds it (unicode_lower
    /// gives false) and leaves it out. A term lies within one piece, so a filter that looks at
    /// such a piece too can only let more records through.
    std::vector<StrView> pieces;
    /// Whether each piece of the search text is followed by one space (there is no field name).
    bool spaced;

    PyObject* root;                          // borrowed from the caller for the whole walk
    std::optional<StrView> field_name;
    bool read_values;
    bool started = false;
    PyObject* record = nullptr;              // the dict in hand, borrowed from its holder
    bool serialised = false;                 // the record in hand has been serialised
    OwnedRef json_name{};                    // "json" and "dumps", made at the first record
    OwnedRef dumps_name{};
    ImportNames import_names{};
    std::vector<RecordField> fields{};       // the FieldMap of the record in hand
    std::ptrdiff_t named_field = -1;         // the index in `fields` of the field asked for
    std::vector<RecordWalkFrame> stack{};    // the sequences on the current path, outermost first
};

/// A walk over `object` (borrowed: the caller keeps it alive for the whole walk). With
/// `field_name`, a record's search text is that field's text; when `read_values` is false the
/// values are not read at all and `pieces` stays empty (every record is still serialised).
RecordWalk record_walk_of(PyObject* object, std::optional<StrView> field_name, bool read_values);

/// Moves to the next record and fills `pieces`: true when there is one, false when the walk is
/// done. A record in hand that was not serialised yet is serialised first, so every record is,
/// in walk order. Fails with the very exception that Python code run by the walk raised when
/// that exception ends the call unchanged (`ends_call_unchanged`: an interrupt, an exit, the
/// interpreter out of memory or stack); other errors of a sequence are passed over. Fails with
/// RecursionError when a sequence is nested more than 100,000 levels deep. Ends the
/// call with InternalFailure when a sequence's own Python code raises an InternalFailure or a
/// serialisation fails; std::bad_alloc when memory runs out.
Result<bool> record_walk_next(RecordWalk& walk);

/// The record JSON of the record in hand: json is imported anew and json.dumps called on the
/// record's dict with every option at its default. A new exact str of the text json.dumps made,
/// held by nobody else. Clears `pieces` first. Called at most once per record. An exception that
/// ends the call unchanged is the failure; every other failure ends the call with an
/// InternalFailure that describes the host's exception.
Result<OwnedRef> record_walk_serialise(RecordWalk& walk);
