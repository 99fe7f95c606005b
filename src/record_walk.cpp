// src/record_walk.cpp: the record walk, a cursor over the records of loc's
// `database_input` that serialises each record through the host's json.dumps.
//
// The walk keeps its own stack of snapshots instead of recursing on the native stack, and bounds
// the depth of nesting instead of looking for cycles: a list that contains itself is walked
// again at each level, as are objects that make a fresh sequence at every level, until the
// bound ends the call with RecursionError, having used little time and memory.

#include "record_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding.h"
#include "dict_walk.h"
#include "unicode.h"

namespace {

// The most elements a snapshot reserves room for from a size hint: the hint is the object's
// own claim (a `__len__` may answer anything), so it only saves the first few regrowths.
constexpr Py_ssize_t kFirstReservation = 4096;

// The most sequences nested in one another that the walk enters, `database_input` itself
// counting as the first level when it is a sequence.
constexpr std::size_t kMaxNestingDepth = 100'000;

// ---------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------

// The code points of a str (or str subclass instance) are read in place (str_view_of), and one
// that holds a surrogate has no UTF-8 form, so it is no text. The walk asks the host for nothing:
// a str keeps no copy of its text because the walk read it. (Views go by value through plain
// locals: an optional of one, copied through the stack, cost more than the checks themselves.)

// True when the two views hold the same text. The host keeps every str in its narrowest width,
// so two equal texts have the same width, length and bytes.
bool same_text(const StrView& a, const StrView& b) {
    return a.kind == b.kind && a.length == b.length && std::memcmp(a.data, b.data, a.length * a.kind) == 0;
}

struct StrViewHash {
    std::size_t operator()(const StrView& text) const noexcept {
        return std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(text.data), text.length * text.kind)) ^
               text.kind;
    }
};

struct SameText {
    bool operator()(const StrView& a, const StrView& b) const noexcept { return same_text(a, b); }
};

// Marks the items whose key text a later key repeats; only the later value counts. Two keys
// of one dict can share a text only when one of them is a str subclass with an equality or
// hash of its own, so this runs only for dicts with such keys.
void field_map_mark_superseded(std::vector<RecordField>& fields) {
    std::unordered_map<StrView, std::size_t, StrViewHash, SameText> last;
    last.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) last[fields[i].key] = i;
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].superseded = last[fields[i].key] != i;
}

// Converts `dict` into the walk's FieldMap, with a reference to every value. Every key must be a
// str without a surrogate, or the dict is not a record: then nothing is kept and the result is
// false. No Python code runs here.
bool field_map_from(RecordWalk& walk, PyObject* dict) {
    walk.fields.clear();
    walk.fields.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    walk.named_field = -1;
    bool exact_keys = true;
    DictWalk items{dict};
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (dict_walk_next(items, &key, &value)) {
        if (!PyUnicode_Check(key)) {  // not a record
            walk.fields.clear();
            return false;
        }
        const StrView text = str_view_of(key);
        if (unicode_has_surrogate(text)) {  // a lone surrogate: not a record either
            walk.fields.clear();
            return false;
        }
        exact_keys = exact_keys && PyUnicode_CheckExact(key);
        // The last key of that text wins, as it would in a map filled in the dict's order.
        if (walk.field_name && same_text(text, *walk.field_name)) walk.named_field = std::ssize(walk.fields);
        walk.fields.push_back({text, OwnedRef::borrow(value), false});
    }
    if (!exact_keys) field_map_mark_superseded(walk.fields);
    return true;
}

// Appends the code points of a value to the pieces, unless it is not a str. One that holds a
// surrogate is appended too: it is no text, which the matcher finds only for the records that
// pass its prefilter (see RecordWalk's `pieces`), so most values are never scanned for one.
void add_piece(RecordWalk& walk, PyObject* value) {
    if (PyUnicode_Check(value)) walk.pieces.push_back(str_view_of(value));
}

// Gathers the search text of the record whose FieldMap is in hand into `pieces`. Runs no
// Python code, so the values read are those of the FieldMap.
void record_pieces_of(RecordWalk& walk) {
    walk.pieces.clear();
    if (!walk.read_values) return;
    if (walk.field_name) {
        if (walk.named_field < 0) return;
        add_piece(walk, walk.fields[static_cast<std::size_t>(walk.named_field)].value.get());
        return;
    }
    for (const RecordField& field : walk.fields) {
        if (field.superseded) continue;
        add_piece(walk, field.value.get());
    }
}

// The record JSON of `dict`: imports json anew (honouring any import hook) and calls
// json.dumps(dict) with every option at its default. A failure ends the call with an
// InternalFailure that describes the host's exception, unless the exception ends the call
// unchanged (an interrupt, an exit, the interpreter out of memory or stack). The json module is
// held until the text has been taken.
Result<OwnedRef> record_json_of(RecordWalk& walk, PyObject* dict) {
    if (!walk.json_name) {
        walk.json_name = created(PyUnicode_InternFromString("json"));
        walk.dumps_name = created(PyUnicode_InternFromString("dumps"));
        walk.import_names = import_names();
    }
    OwnedRef json = OwnedRef::steal(import_module(walk.import_names, walk.json_name.get()));
    if (!json) return unexpected_failure_or_throw(unexpected_step("import json"));
    OwnedRef dumps = OwnedRef::steal(module_attribute(json.get(), walk.dumps_name.get()));
    if (!dumps) return unexpected_failure_or_throw(unexpected_step("look up json.dumps"));
    OwnedRef text = OwnedRef::steal(PyObject_CallOneArg(dumps.get(), dict));
    if (!text) return unexpected_failure_or_throw(unexpected_step("call json.dumps"));
    dumps.reset();
    PyObject* made = text.get();
    if (!PyUnicode_Check(made) || unicode_has_surrogate(str_view_of(made))) {
        // No text: the text rule gives the host's own error for it.
        return unexpected_failure_or_throw(unexpected_step("take the text of what json.dumps returned"),
                                           text_view(made).error());
    }
    // The str itself becomes the result's element when nothing else holds it, so that it is as
    // good as a new str of its text. A subclass instance, a str that json.dumps also handed
    // elsewhere, or an interned one (the interpreter's table holds it uncounted) is replaced
    // by a new exact str of its text, made from its code points.
    if (!PyUnicode_CheckExact(made) || Py_REFCNT(made) != 1 || PyUnicode_CHECK_INTERNED(made) != SSTATE_NOT_INTERNED) {
        const StrView view = str_view_of(made);
        text = created(PyUnicode_FromKindAndData(static_cast<int>(view.kind), view.data, static_cast<Py_ssize_t>(view.length)));
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// Sequences
// ---------------------------------------------------------------------------------------

// Takes a reference to every element of `sequence`, in iteration order, before any of them is
// processed. False when the sequence cannot be iterated or its iteration raises: then nothing
// is kept. An exception of the sequence's own code that ends the call unchanged is the failure;
// an InternalFailure is resumed (fetch rule).
Result<bool> snapshot_of(PyObject* sequence, std::vector<OwnedRef>& elements) {
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
        // Their iteration runs no Python code and yields the stored items in order.
        Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
        PyObject** items = PySequence_Fast_ITEMS(sequence);
        elements.reserve(static_cast<std::size_t>(size));
        for (Py_ssize_t i = 0; i < size; ++i) elements.push_back(OwnedRef::borrow(items[i]));
        return true;
    }
    Py_ssize_t hint = PySequence_Size(sequence);
    if (hint < 0) {
        QV_CHECK(discard_failure_unless_call_ends_or_throw());  // the hint only sizes the first reservation
        hint = 0;
    }
    elements.reserve(static_cast<std::size_t>(std::min(hint, kFirstReservation)));
    OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(sequence));
    if (!iterator) {
        QV_CHECK(discard_failure_unless_call_ends_or_throw());
        return false;
    }
    while (OwnedRef element = OwnedRef::steal(PyIter_Next(iterator.get()))) elements.push_back(std::move(element));
    if (PyErr_Occurred()) {
        elements.clear();
        QV_CHECK(discard_failure_unless_call_ends_or_throw());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------------------

enum class Visited { kRecord, kSequence, kOther };

// Classifies one object, in this order: a record becomes the record in hand; a str is passed
// over; a sequence is snapshotted and pushed onto the stack, or ends the call with
// RecursionError when it would be nested deeper than the bound; anything else is passed over.
Result<Visited> visit(RecordWalk& walk, PyObject* object) {
    if (PyDict_Check(object)) {
        if (!field_map_from(walk, object)) return Visited::kOther;
        walk.record = object;
        walk.serialised = false;
        record_pieces_of(walk);
        return Visited::kRecord;
    }
    if (PyUnicode_Check(object)) return Visited::kOther;
    if (!PySequence_Check(object)) return Visited::kOther;
    if (walk.stack.size() == kMaxNestingDepth) {
        return fail(PyExc_RecursionError, fill_template("database_input is nested more than {} levels deep",
                                                        {std::to_string(kMaxNestingDepth)}));
    }
    std::vector<OwnedRef> elements;
    QV_TRY(const bool walked, snapshot_of(object, elements));
    if (!walked) return Visited::kOther;
    walk.stack.push_back(RecordWalkFrame{std::move(elements), 0});
    return Visited::kSequence;
}

// Drops the element in hand of the innermost sequence and moves past it.
void record_walk_advance(RecordWalk& walk) {
    if (walk.stack.empty()) return;
    RecordWalkFrame& top = walk.stack.back();
    top.elements[top.next++].reset();
}

}  // namespace

RecordWalk record_walk_of(PyObject* object, std::optional<StrView> field_name, bool read_values) {
    return RecordWalk{.pieces = {}, .spaced = !field_name.has_value(), .root = object, .field_name = field_name,
                      .read_values = read_values};
}

Result<OwnedRef> record_walk_serialise(RecordWalk& walk) {
    walk.pieces.clear();
    walk.serialised = true;
    Result<OwnedRef> json = record_json_of(walk, walk.record);
    walk.fields.clear();  // the record is done: its values may go now (finalisers may run)
    return json;
}

Result<bool> record_walk_next(RecordWalk& walk) {
    if (walk.record != nullptr) {
        // The record in hand is done once serialised; then its element is dropped.
        if (!walk.serialised) QV_CHECK(record_walk_serialise(walk));
        walk.record = nullptr;
        record_walk_advance(walk);
    }
    if (!walk.started) {
        walk.started = true;
        QV_TRY(const Visited visited, visit(walk, walk.root));
        switch (visited) {
            case Visited::kRecord: return true;
            case Visited::kSequence: break;
            case Visited::kOther: return false;
        }
    }
    while (!walk.stack.empty()) {
        RecordWalkFrame& top = walk.stack.back();
        if (top.next == top.elements.size()) {
            // The sequence is done: drop its snapshot, then the parent's reference to it.
            walk.stack.pop_back();
            record_walk_advance(walk);
            continue;
        }
        // A push may move the frames: `top` is not used after the visit.
        QV_TRY(const Visited visited, visit(walk, top.elements[top.next].get()));
        switch (visited) {
            case Visited::kRecord: return true;
            case Visited::kSequence: break;
            case Visited::kOther: record_walk_advance(walk); break;
        }
    }
    return false;
}

