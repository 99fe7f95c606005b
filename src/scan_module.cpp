// src/scan_module.cpp: the entry point PyInit_quorvel_scan of the scanner module and its function
// table; every entry runs in the call frame (call_frame.h). The scanner searches JSON input (files,
// standard input, bytes) without building Python objects for the records it reads.

#include "call_frame.h"
#include "module_setup.h"

namespace {

// What the interpreter's RecursionError says after "maximum recursion depth exceeded".
constexpr char kInImport[] = " while importing quorvel_scan";

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvel_scan",  // m_name
    "Searches JSON input for records as quorvel.loc ranks them, in native code on every core.",
    0,               // m_size
    nullptr,         // m_methods: the functions are registered as attributes afterwards
    nullptr, nullptr, nullptr, nullptr,
};

ModuleSetup g_setup{&g_definition, {},
                    "the quorvel_scan module does not support sub-interpreters: it can only be imported "
                    "in the interpreter that imported it first"};

Result<OwnedRef> initialise() { return initialise_module(g_setup); }

}  // namespace

PyMODINIT_FUNC PyInit_quorvel_scan() noexcept {
    return call_frame(kInImport, initialise);
}
