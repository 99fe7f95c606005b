// src/scan_results.cpp: quorvel_scan.Results (scan_results.h), a sequence of str: len(), indexing
// (negative indices too) and iteration; `records`, `searchable`, `first_record` and
// `input_index(i)` tell what the scan met. Every entry runs in the call frame (call_frame.h).

#include "scan_results.h"

#include <string>

#include "call_frame.h"
#include "scan_kept.h"

namespace {

// The object's layout is the interpreter's header followed by one pointer to the ScanOutcome it
// owns. scan_results_new sets the pointer right after allocation, and results_dealloc deletes what
// it points to.
struct ResultsObject {
    PyObject_HEAD
    ScanOutcome* outcome;  // owned
};

// This is made by the first scan_results_register and reused by any later one in the same process.
// scan_results_new allocates from it, so the module must have registered the type before any scan
// can hand out a Results.
PyTypeObject* g_results_type = nullptr;  // one strong reference, kept for the life of the process

constexpr char kInResults[] = " in quorvel_scan.Results";

// The cast holds only for objects of the Results type. Every slot, getter and method below is
// installed on that type alone.
ScanOutcome& outcome_of(PyObject* self) { return *reinterpret_cast<ResultsObject*>(self)->outcome; }

// The type is read before tp_free, because the object's memory is gone afterwards. The instance's
// reference to its heap type is dropped last.
void results_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<ResultsObject*>(self)->outcome;
    type->tp_free(self);
    Py_DECREF(type);
}

Py_ssize_t results_length(PyObject* self) { return static_cast<Py_ssize_t>(outcome_of(self).matches.size()); }

// With only sq_length and sq_item, the interpreter has already added the length to a negative
// index, so -1 arrives as len-1. An index that is still negative or too large raises IndexError,
// which also ends iteration through PySeqIter_New.
PyObject* results_item(PyObject* self, Py_ssize_t index) {
    return call_frame(kInResults, [&]() -> Result<OwnedRef> {
        ScanOutcome& outcome = outcome_of(self);
        if (index < 0 || static_cast<std::size_t>(index) >= outcome.matches.size()) {
            return fail(PyExc_IndexError, "Results index out of range");
        }
        return outcome.text(static_cast<std::size_t>(index));
    });
}

// A METH_O method gets the raw argument, so negative indices are handled here. For example, with 5
// matches, -1 becomes 4 and -6 becomes -1, which is out of range. An int too large for Py_ssize_t
// raises IndexError, and a non-integer raises TypeError.
PyObject* results_input_index(PyObject* self, PyObject* argument) {
    return call_frame(kInResults, [&]() -> Result<OwnedRef> {
        const Py_ssize_t index = PyNumber_AsSsize_t(argument, PyExc_IndexError);
        if (index == -1 && PyErr_Occurred()) return fetch_failure_or_throw();
        ScanOutcome& outcome = outcome_of(self);
        const Py_ssize_t length = static_cast<Py_ssize_t>(outcome.matches.size());
        const Py_ssize_t at = index < 0 ? index + length : index;
        if (at < 0 || at >= length) return fail(PyExc_IndexError, "Results index out of range");
        return created(PyLong_FromUnsignedLong(outcome.matches[static_cast<std::size_t>(at)].input));
    });
}

// These getters run outside the call frame; they only read counts fixed when the scan ended.
PyObject* results_records(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(outcome_of(self).records); }
PyObject* results_searchable(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(outcome_of(self).searchable); }
// The value is None when the scan met no record at all.
PyObject* results_first_record(PyObject* self, void*) {
    const std::optional<std::string>& text = outcome_of(self).first_record;
    if (!text) Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
}

PyMethodDef g_methods[] = {
    {"input_index", results_input_index, METH_O,
     "input_index($self, i, /)\n--\n\nThe index, in the scan's inputs, of the input that the i-th text came from."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_getset[] = {
    {"records", results_records, nullptr, "The records the scan met, as loc's walk meets them.", nullptr},
    {"searchable", results_searchable, nullptr,
     "Of those, the records with text to search: a str value, or with a field name, a str in that field.", nullptr},
    {"first_record", results_first_record, nullptr, "The JSON text of the first record met, or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "The texts of a scan, best first: a sequence of str, each made when it is asked for.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(results_dealloc)},
    {Py_sq_length, reinterpret_cast<void*>(results_length)},
    {Py_sq_item, reinterpret_cast<void*>(results_item)},
    {Py_tp_iter, reinterpret_cast<void*>(PySeqIter_New)},  // texts by index, until IndexError
    {Py_tp_methods, g_methods},
    {Py_tp_getset, g_getset},
    {0, nullptr},
};

// Instantiation is disallowed, so a Results can only come from scan_results_new, with its outcome
// set.
PyType_Spec g_spec = {
    "quorvel_scan.Results", sizeof(ResultsObject), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE, g_slots,
};

}  // namespace

Status scan_results_register(PyObject* module) {
    if (g_results_type == nullptr) {
        PyObject* type = PyType_FromSpec(&g_spec);
        if (type == nullptr) return fetch_failure_or_throw();
        g_results_type = reinterpret_cast<PyTypeObject*>(type);
    }
    if (PyModule_AddObjectRef(module, "Results", reinterpret_cast<PyObject*>(g_results_type)) < 0) {
        return fetch_failure_or_throw();
    }
    return {};
}

Result<OwnedRef> scan_results_new(std::unique_ptr<ScanOutcome> outcome) {
    // The outcome is released only after the allocation succeeded. If created fails, the
    // unique_ptr still owns the outcome and deletes it.
    OwnedRef object = created(PyType_GenericAlloc(g_results_type, 0));
    reinterpret_cast<ResultsObject*>(object.get())->outcome = outcome.release();
    return object;
}
