// src/scan_functions.h: the bodies of the scanner module's functions, run by the call frame
// (scan_module.cpp), and their signatures and docstrings.
#pragma once

#include "failure.h"

/// `search(query, files, mapping=None, field_name=None, limit=None, jobs=None, ...)` (scan_search.cpp).
Result<OwnedRef> scan_search_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

/// `search_bytes(query, data, mapping=None, field_name=None, limit=None, jobs=None, ...)`.
Result<OwnedRef> scan_search_bytes_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

/// `scan(query, files, ...)`: search, as a lazy quorvel_scan.Results.
Result<OwnedRef> scan_scan_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

extern const char kScanSearchDoc[];
extern const char kScanDoc[];
extern const char kScanSearchBytesDoc[];
