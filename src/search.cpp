// src/search.cpp: loc, which ranks the records of a collection against a free-text query.

#include "binding.h"
#include "functions.h"

namespace {

const char* const kParameters[] = {"query", "database_input", "mapping", "field_name"};
const Signature kSignature{"loc", kParameters, 3};

}  // namespace

Result<OwnedRef> loc_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[4] = {};
    QV_CHECK(bind_arguments(kSignature, args, nargs, kwnames, slots));
    auto query = text_from(slots[0]);
    if (!query) return Failed(reword("query", std::move(query).error()));
    if (slots[3] != nullptr && slots[3] != Py_None) {
        auto field_name = text_from(slots[3]);
        if (!field_name) return Failed(reword("field_name", std::move(field_name).error()));
    }
    return fail(PyExc_NotImplementedError, "loc is not implemented yet");
}
