// src/dict_walk.h: a walk over the stored items of a dict that ends the call when the dict
// changes under it.
//
// Python code can run between two steps of a walk (a weight's float conversion, or a
// finalizer run by a collection the host starts while it allocates), and that code may
// change the dict. The walk then stops with the same messages as the host's own iteration.
#pragma once

#include <source_location>

#include "failure.h"

/// The state of one walk over `dict` (a dict or an instance of a dict subclass).
struct DictWalk {
    PyObject* dict;                             ///< borrowed; alive for the whole walk
    Py_ssize_t size = PyDict_GET_SIZE(dict);    ///< the item count at the start
    Py_ssize_t position = 0;                    ///< PyDict_Next's cursor
    Py_ssize_t yielded = 0;                     ///< items handed out so far
};

/// Ends the call with InternalFailure: the dict changed during a walk. Kept out of line, so that
/// the walk's step stays small enough to be inlined by every compiler.
[[noreturn, gnu::noinline, gnu::cold]] inline void dict_walk_changed(const char* message,
                                                                    std::source_location where) {
    throw_internal_failure(message, where);
}

/// Fetches the next item in the dict's own order (no method of a subclass is called) as
/// borrowed references. Returns false when there are no more items. Ends the call with
/// InternalFailure when the dict's size differs from its size at the start (checked before
/// every fetch, the last one included) or when it yields more items than it held then.
inline bool dict_walk_next(DictWalk& walk, PyObject** key, PyObject** value,
                           std::source_location where = std::source_location::current()) {
    if (PyDict_GET_SIZE(walk.dict) != walk.size) [[unlikely]] {
        dict_walk_changed("dictionary changed size during iteration", where);
    }
    if (!PyDict_Next(walk.dict, &walk.position, key, value)) return false;
    if (++walk.yielded > walk.size) [[unlikely]] dict_walk_changed("dictionary keys changed during iteration", where);
    return true;
}
