// src/host_import.h: importing a module by name as the host's PyImport_Import does, with the
// argument list of the import function built only when that function is not the interpreter's own.
#pragma once

#include "owned_ref.h"

/// The objects an import needs, made once and reused for every import of one walk.
struct ImportNames {
    OwnedRef builtins_key;  // "__builtins__"
    OwnedRef import_key;    // "__import__"
    OwnedRef from_list;     // an empty list: never handed to Python code, so it stays empty
};

/// Makes the names (MemoryError and friends end the call as an object that could not be created).
ImportNames import_names();

/// What PyImport_Import(name) returns (a new reference, or NULL with the exception set), and with
/// the same calls: when the `__import__` that the current globals' builtins hold is the
/// interpreter's own, the import machinery is entered directly with the arguments that
/// `__import__` would pass on; any other `__import__` (an import hook) is called as the host calls
/// it. The module is then looked up in the module table, as the host does.
PyObject* import_module(const ImportNames& names, PyObject* name);

/// What getattr(module, name) gives (a new reference, or NULL with the exception set), with the
/// same calls, for a `name` that neither the module type nor object defines: read straight from
/// the namespace of an exact module, which is where getattr finds it there; any other object,
/// and a name the namespace lacks (a module `__getattr__`, or the AttributeError), goes to
/// getattr itself.
PyObject* module_attribute(PyObject* module, PyObject* name);
