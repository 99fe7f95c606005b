// src/binding.h: binding of call arguments to parameters, the text rule and the rewording
// of conversion errors, shared by both module functions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "failure.h"
#include "str_view.h"

/// The parameters of one module function: all may be given by position or keyword, and the
/// first `required` of them must be given.
struct Signature {
    const char* function;                    ///< e.g. "loc"
    std::span<const char* const> parameters;  ///< names, in order
    std::size_t required;
};

/// Fills `slots` (one per parameter, all NULL on entry) with borrowed references to the
/// arguments of a vectorcall, or fails with the TypeError of the binding rule.
Status bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PyObject** slots);

/// The UTF-8 form of a str (or str subclass), valid while `object` lives; the TypeError
/// "... cannot be converted to 'PyString'" for anything else; the host's UnicodeEncodeError
/// for a str holding a lone surrogate.
Result<std::string_view> text_view(PyObject* object);

/// The code points of a str (or str subclass), read in place in the form the interpreter keeps
/// them; valid while `text` lives. Asks the host for nothing and cannot fail.
inline StrView str_view_of(PyObject* text) {
    return StrView{PyUnicode_DATA(text), static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)),
                   static_cast<unsigned>(PyUnicode_KIND(text))};
}

/// The text rule: an owned copy of `text_view(object)`.
Result<std::string> text_from(PyObject* object);

/// The rewording rule: a TypeError (exactly) becomes "argument '{parameter}': {message}",
/// keeping its cause; every other failure is returned unchanged.
CallFailure reword(const char* parameter, CallFailure failure);

/// The conversion of the argument bound to `parameter`: its value, or its failure reworded for
/// that parameter. `QV_TRY(auto text, converted_argument("query", text_view(slot)))`.
template <class T>
Result<T> converted_argument(const char* parameter, Result<T> conversion) {
    if (!conversion) return Failed(reword(parameter, std::move(conversion).error()));
    return conversion;
}
