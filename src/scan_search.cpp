// src/scan_search.cpp: the scanner module's functions, search and search_bytes: their arguments
// bound and converted, the query prepared with loc's own stage, and the scan (scan_engine.h).

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "binding.h"
#include "scan_engine.h"
#include "scan_functions.h"
#include "scan_kept.h"
#include "scan_results.h"
#include "search_stages.h"
#include "weight_table.h"

// The part before "--\n\n" is the signature the interpreter exposes as __text_signature__; the
// rest is the docstring proper.
const char kScanSearchDoc[] =
    "search(query, files, mapping=None, field_name=None, limit=None, jobs=None, read_size=None, "
    "progress=None, allow_nan=False)\n--\n\n"
    "Searches JSON files for the records that match query and returns their JSON texts, best first:\n"
    "exactly what quorvel.loc(query, items, mapping, field_name)[:limit] returns for the list of every\n"
    "top-level value of every file, in order (a top-level list counting as its elements).\n\n"
    "files is a path (str or os.PathLike; \"-\" for standard input) or a list of them. A file holds\n"
    "JSON values one after another: a document, JSON lines, or any values separated by white space;\n"
    "gzip-compressed content is read as it is. mapping is a weight dict as loc takes it (None: every\n"
    "character weighs 0). limit keeps the best K texts only, in memory bounded by K. jobs is the\n"
    "number of threads (default: os.cpu_count()); the result does not depend on it. read_size is the\n"
    "bytes read at a time (default 1 MiB). progress, when given, is called on the calling thread with\n"
    "the count of input bytes read since its last call. allow_nan accepts NaN, Infinity, -Infinity\n"
    "and numbers too large for a float, as json.loads does; by default they are invalid JSON.\n\n"
    "Raises OSError for a file that cannot be read, and ValueError for bad input, naming the file\n"
    "and, for bad JSON, the line and column: 'data.json: line 3 column 7: invalid JSON: Expecting\n"
    "value'. The interpreter lock is released while the threads read.";

const char kScanDoc[] =
    "scan(query, files, mapping=None, field_name=None, limit=None, jobs=None, read_size=None, "
    "progress=None, allow_nan=False)\n--\n\n"
    "search() that returns a quorvel_scan.Results in place of a list: the same texts in the same order,\n"
    "each made when it is asked for (from the file, for a regular file), so that a search with many\n"
    "matches holds a small record per match rather than its text. Results.input_index(i) names the\n"
    "input (its index in files) of the i-th text; records and searchable count the records met and\n"
    "those with text to search; first_record is the JSON text of the first record met. A regular\n"
    "file must not change while its Results are in use.";

const char kScanSearchBytesDoc[] =
    "search_bytes(query, data, mapping=None, field_name=None, limit=None, jobs=None, read_size=None, "
    "progress=None, allow_nan=False)\n--\n\n"
    "search() over the bytes of data (any object that exposes its bytes, such as bytes or a\n"
    "memoryview) instead of files: the same JSON input, gzip included, the same result. Messages call\n"
    "the input 'data'.";

namespace {

// These index the bound-argument slots. Their order must match both name tables, whose second
// entry is "files" or "data" depending on the function.
enum Parameter : std::size_t {
    kQuery, kInput, kMapping, kFieldName, kLimit, kJobs, kReadSize, kProgress, kAllowNan, kParameterCount
};
const char* const kSearchParameters[kParameterCount] = {
    "query", "files", "mapping", "field_name", "limit", "jobs", "read_size", "progress", "allow_nan"};
const char* const kSearchBytesParameters[kParameterCount] = {
    "query", "data", "mapping", "field_name", "limit", "jobs", "read_size", "progress", "allow_nan"};
const Signature kSearchSignature{"search", kSearchParameters, 2};
const Signature kSearchBytesSignature{"search_bytes", kSearchBytesParameters, 2};
// scan binds with search's parameter names but under its own name, so that its argument errors say
// "scan".
const Signature kScanSignature{"scan", kSearchParameters, 2};

constexpr std::size_t kDefaultReadSize = 1 << 20;
// A jobs value above this is clamped to it. For example, jobs=10**30 overflows to the largest size
// in count_argument and becomes 256.
constexpr std::size_t kMostJobs = 256;  // threads beyond the cores only wait; each holds up to two segments

// A slot is null when the argument was not passed; an explicit None counts the same as not passed.
bool given(PyObject* slot) { return slot != nullptr && slot != Py_None; }

// A count argument: an int (or an object with __index__) of at least `minimum`; huge ones are
// clamped to the largest size.
Result<std::size_t> count_argument(const char* parameter, PyObject* object, std::size_t minimum) {
    // PyNumber_Index accepts any object with __index__. Its TypeError is passed to
    // converted_argument together with the parameter's name.
    OwnedRef index = OwnedRef::steal(PyNumber_Index(object));
    if (!index) return converted_argument<std::size_t>(parameter, fetch_failure_or_throw());
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred()) return fetch_failure_or_throw();
    // Negative overflow, or a value below minimum, is rejected. For example, limit=-1 gives
    // "argument 'limit' must be 0 or more, not -1", and jobs=0 gives "... 1 or more, not 0".
    if (overflow < 0 || (overflow == 0 && value < static_cast<long long>(minimum))) {
        OwnedRef repr = OwnedRef::steal(PyObject_Repr(index.get()));
        std::string text;
        if (!repr || !lenient_text(repr.get(), text)) return fetch_failure_or_throw();
        return fail(PyExc_ValueError, fill_template("argument '{}' must be {} or more, not {}",
                                                    {parameter, std::to_string(minimum), text}));
    }
    // Positive overflow (say, 2**70) is clamped to the largest size rather than rejected.
    if (overflow > 0) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(value);
}

// sys.get_int_max_str_digits(), the limit json.loads applies to integers (0: none).
Result<std::size_t> int_max_str_digits() {
    // The result is a borrowed reference. When sys has no such function, the returned 0 means no
    // digit limit. A negative answer is also clamped to 0.
    PyObject* getter = PySys_GetObject("get_int_max_str_digits");  // borrowed
    if (getter == nullptr) return std::size_t{0};
    OwnedRef digits = OwnedRef::steal(PyObject_CallNoArgs(getter));
    if (!digits) return unexpected_failure_or_throw(unexpected_step("sys.get_int_max_str_digits()"));
    const Py_ssize_t value = PyLong_AsSsize_t(digits.get());
    if (value == -1 && PyErr_Occurred()) return unexpected_failure_or_throw(unexpected_step("sys.get_int_max_str_digits()"));
    return static_cast<std::size_t>(std::max<Py_ssize_t>(value, 0));
}

// One file argument: a path (str, bytes or os.PathLike), "-" for standard input.
Result<ScanInput> file_input(PyObject* object) {
    // PyOS_FSPath accepts str, bytes or os.PathLike. Its TypeError is replaced by a message naming
    // 'files', while any other exception, such as one raised inside __fspath__, passes through
    // unchanged.
    OwnedRef path = OwnedRef::steal(PyOS_FSPath(object));
    if (!path) {
        CallFailure failure = fetch_failure_or_throw().error();
        if (failure.type() != PyExc_TypeError) return Failed(std::move(failure));
        return fail(PyExc_TypeError, "argument 'files': expected a path (str or os.PathLike) or a list of paths");
    }
    ScanInput input;
    // Only the str "-" means standard input; b"-" is a file of that name.
    if (PyUnicode_Check(path.get()) && PyUnicode_CompareWithASCIIString(path.get(), "-") == 0) {
        input.kind = ScanInput::Kind::standard_input;
        input.name = "standard input";
        return input;
    }
    OwnedRef encoded;
    // A str path is encoded with the filesystem encoding for open(), and its name is its lenient
    // text. A bytes path is decoded only to make the name used in messages.
    if (PyUnicode_Check(path.get())) {
        encoded = OwnedRef::steal(PyUnicode_EncodeFSDefault(path.get()));
        if (!encoded) return fetch_failure_or_throw();
        if (!lenient_text(path.get(), input.name)) return fetch_failure_or_throw();
    } else {
        encoded = std::move(path);
        OwnedRef decoded = OwnedRef::steal(PyUnicode_DecodeFSDefaultAndSize(
            PyBytes_AS_STRING(encoded.get()), PyBytes_GET_SIZE(encoded.get())));
        if (!decoded || !lenient_text(decoded.get(), input.name)) return fetch_failure_or_throw();
    }
    input.path.assign(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
    // open() reads the path as a C string and would stop at a NUL, so such a path is refused here.
    if (input.path.find('\0') != std::string::npos) return fail(PyExc_ValueError, "embedded null byte in a path of 'files'");
    return input;
}

// The `files` argument: one path, or a list (any iterable) of them.
Result<std::vector<ScanInput>> file_inputs(PyObject* files) {
    std::vector<ScanInput> inputs;
    // str and bytes are themselves iterable, so they are tested before the sequence case.
    // Otherwise "ab" would be split into the paths "a" and "b".
    if (PyUnicode_Check(files) || PyBytes_Check(files) || PyObject_HasAttrString(files, "__fspath__")) {
        QV_TRY(ScanInput input, file_input(files));
        inputs.push_back(std::move(input));
        return inputs;
    }
    // Lists and tuples are used as they are, and other iterables are copied into a list. A
    // non-iterable raises TypeError with this message, and an empty list gives a scan with no
    // inputs.
    OwnedRef items = OwnedRef::steal(PySequence_Fast(files, "argument 'files': expected a path (str or os.PathLike) or a list of paths"));
    if (!items) return fetch_failure_or_throw();
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        QV_TRY(ScanInput input, file_input(PySequence_Fast_GET_ITEM(items.get(), i)));
        inputs.push_back(std::move(input));
    }
    return inputs;
}

// The scan shared by the functions, once the inputs are known. `slots` holds the bound arguments;
// `inputs` borrows from them.
Result<std::unique_ptr<ScanOutcome>> run_scan(PyObject** slots, std::span<const ScanInput> inputs) {
    // The query text borrows from the bound argument, which lives for the whole call.
    QV_TRY(const std::string_view query_text, converted_argument("query", text_view(slots[kQuery])));
    OwnedRef no_weights;
    PyObject* mapping = slots[kMapping];
    // Without a mapping, an empty dict is used, which by the docstring gives every character
    // weight 0.
    if (!given(mapping)) {
        no_weights = created(PyDict_New());
        mapping = no_weights.get();
    }
    QV_TRY(const WeightTable weights, converted_argument("mapping", weight_table_from(mapping)));

    ScanSettings settings;
    if (given(slots[kFieldName])) {
        QV_TRY(const std::string_view field, converted_argument("field_name", text_view(slots[kFieldName])));
        settings.reading.field_name = field;  // the argument lives for the whole call
    }
    if (given(slots[kLimit])) {
        QV_TRY(const std::size_t limit, count_argument("limit", slots[kLimit], 0));
        settings.limit = limit;
    }
    // By default there is one thread per online processor. A failed sysconf (-1) falls back to 1.
    std::size_t jobs = 0;
    if (given(slots[kJobs])) {
        QV_TRY(jobs, count_argument("jobs", slots[kJobs], 1));
    } else {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        jobs = online > 0 ? static_cast<std::size_t>(online) : 1;
    }
    // The clamp comes before the narrowing to unsigned, so every value given fits.
    settings.jobs = static_cast<unsigned>(std::min(jobs, kMostJobs));
    settings.read_size = kDefaultReadSize;
    if (given(slots[kReadSize])) {
        QV_TRY(settings.read_size, count_argument("read_size", slots[kReadSize], 1));
        // read_size is capped at 1 GiB; for example, read_size=2**40 becomes 2**30.
        settings.read_size = std::min<std::size_t>(settings.read_size, std::size_t{1} << 30);
    }
    if (given(slots[kProgress])) {
        if (!PyCallable_Check(slots[kProgress])) {
            return fail(PyExc_TypeError, "argument 'progress': expected a callable or None");
        }
        // The callable is borrowed from the bound argument; the engine calls it during the scan,
        // on the calling thread.
        settings.progress = slots[kProgress];
    }
    // Unlike the other parameters, allow_nan=None is not skipped but read by truth value, so it
    // gives false.
    if (slots[kAllowNan] != nullptr) {
        const int allow = PyObject_IsTrue(slots[kAllowNan]);
        if (allow < 0) return fetch_failure_or_throw();
        settings.reading.allow_non_finite = allow == 1;
    }
    // The limit is read at each call, so a change made with sys.set_int_max_str_digits applies to
    // the next scan.
    QV_TRY(settings.reading.int_max_str_digits, int_max_str_digits());
    // PY_VERSION_HEX is fixed at build time, so these wordings follow the Python headers the
    // module was built against.
    settings.reading.trailing_comma_wording = PY_VERSION_HEX >= 0x030D0000;
    settings.reading.escape_at_end_wording = PY_VERSION_HEX >= 0x030E0000;

    // The query is prepared with loc's own stage; it borrows the weights.
    SearchQuery query;
    // The query and settings are locals that settings.query points into. scan_inputs finishes
    // before they go out of scope.
    search_query_prepare(query, query_text, weights);
    settings.query = &query;
    return scan_inputs(inputs, settings);
}

// The texts of a scan, as a list.
Result<OwnedRef> text_list(ScanOutcome& outcome) {
    // The list starts with empty slots that are filled in order, which lets ScanOutcome::text work
    // batch by batch. If a text fails, the list is dropped with its remaining slots still null.
    OwnedRef list = created(PyList_New(static_cast<Py_ssize_t>(outcome.matches.size())));
    for (std::size_t i = 0; i < outcome.matches.size(); ++i) {
        QV_TRY(OwnedRef text, outcome.text(i));
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text.release());
    }
    return list;
}

}  // namespace

Result<OwnedRef> scan_search_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[kParameterCount] = {};
    QV_CHECK(bind_arguments(kSearchSignature, args, nargs, kwnames, slots));
    // The inputs vector outlives run_scan, which takes it as a span.
    QV_TRY(const std::vector<ScanInput> inputs, file_inputs(slots[kInput]));
    QV_TRY(std::unique_ptr<ScanOutcome> outcome, run_scan(slots, inputs));
    return text_list(*outcome);
}

Result<OwnedRef> scan_scan_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[kParameterCount] = {};
    QV_CHECK(bind_arguments(kScanSignature, args, nargs, kwnames, slots));
    QV_TRY(const std::vector<ScanInput> inputs, file_inputs(slots[kInput]));
    QV_TRY(std::unique_ptr<ScanOutcome> outcome, run_scan(slots, inputs));
    // The texts are not made here; the Results object owns the outcome and makes each text when it
    // is asked for.
    return scan_results_new(std::move(outcome));
}

Result<OwnedRef> scan_search_bytes_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[kParameterCount] = {};
    QV_CHECK(bind_arguments(kSearchBytesSignature, args, nargs, kwnames, slots));
    // The buffer is held, and so unchanged in size, until the call returns.
    Py_buffer view{};
    // Any object exposing contiguous bytes is accepted, including read-only ones. A non-buffer's
    // error is reported against 'data'.
    if (PyObject_GetBuffer(slots[kInput], &view, PyBUF_CONTIG_RO) < 0) {
        return converted_argument<OwnedRef>("data", fetch_failure_or_throw());
    }
    // The buffer is released on every return path, failed ones included. Because this happens
    // after text_list has built its result, the view stays valid for the whole scan and the making
    // of its texts.
    struct Release {
        Py_buffer* view;
        ~Release() { PyBuffer_Release(view); }
    } release{&view};
    ScanInput input;
    input.kind = ScanInput::Kind::bytes;
    input.name = "data";
    input.data = std::string_view(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len));
    QV_TRY(std::unique_ptr<ScanOutcome> outcome, run_scan(slots, std::span<const ScanInput>(&input, 1)));
    return text_list(*outcome);
}
