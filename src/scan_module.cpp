// src/scan_module.cpp: the entry point PyInit_quorvel_scan of the scanner module and its function
// table; every entry runs in the call frame (call_frame.h). The scanner searches JSON input (files,
// standard input, bytes) without building Python objects for the records it reads.

#include "call_frame.h"
#include "module_setup.h"
#include "scan_functions.h"
#include "scan_results.h"

namespace {

// What the interpreter's RecursionError says after "maximum recursion depth exceeded".
constexpr char kInImport[] = " while importing quorvel_scan";
constexpr char kInSearch[] = " in quorvel_scan.search";
constexpr char kInSearchBytes[] = " in quorvel_scan.search_bytes";
constexpr char kInScan[] = " in quorvel_scan.scan";

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT,
    "quorvel_scan",  // m_name
    "Searches JSON input for records as quorvel.loc ranks them, in native code on every core.",
    0,               // m_size
    nullptr,         // m_methods: the functions are registered as attributes afterwards
    nullptr, nullptr, nullptr, nullptr,
};

// The C method records live for the rest of the process: the function objects point at them.
PyMethodDef g_functions[] = {
    {"search", function_entry_pointer<scan_search_call, kInSearch>(), METH_FASTCALL | METH_KEYWORDS, kScanSearchDoc},
    {"scan", function_entry_pointer<scan_scan_call, kInScan>(), METH_FASTCALL | METH_KEYWORDS, kScanDoc},
    {"search_bytes", function_entry_pointer<scan_search_bytes_call, kInSearchBytes>(), METH_FASTCALL | METH_KEYWORDS,
     kScanSearchBytesDoc},
};

ModuleSetup g_setup{&g_definition, g_functions,
                    "the quorvel_scan module does not support sub-interpreters: it can only be imported "
                    "in the interpreter that imported it first"};

Result<OwnedRef> initialise() {
    QV_TRY(OwnedRef module, initialise_module(g_setup));
    QV_CHECK(scan_results_register(module.get()));
    return module;
}

}  // namespace

PyMODINIT_FUNC PyInit_quorvel_scan() noexcept {
    return call_frame(kInImport, initialise);
}
