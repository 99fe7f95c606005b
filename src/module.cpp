// src/module.cpp: the module entry point PyInit_quorvel and the function table; every entry runs
// in the call frame (call_frame.h).

#include "call_frame.h"
#include "functions.h"
#include "module_setup.h"

namespace {

// What the interpreter's RecursionError says after "maximum recursion depth exceeded".
constexpr char kInLoadMapping[] = " in quorvel.load_mapping";
constexpr char kInLoc[] = " in quorvel.loc";
constexpr char kInImport[] = " while importing quorvel";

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
    {"load_mapping", function_entry_pointer<load_mapping_call, kInLoadMapping>(),
     METH_FASTCALL | METH_KEYWORDS, "load_mapping(path)\n--\n\n"},
    {"loc", function_entry_pointer<loc_call, kInLoc>(),
     METH_FASTCALL | METH_KEYWORDS, "loc(query, database_input, mapping, field_name=None)\n--\n\n"},
};

ModuleSetup g_setup{&g_definition, g_functions,
                    "the quorvel module does not support sub-interpreters: it can only be imported "
                    "in the interpreter that imported it first"};

Result<OwnedRef> initialise() { return initialise_module(g_setup); }

}  // namespace

PyMODINIT_FUNC PyInit_quorvel() noexcept {
    return call_frame(kInImport, initialise);
}
