// src/module_setup.h: the creation of a module object of the package, shared by the modules'
// entry points (module.cpp, scan_module.cpp): one module object per process, made in the first
// interpreter that imports it, with its functions as attributes named in `__all__`.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "failure.h"

/// What one module needs to be made; lives for the whole process (the function objects point at
/// the method records).
struct ModuleSetup {
    PyModuleDef* definition;
    std::span<PyMethodDef> functions;
    const char* refusal;                    ///< the ImportError's message in a second interpreter
    std::atomic<std::int64_t> owner{-1};    ///< the interpreter that imported the module first
    PyObject* module = nullptr;             ///< one strong reference, kept for the life of the process
};

/// The module of `setup` (a new reference), made on the first call: refused with ImportError in
/// any interpreter but the first that imported it.
Result<OwnedRef> initialise_module(ModuleSetup& setup);
