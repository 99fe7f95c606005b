// src/record_collection.cpp: process_item_full, the walk that finds the records of loc's
// `database_input` and serialises each through the host's json.dumps.
//
// The walk keeps its own stack of snapshots instead of recursing on the native stack, so any
// depth of nesting works, and it passes over a sequence that is already on the current path,
// so a list that contains itself ends instead of growing the stack until memory runs out.

#include "record_collection.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "binding.h"
#include "dict_walk.h"
#include "host_import.h"

namespace {

// The most elements a snapshot reserves room for from a size hint: the hint is the object's
// own claim (a `__len__` may answer anything), so it only saves the first few regrowths.
constexpr Py_ssize_t kFirstReservation = 4096;

// One item of a FieldMap: the key's text and the value, both borrowed from the dict. The map
// is used only before the record is serialised, while no Python code has run that could take
// them out of the dict: the texts of the values are read (and, by the sink, lowered into text
// of its own) before json.dumps is called, so the walk holds no reference to them.
struct Field {
    std::string_view key_text;  // the key's UTF-8 form, owned by the key
    PyObject* value;
    bool superseded;            // a later key of the same text holds the value that counts
};

// One sequence being walked: its snapshot and the element in hand.
struct Frame {
    PyObject* sequence;  // borrowed: held by the parent's element in hand, or by the caller
    std::vector<OwnedRef> elements;
    std::size_t next;
};

// Everything one walk holds.
struct Walk {
    std::optional<std::string_view> field_name;
    RecordSink sink;
    OwnedRef json_name{};               // "json" and "dumps", made at the first record
    OwnedRef dumps_name{};
    ImportNames import_names{};
    std::vector<Field> fields{};        // the FieldMap of the record in hand (when the sink reads it)
    std::ptrdiff_t named_field = -1;    // the index in `fields` of the field asked for
    std::vector<std::string_view> pieces{};  // the search text of the record in hand
    std::vector<Frame> stack{};         // the sequences on the current path, outermost first
    std::unordered_set<PyObject*> on_path{};
};

// ---------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------

// The UTF-8 form of a str (or str subclass instance): a compact ASCII str is its own UTF-8 form
// and is read in place; any other asks the host, which encodes it once and keeps the result
// with the str. Nothing when the str holds a lone surrogate (no exception is left set).
std::optional<std::string_view> utf8_of(PyObject* text) {
    if (PyUnicode_IS_COMPACT_ASCII(text)) {
        return std::string_view(static_cast<const char*>(PyUnicode_DATA(text)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

// Marks the items whose key text a later key repeats; only the later value counts. Two keys
// of one dict can share a text only when one of them is a str subclass with an equality or
// hash of its own, so this runs only for dicts with such keys.
void field_map_mark_superseded(std::vector<Field>& fields) {
    std::unordered_map<std::string_view, std::size_t> last;
    last.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) last[fields[i].key_text] = i;
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i].superseded = last[fields[i].key_text] != i;
}

// Converts `dict` into the walk's FieldMap. Every key must be a str with a UTF-8 form, or the
// dict is not a record: then nothing is kept and the result is false. When the sink reads no
// search text, only the keys are checked and the map stays empty. No Python code runs here.
bool field_map_from(Walk& walk, PyObject* dict) {
    walk.fields.clear();
    const bool keep_fields = walk.sink.examine != nullptr;
    if (keep_fields) walk.fields.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
    walk.named_field = -1;
    bool exact_keys = true;
    DictWalk items{dict};
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (dict_walk_next(items, &key, &value)) {
        std::optional<std::string_view> key_text;
        if (PyUnicode_Check(key)) key_text = utf8_of(key);
        if (!key_text) {  // no str, or one with a lone surrogate: not a record
            walk.fields.clear();
            return false;
        }
        if (!keep_fields) continue;
        const std::string_view text = *key_text;
        exact_keys = exact_keys && PyUnicode_CheckExact(key);
        // The last key of that text wins, as it would in a map filled in the dict's order.
        if (walk.field_name && text == *walk.field_name) walk.named_field = std::ssize(walk.fields);
        walk.fields.push_back({text, value, false});
    }
    if (!exact_keys) field_map_mark_superseded(walk.fields);
    return true;
}

// The text of a value, or nothing when it is not a str or has no UTF-8 form.
std::optional<std::string_view> text_piece_of(PyObject* value) {
    if (!PyUnicode_Check(value)) return std::nullopt;
    return utf8_of(value);
}

// The record JSON of `dict`: imports json anew (honouring any import hook) and calls
// json.dumps(dict) with every option at its default. Every failure ends the call with an
// InternalFailure that describes the host's exception. Returns the json module too: it is
// held until the record is done.
std::pair<OwnedRef, OwnedRef> record_json_of(Walk& walk, PyObject* dict) {
    if (!walk.json_name) {
        walk.json_name = created(PyUnicode_InternFromString("json"));
        walk.dumps_name = created(PyUnicode_InternFromString("dumps"));
        walk.import_names = import_names();
    }
    OwnedRef json = OwnedRef::steal(import_module(walk.import_names, walk.json_name.get()));
    if (!json) unexpected_host_failure("import json");
    OwnedRef dumps = OwnedRef::steal(PyObject_GetAttr(json.get(), walk.dumps_name.get()));
    if (!dumps) unexpected_host_failure("look up json.dumps");
    OwnedRef text = OwnedRef::steal(PyObject_CallOneArg(dumps.get(), dict));
    if (!text) unexpected_host_failure("call json.dumps");
    dumps.reset();
    auto view = text_view(text.get());
    if (!view) unexpected_failure("take the text of what json.dumps returned", std::move(view).error());
    // The str itself becomes the result's element when nothing else holds it, so that it is as
    // good as a new str of its text. A subclass instance, a str that json.dumps also handed
    // elsewhere, or an interned one (the interpreter's table holds it uncounted) is replaced
    // by a new exact str of its text.
    PyObject* made = text.get();
    if (!PyUnicode_CheckExact(made) || Py_REFCNT(made) != 1 || PyUnicode_CHECK_INTERNED(made) != SSTATE_NOT_INTERNED) {
        text = new_str(*view);
    }
    return {std::move(text), std::move(json)};
}

// Gathers the search text of the record whose FieldMap is in hand and asks the sink whether it
// wants the record. False, without asking, when a field name is given and the record has no
// such field holding a str. Runs no Python code.
bool record_examine(Walk& walk) {
    walk.pieces.clear();
    if (walk.field_name) {
        if (walk.named_field < 0) return false;
        auto piece = text_piece_of(walk.fields[static_cast<std::size_t>(walk.named_field)].value);
        if (!piece) return false;
        walk.pieces.push_back(*piece);
    } else {
        for (const Field& field : walk.fields) {
            if (field.superseded) continue;
            if (auto piece = text_piece_of(field.value)) walk.pieces.push_back(*piece);
        }
    }
    return walk.sink.examine(walk.sink.context, walk.pieces, !walk.field_name.has_value());
}

// A record: the sink examines its search text, then it is serialised (also when the sink does
// not want it), and its JSON goes to the sink when wanted. Examining first reads the values
// while the walk has just touched the dict, and no Python code runs in between, so the search
// text is the one the FieldMap gives. Nothing of this is observable before json.dumps returns.
void record_found(Walk& walk, PyObject* dict) {
    const bool wanted = walk.sink.examine != nullptr && record_examine(walk);
    walk.pieces.clear();
    walk.fields.clear();  // borrowed: json.dumps may run code that changes the dict
    auto [json_text, json_module] = record_json_of(walk, dict);
    if (wanted) walk.sink.receive(walk.sink.context, std::move(json_text));
}

// ---------------------------------------------------------------------------------------
// Sequences
// ---------------------------------------------------------------------------------------

// Takes a reference to every element of `sequence`, in iteration order, before any of them is
// processed. False when the sequence cannot be iterated or its iteration raises: then nothing
// is kept. An InternalFailure raised by the sequence's own code ends the call (fetch rule).
bool snapshot_of(PyObject* sequence, std::vector<OwnedRef>& elements) {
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
        (void)fetch_failure();  // only sizes the first reservation
        hint = 0;
    }
    elements.reserve(static_cast<std::size_t>(std::min(hint, kFirstReservation)));
    OwnedRef iterator = OwnedRef::steal(PyObject_GetIter(sequence));
    if (!iterator) {
        (void)fetch_failure();
        return false;
    }
    while (OwnedRef element = OwnedRef::steal(PyIter_Next(iterator.get()))) elements.push_back(std::move(element));
    if (PyErr_Occurred()) {
        (void)fetch_failure();
        elements.clear();
        return false;
    }
    return true;
}

// Classifies one object, in this order: a record is serialised and handed on; a str is
// passed over; a sequence not already on the current path is snapshotted and pushed onto the
// stack (the result is then true); anything else is passed over.
bool visit(Walk& walk, PyObject* object) {
    if (PyDict_Check(object)) {
        if (field_map_from(walk, object)) record_found(walk, object);
        return false;  // a dict is neither a str nor a sequence
    }
    if (PyUnicode_Check(object)) return false;
    if (walk.on_path.contains(object) || !PySequence_Check(object)) return false;
    std::vector<OwnedRef> elements;
    if (!snapshot_of(object, elements)) return false;
    walk.on_path.insert(object);
    walk.stack.push_back(Frame{object, std::move(elements), 0});
    return true;
}

}  // namespace

void process_item_full(PyObject* object, std::optional<std::string_view> field_name, RecordSink sink) {
    Walk walk{field_name, sink};
    if (!visit(walk, object)) return;
    while (!walk.stack.empty()) {
        Frame& top = walk.stack.back();
        if (top.next == top.elements.size()) {
            // The sequence is done: drop its snapshot, then the parent's reference to it.
            walk.on_path.erase(top.sequence);
            walk.stack.pop_back();
            if (!walk.stack.empty()) {
                Frame& parent = walk.stack.back();
                parent.elements[parent.next++].reset();
            }
            continue;
        }
        // A push may move the frames: `top` is used again only when nothing was pushed.
        if (!visit(walk, top.elements[top.next].get())) top.elements[top.next++].reset();
    }
}
