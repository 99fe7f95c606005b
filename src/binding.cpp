// src/binding.cpp: binding of call arguments to parameters, the text rule and the rewording
// of conversion errors.

#include "binding.h"

#include <cstring>

namespace {

// Builds the TypeError text for too many positional arguments; it states one count when every
// parameter is required and a range otherwise. For example, with 3 parameters, 1 required and
// nargs 4, it gives "f() takes from 1 to 3 positional arguments but 4 were given".
std::string surplus_message(const Signature& signature, Py_ssize_t nargs) {
    std::string function = std::string(signature.function) + "()";
    std::string count = std::to_string(nargs);
    std::string total = std::to_string(signature.parameters.size());
    const char* verb = nargs == 1 ? "was" : "were";
    if (signature.required == signature.parameters.size()) {
        return fill_template("{} takes {} positional arguments but {} {} given", {function, total, count, verb});
    }
    return fill_template("{} takes from {} to {} positional arguments but {} {} given",
                         {function, std::to_string(signature.required), total, count, verb});
}

// The keyword name as shown in the unexpected-keyword message. When its `str()` fails, the
// failure is reported as unraisable and the name shown by its type, unless that exception ends
// the call unchanged: then it is the call's failure.
Result<std::string> keyword_display(PyObject* name) {
    std::string text;
    if (lenient_text(name, text)) return text;
    // A str() failure that ends the call unchanged becomes this call's failure. Any other is
    // reported as unraisable, and the name is then shown by its type.
    if (ends_call_unchanged(PyErr_Occurred())) return fetch_failure_or_throw();
    PyErr_WriteUnraisable(name);
    QV_TRY(const std::optional<std::string> type_name, type_name_text(PyType_GetName, name));
    // When no type name can be had, a fixed text stands in for the name.
    if (!type_name) return "<unprintable object>";
    return fill_template("<unprintable {} object>", {*type_name});
}

std::string missing_message(const Signature& signature, PyObject** slots) {
    std::string names;
    std::size_t count = 0;
    // The missing count is taken first, because the separators depend on how many names the list
    // ends up with.
    for (std::size_t i = 0; i < signature.required; ++i) count += slots[i] == nullptr;
    std::size_t listed = 0;
    for (std::size_t i = 0; i < signature.required; ++i) {
        if (slots[i] != nullptr) continue;
        ++listed;
        if (listed > 1) {
            // Three or more names get a serial comma: missing a, b and c gives "'a', 'b', and
            // 'c'", while two give "'a' and 'b'".
            if (count > 2) names += ",";
            names += listed == count ? " and " : " ";
        }
        names += "'";
        names += signature.parameters[i];
        names += "'";
    }
    return fill_template("{}() missing {} required positional {}: ",
                         {signature.function, std::to_string(count), count == 1 ? "argument" : "arguments"}) +
           names;
}

}  // namespace

Status bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                      PyObject** slots) {
    const std::size_t total = signature.parameters.size();
    const std::size_t positional = static_cast<std::size_t>(nargs);
    // Copies at most `total` positionals before the surplus check, so the extra arguments are
    // never written past the end of `slots`.
    for (std::size_t i = 0; i < positional && i < total; ++i) slots[i] = args[i];
    if (positional > total) return fail(PyExc_TypeError, surplus_message(signature, nargs));

    // Keyword values follow the positionals in `args`, so the value of name k sits at nargs + k.
    const Py_ssize_t keywords = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < keywords; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t size = 0;
        // A name that is not a str, or that fails to encode, leaves utf8 NULL. Its index then
        // stays `total`, and it is reported as an unexpected keyword.
        const char* utf8 = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
        std::size_t index = total;
        if (utf8 == nullptr) {
            if (PyErr_Occurred()) QV_CHECK(discard_failure_unless_call_ends_or_throw());
        } else {
            for (std::size_t i = 0; i < total; ++i) {
                const char* parameter = signature.parameters[i];
                // Lengths are compared first, so a parameter that merely begins with the keyword's
                // bytes does not match.
                if (std::strlen(parameter) == static_cast<std::size_t>(size) &&
                    std::memcmp(parameter, utf8, static_cast<std::size_t>(size)) == 0) {
                    index = i;
                    break;
                }
            }
        }
        if (index == total) {
            QV_TRY(const std::string shown, keyword_display(name));
            return fail(PyExc_TypeError,
                        fill_template("{}() got an unexpected keyword argument '{}'", {signature.function, shown}));
        }
        // A slot that is already set was filled by a positional argument or an earlier keyword.
        // Here utf8 is non-null, since only a matched name reaches this point.
        if (slots[index] != nullptr) {
            return fail(PyExc_TypeError,
                        fill_template("{}() got multiple values for argument '{}'",
                                      {signature.function, std::string_view(utf8, static_cast<std::size_t>(size))}));
        }
        slots[index] = args[nargs + k];
    }

    // When the positionals cover every required parameter, those slots are already set and the
    // scan is skipped; otherwise keywords may still have filled the gaps.
    if (positional < signature.required) {
        for (std::size_t i = 0; i < signature.required; ++i) {
            if (slots[i] == nullptr) return fail(PyExc_TypeError, missing_message(signature, slots));
        }
    }
    return {};
}

Result<std::string_view> text_view(PyObject* object) {
    if (!PyUnicode_Check(object)) return wrong_type(object, "PyString");
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    // Encoding fails for a str holding a lone surrogate; the pending exception becomes the result.
    if (utf8 == nullptr) return fetch_failure_or_throw();
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

Result<std::string> text_from(PyObject* object) {
    QV_TRY(std::string_view view, text_view(object));
    return std::string(view);
}

CallFailure reword(const char* parameter, CallFailure failure) {
    // Only an exact TypeError is reworded, matched by type identity, so subclasses pass through
    // unchanged.
    if (failure.type() != PyExc_TypeError) return failure;
    OwnedRef original = failure.take_exception();
    std::string text;
    // If the original message cannot be read, the failure raised while reading it is returned
    // instead.
    if (!lenient_text(original.get(), text)) return fetch_failure_or_throw().error();
    OwnedRef message = new_str(fill_template("argument '{}': {}", {parameter, text}));
    // The new TypeError is made by calling the type with the combined message.
    OwnedRef reworded = OwnedRef::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    if (!reworded) return unexpected_failure_or_throw(unexpected_step("creating an exception object")).error();
    // Steals the cause; a NULL cause also marks the new exception's context as suppressed.
    PyException_SetCause(reworded.get(), PyException_GetCause(original.get()));
    return CallFailure::fetched(std::move(reworded));
}
