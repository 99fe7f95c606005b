// src/record_walk.h: the record walk, a cursor over the records of loc's
// `database_input` that serialises each record through the host's json.dumps.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "failure.h"
#include "str_view.h"

/// The walk's own state (record_walk.cpp).
struct RecordWalkState;

/// A walk over the records of an object, depth-first, driven by its caller:
///
///     RecordWalk walk(object, field_name, read_values);
///     while (walk.next() is true) {
///         ... look at walk.pieces() (no Python code may run here) ...
///         walk.serialise() gives the record JSON
///     }
///
/// A record is a dict (or dict subclass) whose keys are all str without a surrogate (the strs
/// that have a UTF-8 form); a str is
/// passed over; a sequence is snapshotted whole and each element is walked in turn; anything
/// else, and every conversion that fails inside the walk, is passed over without a trace. The
/// walk keeps its own stack of snapshots, so nesting leaves the native stack alone; a sequence
/// nested more than 100,000 levels deep (a list that contains itself, for one) ends the call
/// with RecursionError.
class RecordWalk {
public:
    /// A walk over `object` (borrowed: the caller keeps it alive for the whole walk). With
    /// `field_name`, a record's search text is that field's text; when `read_values` is false the
    /// values are not read at all and `pieces` stays empty (every record is still serialised).
    RecordWalk(PyObject* object, std::optional<StrView> field_name, bool read_values);
    RecordWalk(RecordWalk&&) noexcept;
    RecordWalk& operator=(RecordWalk&&) noexcept;
    ~RecordWalk();

    /// Moves to the next record and fills `pieces`: true when there is one, false when the walk is
    /// done. A record in hand that was not serialised yet is serialised first, so every record is,
    /// in walk order. Fails with the very exception that Python code run by the walk raised when
    /// that exception ends the call unchanged (`ends_call_unchanged`: an interrupt, an exit, the
    /// interpreter out of memory or stack); other errors of a sequence are passed over. Fails with
    /// RecursionError when a sequence is nested more than 100,000 levels deep. Ends the
    /// call with InternalFailure when a sequence's own Python code raises an InternalFailure or a
    /// serialisation fails; std::bad_alloc when memory runs out.
    Result<bool> next();

    /// The search text of the record in hand, in pieces: without a field name, the record's
    /// text values (the search text is each followed by one space, `spaced`); with a field
    /// name, that field's text alone. Empty when values are not read, when the record has no
    /// text value, or when it lacks the named field or holds no str there: no term can occur
    /// in its search text then. The code points of the record's str values, read in place (the
    /// walk never asks the host for a str's UTF-8 form, which the host would keep with the str
    /// for the rest of its life); valid until `serialise`. A piece that holds a surrogate is no
    /// text and is not part of the search text: lowering finds it (unicode_lower gives false) and
    /// leaves it out. A term lies within one piece, so a filter that looks at such a piece too can
    /// only let more records through.
    std::span<const StrView> pieces() const noexcept { return pieces_; }

    /// Whether each piece of the search text is followed by one space (there is no field name).
    bool spaced() const noexcept { return spaced_; }

    /// The record JSON of the record in hand: json is imported anew and json.dumps called on the
    /// record's dict with every option at its default. A new exact str of the text json.dumps made,
    /// held by nobody else. Clears `pieces` first. Called at most once per record. An exception that
    /// ends the call unchanged is the failure; every other failure ends the call with an
    /// InternalFailure that describes the host's exception.
    Result<OwnedRef> serialise();

private:
    std::unique_ptr<RecordWalkState> state_;
    std::span<const StrView> pieces_{};  // the state's pieces, as `next` left them (read once per record)
    bool spaced_;
};
