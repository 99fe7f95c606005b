// src/weight_file.cpp: load_mapping, which reads a weight table file into a dict from
// one-character strings to floats.

#include "binding.h"
#include "functions.h"

namespace {

const char* const kParameters[] = {"path"};
const Signature kSignature{"load_mapping", kParameters, 1};

}  // namespace

Result<OwnedRef> load_mapping_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1] = {};
    QV_CHECK(bind_arguments(kSignature, args, nargs, kwnames, slots));
    auto path = text_from(slots[0]);
    if (!path) return Failed(reword("path", std::move(path).error()));
    return fail(PyExc_NotImplementedError, "load_mapping is not implemented yet");
}
