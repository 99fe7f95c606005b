// src/module.cpp: the module entry point PyInit_quorvel, the function table and the call
// frame that runs around every entry into the module.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <source_location>

#include "call_guard.h"
#include "failure.h"
#include "functions.h"

namespace {

// ---------------------------------------------------------------------------------------
// The call frame
// ---------------------------------------------------------------------------------------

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

// The frame around every entry into the module: the admission check (call_guard.cpp), then the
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

template <Result<OwnedRef> (*Body)(PyObject* const*, Py_ssize_t, PyObject*), const char* Where>
PyObject* function_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return call_frame(Where, [&] { return Body(args, nargs, kwnames); });
}

// What the interpreter's RecursionError says after "maximum recursion depth exceeded".
constexpr char kInLoadMapping[] = " in quorvel.load_mapping";
constexpr char kInLoc[] = " in quorvel.loc";
constexpr char kInImport[] = " while importing quorvel";

// ---------------------------------------------------------------------------------------
// Process-wide state
// ---------------------------------------------------------------------------------------

std::atomic<std::int64_t> g_owner_interpreter{-1};
PyObject* g_module = nullptr;  // one strong reference, kept for the life of the process

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvel",  // m_name
    "",         // m_doc: an empty str, not None
    0,          // m_size
    nullptr,    // m_methods: the functions are registered as attributes afterwards
    nullptr, nullptr, nullptr, nullptr,
};

// The C method records live for the rest of the process: the function objects point at them.
PyMethodDef g_functions[] = {
    {"load_mapping", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function_entry<load_mapping_call, kInLoadMapping>)),
     METH_FASTCALL | METH_KEYWORDS, "load_mapping(path)\n--\n\n"},
    {"loc", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function_entry<loc_call, kInLoc>)),
     METH_FASTCALL | METH_KEYWORDS, "loc(query, database_input, mapping, field_name=None)\n--\n\n"},
};

PyObject* interned(PyObject*& slot, const char* text) {
    if (slot == nullptr) slot = created(PyUnicode_InternFromString(text)).release();
    return slot;
}
PyObject* g_name_attr = nullptr;
PyObject* g_all_attr = nullptr;

// ---------------------------------------------------------------------------------------
// Initialisation
// ---------------------------------------------------------------------------------------

// Creates the function object of `record` on `module`, appends its name to `__all__` and sets
// it as the module attribute of that name.
Status register_function(PyObject* module, PyMethodDef* record) {
    OwnedRef function;
    {
        OwnedRef module_name = OwnedRef::steal(PyModule_GetNameObject(module));
        if (!module_name) return fetch_failure_or_throw();
        function = OwnedRef::steal(PyCMethod_New(record, module, module_name.get(), nullptr));
        if (!function) return fetch_failure_or_throw();
    }
    OwnedRef name = OwnedRef::steal(PyObject_GetAttr(function.get(), interned(g_name_attr, "__name__")));
    if (!name) return fetch_failure_or_throw();
    if (!PyUnicode_Check(name.get())) return wrong_type(name.get(), "PyString");

    OwnedRef all = OwnedRef::steal(PyObject_GetAttr(module, interned(g_all_attr, "__all__")));
    if (!all) {
        CallFailure failure = fetch_failure_or_throw().error();
        OwnedRef exception = failure.take_exception();
        if (!PyErr_GivenExceptionMatches(exception.get(), PyExc_AttributeError)) {
            return Failed(CallFailure::fetched(std::move(exception)));
        }
        all = created(PyList_New(0));
        if (PyObject_SetAttr(module, g_all_attr, all.get()) < 0) return fetch_failure_or_throw();
    }
    if (!PyList_Check(all.get())) return wrong_type(all.get(), "PyList");
    if (PyList_Append(all.get(), name.get()) < 0) {
        throw_internal_failure("could not append __name__ to __all__: " +
                               describe_failure(fetch_reportable_failure_or_throw()));
    }
    if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return fetch_failure_or_throw();
    return {};
}

Result<OwnedRef> initialise() {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return fetch_failure_or_throw();
    std::int64_t owner = -1;
    if (!g_owner_interpreter.compare_exchange_strong(owner, id, std::memory_order_seq_cst) && owner != id) {
        return fail(PyExc_ImportError,
                    "the quorvel module does not support sub-interpreters: it can only be imported "
                    "in the interpreter that imported it first");
    }
    if (g_module != nullptr) return OwnedRef::borrow(g_module);

    OwnedRef module = OwnedRef::steal(PyModule_Create2(&g_definition, PYTHON_API_VERSION));
    if (!module) return fetch_failure_or_throw();
    for (PyMethodDef& record : g_functions) QV_CHECK(register_function(module.get(), &record));
    if (g_module == nullptr) g_module = module.release();
    return OwnedRef::borrow(g_module);
}

}  // namespace

PyMODINIT_FUNC PyInit_quorvel() noexcept {
    return call_frame(kInImport, initialise);
}
