// src/failure.cpp: CallFailure, the fetch rule, lenient texts and internal failures.

#include "failure.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "call_guard.h"
#include "platform.h"

namespace {

const char kInternalFailureDoc[] =
    "Raised when the native code of the quorvel module fails in a way it cannot recover from.\n"
    "\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so that it is not\n"
    "caught by ordinary handlers and normally propagates all the way up the stack, ending the\n"
    "interpreter.";

PyObject* g_internal_failure_type = nullptr;  // kept for the life of the process

// Strips the build's directory from a source path, keeping "src/...".
std::string_view short_path(const char* path) {
    std::string_view text(path);
    std::size_t at = text.rfind("src/");
    return at == std::string_view::npos ? text : text.substr(at);
}

// The stack that the host's printing of an exception with its traceback may take: it calls
// sys.excepthook, which takes about 23 KB below the caller on CPython 3.12 (it opens and reads
// the source file of each line it shows) and up to 16 KB on 3.13 (which imports its traceback
// module on first use). Measured by painting the stack around such a call in a thread, as
// `python benchmarks/bench_stack.py` does on the interpreter it runs on: its row "loc,
// InternalFailure raised again" prints one traceback (12 KB on CPython 3.13.0 here, in a process
// that has already imported the traceback module).
constexpr std::size_t kTracebackStackNeed = 32 * 1024;

// Whether the host can print an exception with its traceback here without overflowing the stack.
bool traceback_printable() noexcept {
    return call_guard_stack_left() >= kTracebackStackNeed;
}

// `failure`, unless it ends the call unchanged: then it is thrown on (UnchangedExceptionUnwind).
CallFailure reportable_or_throw(CallFailure failure) {
    if (ends_call_unchanged(failure.type())) throw UnchangedExceptionUnwind{std::move(failure)};
    return failure;
}

// The repr of `object` as text, or "<unrepresentable object>" when it fails. An exception of a
// failed repr that ends the call unchanged (a Ctrl-C, the host out of memory) is thrown on instead
// (UnchangedExceptionUnwind): the internal failure being described is then not reported.
std::string repr_text(PyObject* object) {
    OwnedRef repr = OwnedRef::steal(PyObject_Repr(object));
    std::string text;
    if (repr && lenient_text(repr.get(), text)) return text;
    (void)reportable_or_throw(fetch_failure_or_throw().error());  // the fetch rule resumes an InternalFailure
    return "<unrepresentable object>";
}

// The qualified name of `object`'s type, or "<failed to extract type name>" when it has no text.
Result<std::string> type_name_of(PyObject* object) {
    QV_TRY(std::optional<std::string> name, type_name_text(PyType_GetQualName, object));
    return std::move(name).value_or("<failed to extract type name>");
}

// "type {repr(type)}, value {repr(value)}, traceback {repr(traceback)}" of an exception.
std::string describe_exception(PyObject* exception) {
    OwnedRef traceback = OwnedRef::steal(PyException_GetTraceback(exception));
    return fill_template("type {}, value {}, traceback {}",
                         {repr_text(reinterpret_cast<PyObject*>(Py_TYPE(exception))), repr_text(exception),
                          traceback ? repr_text(traceback.get()) : std::string("None")});
}

// The description of the failure's exception (created now if it is still deferred).
std::string describe_failure(CallFailure failure) {
    OwnedRef exception = failure.take_exception();
    return describe_exception(exception.get());
}

// Writes "quorvel: internal failure in thread '{name}' ({id}) at {location}{line}: {message}" and a
// line feed to standard error (`line` is empty or ":" and a number). It allocates nothing and keeps
// no stdio buffer on the stack (the C library's formatting to an unbuffered stream puts one of
// 8 KB there): a failure may be reported on a thread with little stack left, or with no memory.
// One writev, so that the line stays whole between other writers while the pipe takes it at once.
void write_report_line(std::string_view message, std::string_view location, std::string_view line) noexcept {
    char name[64];
    thread_name(name);
    char id[24];
    const std::to_chars_result id_end = std::to_chars(id, id + sizeof id, thread_id());
    const std::string_view pieces[] = {
        "quorvel: internal failure in thread '", name, "' (", std::string_view(id, id_end.ptr), ") at ",
        location, line, ": ", message, "\n",
    };
    constexpr std::size_t kPieces = sizeof pieces / sizeof pieces[0];
    iovec parts[kPieces];
    for (std::size_t i = 0; i < kPieces; ++i) parts[i] = {const_cast<char*>(pieces[i].data()), pieces[i].size()};
    iovec* part = parts;
    std::size_t left = kPieces;
    while (left > 0) {
        const ssize_t written = ::writev(STDERR_FILENO, part, static_cast<int>(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return;  // nowhere to report to
        }
        // Passes over what was written, which may end inside a piece.
        std::size_t done = static_cast<std::size_t>(written);
        while (left > 0 && done >= part->iov_len) {
            done -= part->iov_len;
            ++part;
            --left;
        }
        if (left > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + done;
            part->iov_len -= done;
        }
    }
}

}  // namespace

std::string fill_template(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto value = values.begin();
    std::size_t start = 0;
    while (true) {
        std::size_t at = pattern.find("{}", start);
        if (at == std::string_view::npos || value == values.end()) break;
        out.append(pattern, start, at - start);
        out.append(*value++);
        start = at + 2;
    }
    out.append(pattern, start);
    return out;
}

OwnedRef CallFailure::take_exception() {
    if (exception_) return std::move(exception_);
    OwnedRef message = new_str(message_);
    OwnedRef exception = OwnedRef::steal(PyObject_CallOneArg(type_, message.get()));
    if (!exception) {
        // No failure can be returned from here: one that ends the call unchanged is thrown on.
        Failed unchanged = unexpected_failure_or_throw(unexpected_step("creating an exception object"));
        throw UnchangedExceptionUnwind{std::move(unchanged).error()};
    }
    return exception;
}

void CallFailure::restore() && {
    if (exception_) {
        PyErr_SetRaisedException(exception_.release());  // steals the exception
        return;
    }
    PyObject* message = PyUnicode_FromStringAndSize(message_.data(), static_cast<Py_ssize_t>(message_.size()));
    if (message == nullptr) return;  // the host's MemoryError is now the one pending exception
    PyErr_SetObject(type_, message);
    Py_DECREF(message);
}

Result<std::optional<std::string>> type_name_text(PyObject* (*name_of)(PyTypeObject*), PyObject* object) {
    OwnedRef name = OwnedRef::steal(name_of(Py_TYPE(object)));
    Py_ssize_t size = 0;
    const char* utf8 = name ? PyUnicode_AsUTF8AndSize(name.get(), &size) : nullptr;
    if (utf8 == nullptr) {
        QV_CHECK(discard_failure_unless_call_ends_or_throw());
        return std::nullopt;
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

Failed wrong_type(PyObject* object, std::string_view label) {
    Result<std::string> type_name = type_name_of(object);
    if (!type_name) return Failed(std::move(type_name).error());
    return fail(PyExc_TypeError, fill_template("'{}' object cannot be converted to '{}'", {*type_name, label}));
}

bool lenient_text(PyObject* object, std::string& out) {
    OwnedRef text = OwnedRef::steal(PyObject_Str(object));
    if (!text) return false;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 != nullptr) {
        out.assign(utf8, static_cast<std::size_t>(size));
        return true;
    }
    // Lone surrogates have no UTF-8 form: encode them as they are, then decode with
    // replacement, which shows each one as three U+FFFD.
    PyErr_Clear();
    OwnedRef raw = created(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass"));
    OwnedRef repaired = created(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(raw.get()), PyBytes_GET_SIZE(raw.get()), "replace"));
    utf8 = PyUnicode_AsUTF8AndSize(repaired.get(), &size);
    if (utf8 == nullptr) throw_api_failure();
    out.assign(utf8, static_cast<std::size_t>(size));
    return true;
}

void write_failure_report(std::string_view message, std::string_view location) {
    write_report_line(message, location, {});
}

void write_failure_report(std::string_view message, const std::source_location& where) {
    char line[16] = {':'};
    const std::to_chars_result line_end = std::to_chars(line + 1, line + sizeof line, where.line());
    write_report_line(message, short_path(where.file_name()), std::string_view(line, line_end.ptr));
}

void throw_internal_failure(std::string message, std::source_location where) {
    write_failure_report(message, where);
    throw InternalFailureUnwind{std::move(message)};
}

void throw_api_failure(std::source_location where) {
    if (PyObject* pending = PyErr_Occurred()) {
        if (ends_call_unchanged(pending)) {
            throw UnchangedExceptionUnwind{CallFailure::fetched(OwnedRef::steal(PyErr_GetRaisedException()))};
        }
        if (traceback_printable()) {
            PyErr_Print();
        } else {
            std::fputs("quorvel: a Python exception is not printed: too little of the thread's stack is left\n", stderr);
            PyErr_Clear();
        }
    }
    throw_internal_failure("Python API call failed", where);
}

Failed unexpected_failure_or_throw(std::string_view context, std::optional<CallFailure> failure,
                                   std::source_location where) {
    CallFailure taken = failure ? std::move(*failure) : fetch_failure_or_throw().error();  // the fetch rule
    if (ends_call_unchanged(taken.type())) return Failed(std::move(taken));
    throw_internal_failure(fill_template("{}: {}", {context, describe_failure(std::move(taken))}), where);
}

std::string unexpected_step(std::string_view step) {
    return fill_template("a step that is not expected to fail returned an error ({})", {step});
}

PyObject* internal_failure_type() {
    if (g_internal_failure_type != nullptr) return g_internal_failure_type;
    PyObject* type = PyErr_NewExceptionWithDoc("internal_runtime.InternalFailure", kInternalFailureDoc,
                                               PyExc_BaseException, nullptr);
    if (type == nullptr) throw_api_failure();
    if (g_internal_failure_type != nullptr) {
        // Python code run while the class was made created it first: keep that one.
        Py_DECREF(type);
    } else {
        g_internal_failure_type = type;
    }
    return g_internal_failure_type;
}

Failed fetch_failure_or_throw() {
    OwnedRef exception = OwnedRef::steal(PyErr_GetRaisedException());
    if (!exception) return fail(PyExc_SystemError, "attempted to fetch exception but none was set");
    // Python code can hold an InternalFailure only once the module has made the class, so the
    // fetch never makes it: making it could fail, and end the call with a MemoryError in place of
    // the exception taken over (a KeyboardInterrupt, say).
    if (g_internal_failure_type == nullptr ||
        reinterpret_cast<PyObject*>(Py_TYPE(exception.get())) != g_internal_failure_type) {
        return Failed(CallFailure::fetched(std::move(exception)));
    }
    // An InternalFailure raised by Python code that the module called: resume it.
    std::string message;
    if (!lenient_text(exception.get(), message)) {
        // A str() that was interrupted or ran out of memory ends the call with that exception;
        // any other failure of it leaves the resumed failure with a message of its own.
        OwnedRef raised = OwnedRef::steal(PyErr_GetRaisedException());
        if (raised && ends_call_unchanged(reinterpret_cast<PyObject*>(Py_TYPE(raised.get())))) {
            throw UnchangedExceptionUnwind{CallFailure::fetched(std::move(raised))};
        }
        message = "Unwrapped panic from Python code";
    }
    if (traceback_printable()) {
        std::fputs("quorvel: resuming an internal failure that was raised again by Python code\n"
                   "Python stack trace below:\n",
                   stderr);
        std::fflush(stderr);
        PyErr_SetRaisedException(exception.release());  // steals the exception
        PyErr_PrintEx(0);
    } else {
        std::fputs("quorvel: resuming an internal failure that was raised again by Python code\n"
                   "Python stack trace not printed: too little of the thread's stack is left\n",
                   stderr);
    }
    throw InternalFailureUnwind{std::move(message)};
}

bool ends_call_unchanged(PyObject* type) {
    auto* as_type = reinterpret_cast<PyTypeObject*>(type);
    if (PyType_IsSubtype(as_type, reinterpret_cast<PyTypeObject*>(PyExc_MemoryError)) ||
        PyType_IsSubtype(as_type, reinterpret_cast<PyTypeObject*>(PyExc_RecursionError))) {
        return true;
    }
    if (PyType_IsSubtype(as_type, reinterpret_cast<PyTypeObject*>(PyExc_Exception))) return false;
    return type != g_internal_failure_type;
}

Status discard_failure_unless_call_ends_or_throw() {
    Failed failure = fetch_failure_or_throw();  // resumes an InternalFailure
    if (ends_call_unchanged(failure.error().type())) return failure;
    return {};
}
