// src/call_frame.h: the call frame that runs around every entry into an extension module of the
// package (quorvel, quorvel_scan): the admission check, then the body inside the internal-failure
// boundary, its outcome handed to the interpreter as a new reference or NULL with one exception set.
#pragma once

#include <cstdlib>
#include <source_location>

#include "call_guard.h"
#include "failure.h"

// Runs a body and turns its outcome into what the interpreter expects of a C entry, a new
// reference or NULL with exactly one exception set. The abort guard: no C++ exception may cross
// into the interpreter's C frames, so one that escapes the boundary (thrown while an error was
// being handed over) stops the process with a report.
template <class Body>
PyObject* run_body(Body& body) noexcept {
    try {
        Result<OwnedRef> result = run_in_boundary(body);
        if (result) return result->release();
        std::move(result.error()).restore();
        return nullptr;
    } catch (...) {
        write_failure_report("uncaught panic at ffi boundary", std::source_location::current());
        std::abort();
    }
}

// The frame around every entry into a module: the admission check (call_guard.cpp), then the
// body. A refused entry raises before anything can throw: on a thread's first entry the C++
// runtime may not be ready to throw until the admission has prepared it.
template <class Body>
PyObject* call_frame(const char* where, Body&& body) noexcept {
    switch (call_guard_enter(where)) {
        case CallAdmission::admitted: break;
        case CallAdmission::out_of_memory: return PyErr_NoMemory();
        case CallAdmission::stack_exhausted:
            PyErr_SetString(PyExc_RecursionError,
                            "maximum recursion depth exceeded: the thread's stack is nearly exhausted");
            return nullptr;
        case CallAdmission::recursion_limit: return nullptr;  // the interpreter's RecursionError is pending
    }
    PyObject* result = run_body(body);
    call_guard_leave();
    return result;
}

// The C entry of a module function whose body is `Body`; `Where` is what the interpreter's
// RecursionError says after "maximum recursion depth exceeded".
template <Result<OwnedRef> (*Body)(PyObject* const*, Py_ssize_t, PyObject*), const char* Where>
PyObject* function_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return call_frame(Where, [&] { return Body(args, nargs, kwnames); });
}

// The same entry as the method record's function pointer.
template <Result<OwnedRef> (*Body)(PyObject* const*, Py_ssize_t, PyObject*), const char* Where>
PyCFunction function_entry_pointer() noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function_entry<Body, Where>));
}
