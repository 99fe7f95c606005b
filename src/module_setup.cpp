// src/module_setup.cpp: the creation of a module object of the package (module_setup.h).

#include "module_setup.h"

namespace {

// Interns `text` at the first call and caches it in `slot`, which keeps that reference for the
// rest of the process; later calls return the cached object.
PyObject* interned(PyObject*& slot, const char* text) {
    if (slot == nullptr) slot = created(PyUnicode_InternFromString(text)).release();
    return slot;
}
PyObject* g_name_attr = nullptr;
PyObject* g_all_attr = nullptr;

// Creates the function object of `record` on `module`, appends its name to `__all__` and sets
// it as the module attribute of that name.
Status register_function(PyObject* module, PyMethodDef* record) {
    // Declared outside the block so the function outlives `module_name`, whose reference is
    // dropped when the block ends.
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
    // Only an AttributeError means `__all__` is absent, and then an empty list is created and set
    // on the module; any other failure is passed on.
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
        return unexpected_failure_or_throw("could not append __name__ to __all__");
    }
    if (PyObject_SetAttr(module, name.get(), function.get()) < 0) return fetch_failure_or_throw();
    return {};
}

}  // namespace

Result<OwnedRef> initialise_module(ModuleSetup& setup) {
    std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (id == -1) return fetch_failure_or_throw();
    std::int64_t owner = -1;
    // The first interpreter claims ownership. For example, after interpreter 0 imports, owner is
    // 0: a later call from interpreter 5 sees 0 ≠ 5 and gets the ImportError, while a repeat from
    // 0 passes.
    if (!setup.owner.compare_exchange_strong(owner, id, std::memory_order_seq_cst) && owner != id) {
        return fail(PyExc_ImportError, setup.refusal);
    }
    if (setup.module != nullptr) return OwnedRef::borrow(setup.module);

    OwnedRef module = OwnedRef::steal(PyModule_Create2(setup.definition, PYTHON_API_VERSION));
    if (!module) return fetch_failure_or_throw();
    for (PyMethodDef& record : setup.functions) QV_CHECK(register_function(module.get(), &record));
    // The setup keeps the first module stored here for the rest of the process; later imports
    // return it without registering again.
    if (setup.module == nullptr) setup.module = module.release();
    return OwnedRef::borrow(setup.module);
}
