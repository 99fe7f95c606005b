// src/functions.h: the bodies of the module functions, run by the call frame (module.cpp).
//
// Each receives the vectorcall arguments as the interpreter passed them and returns a new
// reference to its result, or a CallFailure.
#pragma once

#include "failure.h"

/// `load_mapping(path)`: reads a weight table file into a dict (weight_file.cpp).
Result<OwnedRef> load_mapping_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

/// `loc(query, database_input, mapping, field_name=None)`: ranks records (search.cpp).
Result<OwnedRef> loc_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
