// src/host_import.cpp: mirrors CPython 3.12-3.15's own import steps; re-read them for each new CPython.
//
// Importing a module by name as the host's PyImport_Import does, with the argument list of the
// import function built only when that function is not the interpreter's own.
//
// PyImport_Import finds `__builtins__` in the current globals, takes `__import__` from it and calls
// it with (name, globals, globals, [], 0), then returns the module table's entry for the name. The
// interpreter's own `__import__` only passes those arguments on to PyImport_ImportModuleLevelObject;
// calling that directly skips building and parsing the argument list, which costs more than the
// import itself once the module is loaded. The module is then read from the module table, a
// missing entry being a KeyError as with the host's import. Any case that is not plain (no globals, a `__builtins__`
// or `__import__` that is missing or of another kind, an `__import__` of the caller's) goes to
// PyImport_Import itself. The lookups before that choice are plain lookups in exact dicts (the
// globals, and the builtins namespace as a dict or as the dict of an exact module), which is what
// the host's own lookups do there; an exception raised by such a lookup (by a key's own
// comparison) ends the import with that exception, as it would end the host's.

#include "host_import.h"

#include <cstring>

#include "failure.h"

namespace {

// The value of `key` in `namespace_object` when it is an exact dict, or the dict of an exact module
// (what getattr finds there: a module type defines no attribute of that name); nothing when it is
// of another kind or lacks the key. Borrowed. False, with the exception set, when the lookup itself
// raised (only a key's own comparison can): the exception is not dropped, since it may be an
// interrupt that would not come again.
bool plain_lookup(PyObject* namespace_object, PyObject* key, PyObject*& value) {
    value = nullptr;
    PyObject* dict = namespace_object;
    if (PyModule_CheckExact(namespace_object)) {
        dict = PyModule_GetDict(namespace_object);
    } else if (!PyDict_CheckExact(namespace_object)) {
        return true;
    }
    value = PyDict_GetItemWithError(dict, key);
    return value != nullptr || !PyErr_Occurred();
}

// True when `function` is the interpreter's own `__import__`: the built-in function of that name
// bound to the builtins module whose namespace the current frame uses.
bool is_interpreter_import(PyObject* function) {
    if (!PyCFunction_Check(function)) return false;
    PyObject* self = PyCFunction_GET_SELF(function);
    const PyMethodDef* method = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
    return self != nullptr && PyModule_CheckExact(self) && std::strcmp(method->ml_name, "__import__") == 0 &&
           PyModule_GetDict(self) == PyEval_GetBuiltins();
}

// The module table's entry for `name` (a new reference), read as the host's import reads it after
// the import function has run; a missing entry is a KeyError. (PyImport_GetModule would also wait
// for a module that is still being initialised, which the import just made has already waited for:
// that second check cost about a third of an import of a loaded module, five times the plain read.)
PyObject* module_table_entry(PyObject* name) {
    PyObject* modules = PyImport_GetModuleDict();
    PyObject* module = nullptr;
    if (PyDict_CheckExact(modules)) {
        module = Py_XNewRef(PyDict_GetItemWithError(modules, name));
    } else {
        module = PyObject_GetItem(modules, name);
        if (module == nullptr && PyErr_ExceptionMatches(PyExc_KeyError)) PyErr_Clear();
    }
    if (module == nullptr && !PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, name);
    return module;
}

}  // namespace

ImportNames import_names() {
    return ImportNames{created(PyUnicode_InternFromString("__builtins__")),
                       created(PyUnicode_InternFromString("__import__")), created(PyList_New(0))};
}

PyObject* import_module(const ImportNames& names, PyObject* name) {
    PyObject* globals = PyEval_GetGlobals();
    if (globals == nullptr || !PyDict_CheckExact(globals)) return PyImport_Import(name);
    PyObject* builtins = nullptr;
    PyObject* function = nullptr;
    if (!plain_lookup(globals, names.builtins_key.get(), builtins)) return nullptr;
    if (builtins != nullptr && !plain_lookup(builtins, names.import_key.get(), function)) return nullptr;
    if (function == nullptr || !is_interpreter_import(function)) return PyImport_Import(name);
    OwnedRef imported = OwnedRef::steal(
        PyImport_ImportModuleLevelObject(name, globals, globals, names.from_list.get(), 0));
    if (!imported) return nullptr;
    imported.reset();
    return module_table_entry(name);
}

// getattr on an exact module first looks the name up in the module type (an immutable type that
// never gains attributes), then in the module's namespace: for a name the type does not define,
// the namespace's entry is the answer. Reading it directly skips the type lookup and the generic
// attribute machinery, which cost more than the import of a loaded module. The namespace lookup
// is the one getattr makes (a key's own comparison may run, and raise, just the same).
PyObject* module_attribute(PyObject* module, PyObject* name) {
    if (PyModule_CheckExact(module)) {
        PyObject* dict = PyModule_GetDict(module);
        if (dict != nullptr && PyDict_CheckExact(dict)) {
            PyObject* value = PyDict_GetItemWithError(dict, name);
            if (value != nullptr) return Py_NewRef(value);
            if (PyErr_Occurred()) return nullptr;
        }
    }
    return PyObject_GetAttr(module, name);
}
