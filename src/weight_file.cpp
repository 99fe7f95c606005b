// src/weight_file.cpp: load_mapping, which reads a weight table file into a dict from
// one-character strings to floats: opening the file, the module's errno-to-exception table,
// and building the dict from what the reader (weight_reader.cpp) kept.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "binding.h"
#include "functions.h"
#include "utf8.h"
#include "weight_messages.h"
#include "weight_reader.h"

namespace {

const char* const kParameters[] = {"path"};
const Signature kSignature{"load_mapping", kParameters, 1};

// The exception class for a failed `open`. The table is the module's own and smaller than the
// interpreter's: every errno it does not list gives plain OSError.
PyObject* open_error_type(int error) {
    switch (error) {
        case EPERM:
        case EACCES: return PyExc_PermissionError;
        case ENOENT: return PyExc_FileNotFoundError;
        case EINTR: return PyExc_InterruptedError;
        case EAGAIN: return PyExc_BlockingIOError;
        case EEXIST: return PyExc_FileExistsError;
        case EPIPE: return PyExc_BrokenPipeError;
        case ECONNABORTED: return PyExc_ConnectionAbortedError;
        case ECONNRESET: return PyExc_ConnectionResetError;
        case ETIMEDOUT: return PyExc_TimeoutError;
        case ECONNREFUSED: return PyExc_ConnectionRefusedError;
        default: return PyExc_OSError;
    }
}

// After a system call that a signal interrupted, runs the interpreter's signal handlers (the call
// holds the interpreter lock): true to try the call again, false when a handler raised, whose
// exception is then the interpreter's current one. A Ctrl-C or a timeout set with a signal so
// reaches a call blocked on a FIFO or a slow file as soon as the signal comes.
bool keep_going_after_signal() { return PyErr_CheckSignals() == 0; }

// Opens `path` read-only; a signal ends the call with its handler's exception, if it raises.
Result<int> open_weight_file(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return fail(PyExc_OSError, "file name contained an unexpected NUL byte");
    }
    for (;;) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        int error = errno;
        if (error != EINTR) return fail(open_error_type(error), os_error_text(error));
        if (!keep_going_after_signal()) return fetch_failure_or_throw();
    }
}

// Reads the open file and closes it, whatever the outcome (also when reading throws).
std::expected<std::vector<FirstCharacterWeight>, ReadFailure> read_and_close(int fd) {
    struct ClosesFile {
        int fd;
        ~ClosesFile() { ::close(fd); }  // its result tells nothing worth acting on
    } closes{fd};
    return read_weight_file(fd, keep_going_after_signal);
}

Result<OwnedRef> weights_to_dict(const std::vector<FirstCharacterWeight>& weights) {
    OwnedRef dict = created(PyDict_New());
    std::string key;
    for (const FirstCharacterWeight& entry : weights) {
        key.clear();
        utf8_append(entry.character, key);
        OwnedRef name = new_str(key);
        OwnedRef weight = created(PyFloat_FromDouble(entry.weight));
        if (PyDict_SetItem(dict.get(), name.get(), weight.get()) < 0) {
            return unexpected_failure_or_throw("Failed to set_item on dict");
        }
    }
    return dict;
}

}  // namespace

Result<OwnedRef> load_mapping_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[1] = {};
    QV_CHECK(bind_arguments(kSignature, args, nargs, kwnames, slots));
    QV_TRY(const std::string path, converted_argument("path", text_from(slots[0])));

    QV_TRY(int fd, open_weight_file(path));
    auto weights = read_and_close(fd);
    if (!weights) {
        if (weights.error().stopped_by_signal) return fetch_failure_or_throw();  // the handler's exception
        return fail(PyExc_ValueError, "Loi JSON: " + weights.error().message);
    }
    return weights_to_dict(*weights);
}
