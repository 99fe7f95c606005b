// src/failure.h: the error model shared by every function body.
//
// A fallible step returns `Result<T>`: its value, or a CallFailure (an exception to raise,
// either still deferred as class plus message, or an exception object taken over from the
// interpreter). Only the call frame (call_frame.h) hands a CallFailure to the interpreter.
//
// An unrecoverable failure inside the module is an internal failure: `throw_internal_failure`
// writes a report to standard error and throws InternalFailureUnwind, which unwinds the body
// (dropping everything it holds) to the call frame, where it becomes the Python exception
// `internal_runtime.InternalFailure`.
//
// Which failure becomes which Python outcome of the call, and the one helper that makes each:
//
//   failure                            carried to the call frame as   the call raises         helper
//   a step's error (an argument, a     CallFailure, deferred          its class and message   fail
//     weight file)
//   an exception of the host or of     CallFailure, fetched           that exception          fetch_failure_or_throw
//     Python code
//   the same, where the module passes  nothing (dropped); when it     nothing; or that        discard_failure_
//     it over                            ends the call unchanged        exception               unless_call_ends_
//                                        (`ends_call_unchanged`), a                             or_throw
//                                        CallFailure, fetched
//   the same, where the step is not    InternalFailureUnwind; when    InternalFailure,        unexpected_failure_
//     expected to fail (or a failure     it ends the call unchanged,    reported; or that       or_throw
//     already in hand)                   a CallFailure, fetched         exception
//   an object the host could not       InternalFailureUnwind; when    InternalFailure,        throw_api_failure
//     create (NULL), where no failure    the host's exception ends      reported, the host's    (`created`,
//     can be returned                    the call unchanged,            exception printed; or   `new_str`)
//                                        UnchangedExceptionUnwind       that exception
//                                        (a CallFailure thrown)
//   an internal failure                InternalFailureUnwind          InternalFailure,        throw_internal_failure
//                                                                       reported
//   an InternalFailure raised again    InternalFailureUnwind, thrown  InternalFailure, its    fetch_failure_or_throw
//     by Python code the module          by the fetch (or, when its     traceback printed; or   (the fetch of every
//     called (the fetch rule)            str() ends the call            that exception          helper above)
//                                        unchanged,
//                                        UnchangedExceptionUnwind)
//   std::bad_alloc                     C++ exception                  MemoryError             (any allocation)
//   another exception of the C++       C++ exception                  InternalFailure,        (none: the runtime's)
//     runtime                                                           reported
//   an entry the call guard refuses    CallAdmission (call_guard.h)   MemoryError,            call_guard_enter
//                                                                       RecursionError
//
// The names say which helpers throw: `throw_*` always does (it never returns), and `*_or_throw`
// returns its value or throws in the cases its comment names. Apart from those, a helper that makes
// a Python object ends the call when the host cannot make it (`throw_api_failure`), as any C++
// allocation may throw std::bad_alloc; names do not mark that.
#pragma once

#include <exception>
#include <expected>
#include <initializer_list>
#include <new>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "owned_ref.h"

/// The error value of every fallible step, and the carrier of an exception that ends the call
/// unchanged. It owns its exception object: a copy adds a reference (the interpreter lock is held
/// wherever one is made).
class CallFailure {
public:
    CallFailure(const CallFailure& other)
        : type_(other.type_), message_(other.message_), exception_(OwnedRef::borrow(other.exception_.get())) {}
    CallFailure(CallFailure&&) noexcept = default;
    CallFailure& operator=(const CallFailure& other) {
        if (&other != this) *this = CallFailure(other);
        return *this;
    }
    CallFailure& operator=(CallFailure&&) noexcept = default;
    ~CallFailure() = default;

    /// An exception not created yet: `type` (a class that lives for the whole process) and
    /// the message that becomes its only argument.
    static CallFailure deferred(PyObject* type, std::string message) {
        CallFailure failure;
        failure.type_ = type;
        failure.message_ = std::move(message);
        return failure;
    }
    /// An exception object taken over from the interpreter.
    static CallFailure fetched(OwnedRef exception) {
        CallFailure failure;
        failure.type_ = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
        failure.exception_ = std::move(exception);
        return failure;
    }

    /// The exception's class (borrowed).
    PyObject* type() const noexcept { return type_; }
    /// The exception object, created now if the failure is still deferred.
    OwnedRef take_exception();
    /// Sets the failure as the interpreter's current exception, consuming it.
    void restore() &&;

private:
    CallFailure() = default;
    PyObject* type_ = nullptr;
    std::string message_;
    OwnedRef exception_;
};

template <class T>
using Result = std::expected<T, CallFailure>;
using Status = std::expected<void, CallFailure>;
using Failed = std::unexpected<CallFailure>;

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

/// `QV_TRY(auto x, step())`: declares x from a successful Result, or returns its failure.
#define QV_TRY(declaration, expression) \
    QV_TRY_IMPL(QV_CONCAT(qv_result_, __LINE__), declaration, expression)
#define QV_TRY_IMPL(tmp, declaration, expression)              \
    auto tmp = (expression);                                    \
    if (!tmp) return Failed(std::move(tmp).error());            \
    declaration = std::move(*tmp)

/// `QV_CHECK(step())`: returns the failure of a Status or Result, if any.
#define QV_CHECK(expression)                                                         \
    do {                                                                             \
        auto qv_status = (expression);                                               \
        if (!qv_status) return Failed(std::move(qv_status).error());                 \
    } while (0)

/// Fills the "{}" placeholders of a message template, left to right.
std::string fill_template(std::string_view pattern, std::initializer_list<std::string_view> values);

/// A deferred failure of class `type` with `message`.
inline Failed fail(PyObject* type, std::string message) {
    return Failed(CallFailure::deferred(type, std::move(message)));
}

/// The UTF-8 text of the name of `object`'s type as `name_of` gives it (PyType_GetName or
/// PyType_GetQualName), or nothing when the name has none (it holds a lone surrogate). The host's
/// exception is the failure when it ends the call unchanged (out of memory while making the name).
Result<std::optional<std::string>> type_name_text(PyObject* (*name_of)(PyTypeObject*), PyObject* object);

/// The TypeError "'{type}' object cannot be converted to '{label}'" for `object`; the host's
/// exception instead when it ends the call unchanged (out of memory while naming the type).
Failed wrong_type(PyObject* object, std::string_view label);

/// The fetch rule, used right after a host call reported failure: takes the pending
/// exception over. Throws when that exception is an InternalFailure that comes back from Python
/// code: it is resumed (it ends the call by throwing InternalFailureUnwind).
Failed fetch_failure_or_throw();

/// True when an exception of class `type` ends the call unchanged wherever it is raised, even
/// where the module passes other errors over or reports them as internal failures: one that is
/// not an Exception (KeyboardInterrupt, SystemExit, GeneratorExit and every other direct
/// subclass of BaseException) except InternalFailure itself, which the fetch rule resumes; and
/// MemoryError and RecursionError, subclasses included, the interpreter out of a resource.
bool ends_call_unchanged(PyObject* type);

/// Used right after a host call reported failure where that failure is passed over: takes the
/// pending exception and drops it, unless it must end the call: one that ends the call unchanged
/// (`ends_call_unchanged`) is returned as the failure. Throws to resume an InternalFailure that
/// comes back from Python code (fetch rule).
[[nodiscard]] Status discard_failure_unless_call_ends_or_throw();

/// The UTF-8 text of `str(object)`, lone surrogates showing as U+FFFD. When `str()` itself
/// fails, returns false and leaves that exception pending for the caller to deal with.
bool lenient_text(PyObject* object, std::string& out);

/// The C++ exception that carries an internal failure from where it happened to the call
/// frame, which turns it into the Python exception InternalFailure with this message. Every
/// failure of the module has a message, and so has an InternalFailure resumed from Python code,
/// empty though it may be; only a failure without one gets the frame's generic text.
struct InternalFailureUnwind {
    std::optional<std::string> message;
};

/// The C++ exception that carries a Python exception that ends the call unchanged
/// (`ends_call_unchanged`) from a step that cannot return a failure to the call frame, which
/// hands it to the interpreter as it is.
struct UnchangedExceptionUnwind {
    CallFailure failure;
};

/// Reports an internal failure on standard error and ends the call with InternalFailure.
[[noreturn]] void throw_internal_failure(std::string message,
                                         std::source_location where = std::source_location::current());

/// The host could not create an object the module needs: prints the pending exception,
/// if any, and ends the call with InternalFailure "Python API call failed". A pending
/// exception that ends the call unchanged (MemoryError, in practice) ends it instead.
[[noreturn]] void throw_api_failure(std::source_location where = std::source_location::current());

/// A step that is not expected to fail has failed: with `failure` (already taken over by the fetch
/// rule, or deferred), or, when none is given, with the pending exception, taken by the fetch rule.
/// Returns the failure when its exception ends the call unchanged (`ends_call_unchanged`); for any
/// other, ends the call with InternalFailure "{context}: {a description of the exception}".
[[nodiscard]] Failed unexpected_failure_or_throw(std::string_view context,
                                                 std::optional<CallFailure> failure = std::nullopt,
                                                 std::source_location where = std::source_location::current());

/// The context of unexpected_failure_or_throw for a step named `step`: "a step that is not expected to
/// fail returned an error ({step})".
std::string unexpected_step(std::string_view step);

/// Writes the failure report (thread, source location, message) to standard error.
void write_failure_report(std::string_view message, const std::source_location& where);

/// The same report, for a failure whose source location is not known: `location` says so.
void write_failure_report(std::string_view message, std::string_view location);

/// The class internal_runtime.InternalFailure, created on first need.
PyObject* internal_failure_type();

/// Returns `object` as an owned reference, or ends the call through `throw_api_failure` when the
/// host could not create it (NULL).
inline OwnedRef created(PyObject* object, std::source_location where = std::source_location::current()) {
    if (object == nullptr) throw_api_failure(where);
    return OwnedRef::steal(object);
}

/// A new str from UTF-8 text; ends the call through `throw_api_failure` when it cannot be made.
inline OwnedRef new_str(std::string_view text, std::source_location where = std::source_location::current()) {
    return created(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), where);
}

/// Runs a body inside the internal-failure boundary: an internal failure (or a C++ exception
/// from the runtime) that unwinds the body becomes a deferred InternalFailure, a Python exception
/// that ends the call unchanged is handed on as it is, and running out of memory becomes
/// MemoryError. The call frame (call_frame.h) runs the body of every entry in it.
template <class Body>
Result<OwnedRef> run_in_boundary(Body& body) {
    try {
        return body();
    } catch (const InternalFailureUnwind& error) {
        return fail(internal_failure_type(),
                    error.message.value_or("the native code of the quorvel module failed"));
    } catch (const UnchangedExceptionUnwind& unwind) {
        return Failed(unwind.failure);  // a reference of its own: the thrown one is dropped with it
    } catch (const std::bad_alloc&) {
        return fail(PyExc_MemoryError, "out of memory");
    } catch (const std::exception& error) {
        // Thrown by the C++ runtime somewhere in the body: where, nothing here can tell.
        write_failure_report(error.what(), "an unknown place in the body (a C++ exception of the runtime)");
        return fail(internal_failure_type(), error.what());
    }
}
