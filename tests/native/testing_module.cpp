// tests/native/testing_module.cpp: _quorvel_testing, a test-only extension module that gives the
// test suite and the benchmarks direct access to internal functions of quorvel. It is built from
// the same sources as the module, only when CMake's QUORVEL_TESTING option is on (`make test` turns
// it on and installs it beside quorvel in the test environment); a wheel for users never holds it.

#include <alloca.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding.h"
#include "call_frame.h"
#include "call_guard.h"
#include "call_guard_seam.h"
#include "cpu_features.h"
#include "failure.h"
#include "functions.h"
#include "host_import.h"
#include "json_records.h"
#include "kernel_family.h"
#include "kernel_family_seam.h"
#include "owned_ref.h"
#include "prefilter.h"
#include "record_walk.h"
#include "search.h"
#include "search_stages.h"
#include "str_view.h"
#include "target_arch.h"
#include "term_search.h"
#include "unicode.h"
#include "unicode_tables.h"
#include "utf8.h"
#if QUORVEL_X86
#include "utf8_avx2.h"
#endif
#if QUORVEL_AARCH64
#include "utf8_neon.h"
#endif
#include "weight_reader.h"
#include "weight_table.h"

namespace {

// The UTF-8 form of a str argument in `text`, or false with the host's exception set.
bool testing_text(PyObject* object, std::string_view& text) {
    if (!PyUnicode_Check(object)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %T", object);
        return false;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) return false;
    text = std::string_view(utf8, static_cast<std::size_t>(size));
    return true;
}

// A code point argument, or false with the host's exception set.
bool testing_code_point(PyObject* object, char32_t& c) {
    unsigned long value = PyLong_AsUnsignedLong(object);
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred()) return false;
    if (value > 0x10FFFF) {
        PyErr_SetString(PyExc_ValueError, "code point out of range");
        return false;
    }
    c = static_cast<char32_t>(value);
    return true;
}

PyObject* testing_new_str(std::string_view text) {
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// lower(text, prefix="") -> str: prefix + lowered text, lowered by appending to a string that
// already holds prefix.
PyObject* testing_lower(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 2) {
        PyErr_SetString(PyExc_TypeError, "lower(text, prefix='')");
        return nullptr;
    }
    std::string_view text, prefix;
    if (!testing_text(args[0], text) || (nargs == 2 && !testing_text(args[1], prefix))) return nullptr;
    std::string out(prefix);
    unicode_lower(text, out);
    return testing_new_str(out);
}

// lower_str(text, prefix="") -> str: as lower, but reading the str's code points in place.
// A str with a surrogate raises ValueError (and AssertionError if the prefix was changed).
PyObject* testing_lower_str(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1 || nargs > 2 || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "lower_str(text: str, prefix='')");
        return nullptr;
    }
    std::string_view prefix;
    if (nargs == 2 && !testing_text(args[1], prefix)) return nullptr;
    const StrView text = str_view_of(args[0]);
    std::string out(prefix);
    if (!unicode_lower(text, out)) {
        if (out != prefix) {
            PyErr_SetString(PyExc_AssertionError, "lower_str: a text with a surrogate changed what came before it");
            return nullptr;
        }
        PyErr_SetString(PyExc_ValueError, "lower_str: the text holds a surrogate");
        return nullptr;
    }
    return testing_new_str(out);
}

// has_surrogate(text) -> bool, from the str's code points.
PyObject* testing_has_surrogate(PyObject*, PyObject* arg) {
    if (!PyUnicode_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "has_surrogate(text: str)");
        return nullptr;
    }
    return PyBool_FromLong(unicode_has_surrogate(str_view_of(arg)));
}

// split_terms(text) -> list of str.
PyObject* testing_split_terms(PyObject*, PyObject* arg) {
    std::string_view text;
    if (!testing_text(arg, text)) return nullptr;
    std::vector<std::string_view> terms;
    unicode_split_terms(text, terms);
    OwnedRef list = OwnedRef::steal(PyList_New(static_cast<Py_ssize_t>(terms.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < terms.size(); ++i) {
        PyObject* term = testing_new_str(terms[i]);
        if (term == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), term);  // steals term
    }
    return list.release();
}

// The Cased and Case_Ignorable properties alone, from the case class that lowering reads.
bool testing_is_cased(char32_t c) { return (unicode_case_class(c) & kCaseClassCased) != 0; }
bool testing_is_case_ignorable(char32_t c) { return (unicode_case_class(c) & kCaseClassIgnorable) != 0; }

template <bool (*Test)(char32_t)>
PyObject* testing_class(PyObject*, PyObject* arg) {
    char32_t c = 0;
    if (!testing_code_point(arg, c)) return nullptr;
    return PyBool_FromLong(Test(c));
}

// The bytes of a bytes argument, or false with the host's exception set.
bool testing_bytes(PyObject* object, std::string_view& bytes) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(object, &data, &size) < 0) return false;
    bytes = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// utf8_valid(data: bytes) -> bool: the strict validator.
PyObject* testing_utf8_valid(PyObject*, PyObject* arg) {
    std::string_view bytes;
    if (!testing_bytes(arg, bytes)) return nullptr;
    return PyBool_FromLong(utf8_valid(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// utf8_valid_short_avx2(data: bytes) -> bool, or None on a CPU without AVX2: the one-register
// check of fewer than 32 bytes. The bytes after `data` in the register are continuation bytes,
// which the check must not look at.
PyObject* testing_utf8_valid_short_avx2(PyObject*, PyObject* arg) {
    std::string_view bytes;
    if (!testing_bytes(arg, bytes)) return nullptr;
    if (bytes.size() >= 32) {
        PyErr_SetString(PyExc_ValueError, "at most 31 bytes");
        return nullptr;
    }
#if QUORVEL_X86
    if (!cpu_has_avx2()) Py_RETURN_NONE;
    unsigned char padded[32];
    std::fill(std::begin(padded), std::end(padded), 0xBF);
    std::copy(bytes.begin(), bytes.end(), padded);
    return PyBool_FromLong(utf8_valid_short_avx2(padded, bytes.size()));
#else
    Py_RETURN_NONE;
#endif
}

// utf8_valid_short_neon(data: bytes) -> bool, or None off aarch64: the one-register check of fewer
// than 16 bytes, as utf8_valid_short_avx2.
PyObject* testing_utf8_valid_short_neon(PyObject*, PyObject* arg) {
    std::string_view bytes;
    if (!testing_bytes(arg, bytes)) return nullptr;
    if (bytes.size() >= 16) {
        PyErr_SetString(PyExc_ValueError, "at most 15 bytes");
        return nullptr;
    }
#if QUORVEL_AARCH64
    unsigned char padded[16];
    std::fill(std::begin(padded), std::end(padded), 0xBF);
    std::copy(bytes.begin(), bytes.end(), padded);
    return PyBool_FromLong(utf8_valid_short_neon(padded, bytes.size()));
#else
    Py_RETURN_NONE;
#endif
}

// cpu_has_avx2() -> bool: whether the process may take its AVX2 kernels on this machine.
PyObject* testing_cpu_has_avx2(PyObject*, PyObject*) { return PyBool_FromLong(cpu_has_avx2()); }

// kernel_families() -> list of str: the kernel families that this build has and the CPU runs, the
// narrowest first; the last one is the process's.
PyObject* testing_kernel_families(PyObject*, PyObject*) {
    OwnedRef list = OwnedRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const KernelFamily family : kernel_families()) {
        OwnedRef name = OwnedRef::steal(testing_new_str(kernel_family_name(family)));
        if (!name || PyList_Append(list.get(), name.get()) < 0) return nullptr;
    }
    return list.release();
}

// The kernel family named by a str argument (None: the process's own) into `family`, or false with
// ValueError set when this build or this CPU has none of that name.
bool testing_kernel_family(PyObject* name_object, KernelFamily& family) {
    if (name_object == Py_None) {
        family = kernel_families().back();
        return true;
    }
    std::string_view name;
    if (!testing_text(name_object, name)) return false;
    for (const KernelFamily candidate : kernel_families()) {
        if (kernel_family_name(candidate) == name) {
            family = candidate;
            return true;
        }
    }
    PyErr_Format(PyExc_ValueError, "no kernel family %R on this build and CPU", name_object);
    return false;
}

// The process's kernel family for this module's own copy of the sources, chosen while it lives:
// the one switch that makes a test take a path other than the process's, for a kernel alone or
// for a whole call.
struct ChosenKernelFamily {
    explicit ChosenKernelFamily(KernelFamily family) { kernel_family_choose(family); }
    ~ChosenKernelFamily() { kernel_family_choose(kernel_families().back()); }
    ChosenKernelFamily(const ChosenKernelFamily&) = delete;
    ChosenKernelFamily& operator=(const ChosenKernelFamily&) = delete;
};

// A whole call of the module function `Body` with the kernel family named by args[0]; the other
// arguments are the function's own.
template <Result<OwnedRef> (*Body)(PyObject* const*, Py_ssize_t, PyObject*)>
PyObject* testing_call_under_family(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "the first argument names a kernel family");
        return nullptr;
    }
    KernelFamily family;
    if (!testing_kernel_family(args[0], family)) return nullptr;
    const ChosenKernelFamily chosen(family);
    const auto body = [&] { return Body(args + 1, nargs - 1, kwnames); };
    return run_body(body);
}

// utf8_repaired(data: bytes) -> str: the bytes with each maximal invalid part replaced by U+FFFD.
PyObject* testing_utf8_repaired(PyObject*, PyObject* arg) {
    std::string_view bytes;
    if (!testing_bytes(arg, bytes)) return nullptr;
    std::string out;
    utf8_append_repaired(bytes, out);
    return testing_new_str(out);
}

// read_weight_file(fd, path=None) -> list of (character, weight) pairs, or the reader message as a
// str: the weight file reader on a descriptor that the caller owns (a pipe can fail a read on
// purpose), taking the usual entries with the vector path of the kernel family that `path` names
// (None: the process's), or every byte the exact way with "exact". Signal handlers run when a read
// is interrupted, as in load_mapping.
PyObject* testing_read_weight_file(PyObject*, PyObject* args) {
    int fd;
    PyObject* path = Py_None;
    if (!PyArg_ParseTuple(args, "i|O", &fd, &path)) return nullptr;
    ReaderWay way = ReaderWay::exact;
    KernelFamily family = kernel_families().back();
    if (!PyUnicode_Check(path) || PyUnicode_CompareWithASCIIString(path, "exact") != 0) {
        if (!testing_kernel_family(path, family)) return nullptr;
        way = ReaderWay::vector_path;
    }
    const ChosenKernelFamily chosen(family);
    const auto read_descriptor = [](void* context, unsigned char* buffer, std::size_t size) {
        return ::read(*static_cast<const int*>(context), buffer, size);
    };
    auto weights = read_weights(ByteSource{read_descriptor, &fd}, [] { return PyErr_CheckSignals() == 0; }, way);
    if (!weights) return weights.error().stopped_by_signal ? nullptr : testing_new_str(weights.error().message);
    OwnedRef list = OwnedRef::steal(PyList_New(0));
    if (!list) return nullptr;
    for (const FirstCharacterWeight& entry : *weights) {
        OwnedRef pair = OwnedRef::steal(Py_BuildValue("(Cd)", static_cast<int>(entry.character), entry.weight));
        if (!pair || PyList_Append(list.get(), pair.get()) < 0) return nullptr;
    }
    return list.release();
}

// lower_benchmark(texts, rounds, in_place=False) -> int: lowers every text of the list `rounds`
// times into one reused string, as the search loop does, and returns the bytes written by the
// last round. The texts are converted to UTF-8 before the loop, so only lowering is timed by the
// caller; with `in_place`, the strs' own code points are lowered instead (the list must hold
// exact strs that the caller keeps alive).
PyObject* testing_lower_benchmark(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 2 || nargs > 3 || !PyList_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "lower_benchmark(texts: list[str], rounds: int, in_place=False)");
        return nullptr;
    }
    long rounds = PyLong_AsLong(args[1]);
    if (rounds == -1 && PyErr_Occurred()) return nullptr;
    const int in_place = nargs == 3 ? PyObject_IsTrue(args[2]) : 0;
    if (in_place < 0) return nullptr;
    if (in_place) {
        std::vector<StrView> views;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args[0]); ++i) {
            PyObject* text = PyList_GET_ITEM(args[0], i);
            if (!PyUnicode_CheckExact(text)) {
                PyErr_SetString(PyExc_TypeError, "lower_benchmark: expected str");
                return nullptr;
            }
            views.push_back(str_view_of(text));
        }
        std::string out;
        std::size_t written = 0;
        for (long round = 0; round < rounds; ++round) {
            written = 0;
            for (const StrView& text : views) {
                out.clear();
                unicode_lower(text, out);
                written += out.size();
            }
        }
        return PyLong_FromSize_t(written);
    }
    std::vector<std::string> texts;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args[0]); ++i) {
        std::string_view text;
        if (!testing_text(PyList_GET_ITEM(args[0], i), text)) return nullptr;
        texts.emplace_back(text);
    }
    std::string out;
    std::size_t written = 0;
    for (long round = 0; round < rounds; ++round) {
        written = 0;
        for (const std::string& text : texts) {
            out.clear();
            unicode_lower(text, out);
            written += out.size();
        }
    }
    return PyLong_FromSize_t(written);
}

// text_contains(text, term, padding=b"", kernel=None) -> bool: the term search of loc on the UTF-8
// forms, the text followed by `padding` (at most kSearchPadding bytes, the rest zero) as its
// padding, with the kernels of the family named `kernel` (None: the process's).
PyObject* testing_text_contains(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    std::string_view text, term, padding;
    if (nargs < 2 || nargs > 4 || !testing_text(args[0], text) || !testing_text(args[1], term) ||
        (nargs >= 3 && !testing_bytes(args[2], padding))) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "text_contains(text, term, padding=b'', kernel=None)");
        return nullptr;
    }
    KernelFamily family;
    if (!testing_kernel_family(nargs == 4 ? args[3] : Py_None, family)) return nullptr;
    if (term.empty() || padding.size() > kSearchPadding) {
        PyErr_SetString(PyExc_ValueError, "empty term or padding too long");
        return nullptr;
    }
    std::string padded(text);
    padded.append(padding);
    padded.resize(text.size() + kSearchPadding, '\0');
    std::vector<Term> terms = term_set_of(term);
    if (terms.size() != 1 || terms[0].text != term) {
        PyErr_SetString(PyExc_ValueError, "the term must be one run of non-white-space characters");
        return nullptr;
    }
    const ChosenKernelFamily chosen(family);
    return PyBool_FromLong(text_contains(std::string_view(padded.data(), text.size()), terms[0]));
}

// two_way_contains(text, term) -> bool: the search that bounds the worst case, on its own.
PyObject* testing_two_way_contains(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    std::string_view text, term;
    if (nargs != 2 || !testing_text(args[0], text) || !testing_text(args[1], term)) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "two_way_contains(text, term)");
        return nullptr;
    }
    const std::vector<Term> terms = term_set_of(term);
    if (terms.size() != 1 || terms[0].text != term) {
        PyErr_SetString(PyExc_ValueError, "the term must be one run of non-white-space characters");
        return nullptr;
    }
    // An exact copy, so that the sanitizers see any read past the text.
    const std::string exact(text);
    return PyBool_FromLong(two_way_contains(exact, terms[0]));
}

// prefilter_may_match(query, pieces, before=[], kernel=None) -> bool: the prefilter of the lowered
// query's terms over the pieces (a list of str), read as the code points of each str in place, with
// the scans of the kernel family named `kernel` (None: the process's); `before` is a list of
// earlier records (lists of str) that the same prefilter looks at first, as loc's walk would.
PyObject* testing_prefilter_may_match(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    std::string_view query;
    if (nargs < 2 || nargs > 4 || !testing_text(args[0], query) || !PyList_Check(args[1]) ||
        (nargs >= 3 && !PyList_Check(args[2]))) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_TypeError, "prefilter_may_match(query, pieces, before=[], kernel=None)");
        }
        return nullptr;
    }
    KernelFamily family;
    if (!testing_kernel_family(nargs == 4 ? args[3] : Py_None, family)) return nullptr;
    const ChosenKernelFamily chosen(family);
    std::string lowered;
    unicode_lower(query, lowered);
    const std::vector<Term> terms = term_set_of(lowered);
    if (terms.empty()) {
        PyErr_SetString(PyExc_ValueError, "the query has no term");
        return nullptr;
    }
    Prefilter prefilter = prefilter_of(terms);
    std::vector<StrView> views;
    const auto views_of = [&](PyObject* list) {
        views.clear();
        if (!PyList_Check(list)) {
            PyErr_SetString(PyExc_TypeError, "a record is a list of str");
            return false;
        }
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyObject* piece = PyList_GET_ITEM(list, i);
            std::string_view text;
            if (!testing_text(piece, text)) return false;  // also rejects surrogates
            views.push_back(str_view_of(piece));
        }
        return true;
    };
    for (Py_ssize_t i = 0; nargs >= 3 && i < PyList_GET_SIZE(args[2]); ++i) {
        if (!views_of(PyList_GET_ITEM(args[2], i))) return nullptr;
        prefilter_may_match(prefilter, std::span<const StrView>(views));
    }
    if (!views_of(args[1])) return nullptr;
    return PyBool_FromLong(prefilter_may_match(prefilter, std::span<const StrView>(views)));
}

// A match of search_stages.h as Python sees it: (count, distance), or None.
PyObject* testing_match_value(const std::optional<SearchMatch>& match) {
    if (!match) Py_RETURN_NONE;
    return Py_BuildValue("(Kd)", static_cast<unsigned long long>(match->count), match->distance);
}

// search_text(query, pieces, mapping, spaced) -> (by_str, by_utf8): one search text matched by the
// stages of loc, from the pieces (a list of str) read in place with the prefilter, as loc reads
// them, and from their UTF-8 forms, as the file scanner reads them; each (count, distance), or None
// when no term occurs.
PyObject* testing_search_text(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    std::string_view query_text;
    if (nargs != 4 || !testing_text(args[0], query_text) || !PyList_Check(args[1])) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "search_text(query, pieces, mapping, spaced)");
        return nullptr;
    }
    const int spaced = PyObject_IsTrue(args[3]);
    if (spaced < 0) return nullptr;
    std::vector<StrView> views;
    std::vector<std::string_view> texts;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args[1]); ++i) {
        PyObject* piece = PyList_GET_ITEM(args[1], i);
        std::string_view text;
        if (!testing_text(piece, text)) return nullptr;  // also rejects surrogates
        views.push_back(str_view_of(piece));
        texts.push_back(text);
    }
    const auto body = [&]() -> Result<OwnedRef> {
        QV_TRY(const WeightTable weights, weight_table_from(args[2]));
        SearchQuery query;
        search_query_prepare(query, query_text, weights);
        SearchMatcher matcher = search_matcher_of(query);
        OwnedRef by_str = created(testing_match_value(search_match(matcher, views, spaced != 0)));
        std::string lowered;
        OwnedRef by_utf8 = created(testing_match_value(search_match_utf8(query, texts, spaced != 0, lowered)));
        return created(PyTuple_Pack(2, by_str.get(), by_utf8.get()));
    };
    return run_body(body);
}

// rank(candidates) -> the indices of the candidates (a list of (count, distance)) in ranked order,
// or None when they have no order: the ranking stage over candidates that carry no Python object.
PyObject* testing_rank(PyObject*, PyObject* arg) {
    struct Ranked {
        std::uint64_t match_count;
        double distance;
        Py_ssize_t index;
    };
    if (!PyList_Check(arg)) {
        PyErr_SetString(PyExc_TypeError, "rank(candidates: list of (count, distance))");
        return nullptr;
    }
    std::vector<Ranked> candidates;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg); ++i) {
        unsigned long long count = 0;
        double distance = 0.0;
        if (!PyArg_ParseTuple(PyList_GET_ITEM(arg, i), "Kd", &count, &distance)) return nullptr;
        candidates.push_back({count, distance, i});
    }
    if (!search_rank(std::span(candidates))) Py_RETURN_NONE;
    OwnedRef order = OwnedRef::steal(PyList_New(0));
    if (!order) return nullptr;
    for (const Ranked& candidate : candidates) {
        OwnedRef index = OwnedRef::steal(PyLong_FromSsize_t(candidate.index));
        if (!index || PyList_Append(order.get(), index.get()) < 0) return nullptr;
    }
    return order.release();
}

// owned_ref_self_move(object) -> what an OwnedRef holding a reference to `object` holds after it
// was moved onto itself (None when it let go of the object).
PyObject* testing_owned_ref_self_move(PyObject*, PyObject* object) {
    OwnedRef ref = OwnedRef::borrow(object);
    OwnedRef& same = ref;  // an alias, so that the compiler sees no self-move to warn about
    ref = std::move(same);
    if (!ref) Py_RETURN_NONE;
    return ref.release();
}

// call_failure_unwind(exception) -> never returns: raises `exception` after carrying it as the call
// frame carries one that ends the call unchanged: taken over into a CallFailure, copied, assigned
// (onto another and onto itself), thrown in an UnchangedExceptionUnwind, caught by reference, and
// handed to the interpreter from a copy of the caught one.
PyObject* testing_call_failure_unwind(PyObject*, PyObject* exception) {
    if (!PyExceptionInstance_Check(exception)) {
        PyErr_SetString(PyExc_TypeError, "call_failure_unwind(exception: BaseException)");
        return nullptr;
    }
    const auto carry = [&]() -> Status {
        try {
            CallFailure failure = CallFailure::fetched(OwnedRef::borrow(exception));
            CallFailure copy = failure;
            copy = failure;
            CallFailure& same = copy;  // an alias, so that the compiler sees no self-assignment to warn about
            copy = same;
            throw UnchangedExceptionUnwind{copy};
        } catch (const UnchangedExceptionUnwind& unwind) {
            return Failed(unwind.failure);
        }
    };
    Status outcome = carry();
    std::move(outcome.error()).restore();
    return nullptr;
}

// The address of a local of the calling function: where its frame ends, near enough.
[[gnu::noinline]] std::uintptr_t testing_stack_here() {
    volatile char here = 0;
    return reinterpret_cast<std::uintptr_t>(&here);
}

// stack_left() -> int: the bytes of the calling thread's stack below this call, or 0 when the
// module cannot know the thread's stack bounds.
PyObject* testing_stack_left(PyObject*, PyObject*) {
    const std::size_t left = call_guard_stack_left();
    return PyLong_FromSize_t(left == SIZE_MAX ? 0 : left);
}

// stack_reserve(size=None, guard=None) -> int: the room the admission check keeps in reserve on a
// thread stack of `size` bytes above `guard` bytes of guard pages (the calling thread's by
// default; 0 when its stack is unknown).
PyObject* testing_stack_reserve(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    const CallGuardStack stack = call_guard_thread_stack();
    std::size_t sizes[2] = {stack.size, stack.guard};
    if (nargs > 2) {
        PyErr_SetString(PyExc_TypeError, "stack_reserve(size=None, guard=None)");
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        if (args[i] == Py_None) continue;
        sizes[i] = PyLong_AsSize_t(args[i]);
        if (sizes[i] == static_cast<std::size_t>(-1) && PyErr_Occurred()) return nullptr;
    }
    return PyLong_FromSize_t(sizes[0] == 0 ? 0 : call_guard_stack_reserve(sizes[0], sizes[1]));
}

// interpreter_abort_line() -> int: the stack left on the calling thread below which the
// interpreter ends the process instead of raising RecursionError, as the admission check takes it;
// 0 for an interpreter that does not check the stack itself, or when the stack is unknown.
PyObject* testing_interpreter_abort_line(PyObject*, PyObject*) {
    const CallGuardStack stack = call_guard_thread_stack();
    return PyLong_FromSize_t(stack.size == 0 ? 0 : call_guard_interpreter_abort_line(stack.guard));
}

// Stack painting: the unused stack below the caller is filled with a pattern, a call runs, and the
// lowest word that no longer holds the pattern shows how deep the call went.
constexpr std::uintptr_t kPaint = 0x5ca1ab1e0ddba11dULL;
constexpr std::size_t kPaintWindow = 1 << 20;   // painted at most below the caller
constexpr std::size_t kPaintClearance = 256;    // left alone: the painter's own frame

// Paints from below the painter's frame down to `bottom`; gives where the paint starts.
[[gnu::noinline, gnu::no_sanitize_address]] std::uintptr_t testing_paint(std::uintptr_t bottom) {
    const std::uintptr_t top = (testing_stack_here() - kPaintClearance) & ~std::uintptr_t{7};
    for (std::uintptr_t at = bottom; at < top; at += 8) *reinterpret_cast<volatile std::uintptr_t*>(at) = kPaint;
    return top;
}

// The lowest address in [bottom, top) whose word lost the pattern, or top when none did.
[[gnu::noinline, gnu::no_sanitize_address]] std::uintptr_t testing_deepest(std::uintptr_t bottom, std::uintptr_t top) {
    std::uintptr_t at = bottom;
    while (at < top && *reinterpret_cast<volatile std::uintptr_t*>(at) == kPaint) at += 8;
    return at;
}

// stack_use(function, *args) -> (bytes, outcome): calls function(*args) and gives the bytes of
// native stack that the call used below this function (measured by painting the stack first), and
// what the call returned or the exception it raised. Needs the thread's stack bounds.
PyObject* testing_stack_use(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "stack_use(function, *args)");
        return nullptr;
    }
    const std::uintptr_t low = call_guard_thread_stack().low;
    const std::uintptr_t here = testing_stack_here();
    if (low == 0 || here - low < 2 * kPaintClearance) {
        PyErr_SetString(PyExc_RuntimeError, "the thread's stack bounds are unknown");
        return nullptr;
    }
    const std::uintptr_t bottom = std::max(low + kPaintClearance, here - std::min(here - low, kPaintWindow));
    const std::uintptr_t top = testing_paint(bottom);
    OwnedRef outcome = OwnedRef::steal(PyObject_Vectorcall(args[0], args + 1, static_cast<std::size_t>(nargs - 1), nullptr));
    const std::uintptr_t deepest = testing_deepest(bottom, top);
    if (!outcome) outcome = OwnedRef::steal(PyErr_GetRaisedException());
    return Py_BuildValue("(nO)", static_cast<Py_ssize_t>(here - deepest), outcome.get());
}

// with_stack_left(left, function, *args) -> function(*args), called from C with about `left`
// bytes of the thread's stack left below the call (this function takes the rest on its frame).
PyObject* testing_with_stack_left(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 2) {
        PyErr_SetString(PyExc_TypeError, "with_stack_left(left, function, *args)");
        return nullptr;
    }
    const std::size_t left = PyLong_AsSize_t(args[0]);
    if (left == static_cast<std::size_t>(-1) && PyErr_Occurred()) return nullptr;
    const std::uintptr_t low = call_guard_thread_stack().low;
    const std::uintptr_t here = testing_stack_here();
    if (low == 0 || here - low < left + kPaintClearance) {
        PyErr_SetString(PyExc_ValueError, "less than that is left of the thread's stack");
        return nullptr;
    }
    const std::size_t taken = here - low - left;
    volatile char* room = static_cast<volatile char*>(alloca(taken));
    for (std::size_t at = 0; at < taken; at += 1024) room[at] = 0;  // touched page by page, as a frame is
    PyObject* result = PyObject_Vectorcall(args[1], args + 2, static_cast<std::size_t>(nargs - 2), nullptr);
    room[0] = 0;  // the room lives until the call is over
    return result;
}

// match_benchmark(query, records, rounds, mode) -> (records matched, records that passed the
// prefilter): the per-record work of loc after the walk, `rounds` times over `records` (a list of
// lists of str, the text values of each record): lower the pieces into one search text (from their
// code points, with loc's own step) and match. Mode 0 does it for every record, mode 1 for those that pass the
// prefilter.
PyObject* testing_match_benchmark(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    std::string_view query;
    long rounds = 0, mode = 0;
    if (nargs != 4 || !testing_text(args[0], query) || !PyList_Check(args[1]) ||
        (rounds = PyLong_AsLong(args[2])) < 0 || (mode = PyLong_AsLong(args[3])) < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "match_benchmark(query, records, rounds, mode)");
        return nullptr;
    }
    std::string lowered_query;
    unicode_lower(query, lowered_query);
    const std::vector<Term> terms = term_set_of(lowered_query);
    Prefilter prefilter = prefilter_of(terms);
    std::vector<std::vector<StrView>> views;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args[1]); ++i) {
        PyObject* record = PyList_GET_ITEM(args[1], i);
        if (!PyList_Check(record)) {
            PyErr_SetString(PyExc_TypeError, "a record is a list of str");
            return nullptr;
        }
        views.emplace_back();
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(record); ++j) {
            PyObject* piece = PyList_GET_ITEM(record, j);
            std::string_view text;
            if (!testing_text(piece, text)) return nullptr;  // also rejects surrogates
            views.back().push_back(str_view_of(piece));
        }
    }
    std::string lowered;
    std::size_t matched = 0, passed = 0;
    for (long round = 0; round < rounds; ++round) {
        matched = passed = 0;
        for (std::size_t r = 0; r < views.size(); ++r) {
            if (mode == 1 && !prefilter_may_match(prefilter, std::span<const StrView>(views[r]))) continue;
            ++passed;
            matched += match_count(terms, lower_search_text(views[r], /*spaced=*/true, lowered)) != 0;
        }
    }
    return Py_BuildValue("(nn)", static_cast<Py_ssize_t>(matched), static_cast<Py_ssize_t>(passed));
}

// The CPU time of the calling thread, in seconds.
double testing_thread_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The code points of `piece` in a new str of their own, kept in `held`, so that a view of them
// outlives the walk's reference to the value it was read from.
StrView testing_held_piece(const StrView& piece, std::vector<OwnedRef>& held) {
    held.push_back(created(
        PyUnicode_FromKindAndData(static_cast<int>(piece.kind), piece.data, static_cast<Py_ssize_t>(piece.length))));
    return str_view_of(held.back().get());
}

// A new reference to the attribute `name` of `object`, or the host's failure.
Result<OwnedRef> testing_attribute(PyObject* object, const char* name) {
    OwnedRef value = OwnedRef::steal(PyObject_GetAttrString(object, name));
    if (!value) return fetch_failure_or_throw();
    return value;
}

// The body of loc_phases (below), from its arguments on: loc's own steps, each run over all
// records in a batch of its own.
Result<OwnedRef> testing_loc_phases_body(PyObject* const* args, Py_ssize_t nargs) {
    QV_TRY(const std::string_view query_text, text_view(args[0]));
    QV_TRY(const WeightTable weights, weight_table_from(args[2]));
    std::optional<StrView> field_name;
    if (nargs == 4 && args[3] != Py_None) {
        QV_CHECK(text_view(args[3]));
        field_name = str_view_of(args[3]);
    }
    SearchQuery query;
    search_query_prepare(query, query_text, weights);
    const bool read_values = !query.terms.empty();

    // The walk, timed; then again untimed, keeping each record's JSON and its search text pieces.
    double start = testing_thread_time();
    RecordWalk timed = record_walk_of(args[1], field_name, read_values);
    for (;;) {
        QV_TRY(const bool found, record_walk_next(timed));
        if (!found) break;
        QV_CHECK(record_walk_serialise(timed));
    }
    const double walk_serialise = testing_thread_time() - start;
    std::vector<OwnedRef> jsons;
    std::vector<std::vector<StrView>> pieces;
    std::vector<OwnedRef> held;
    RecordWalk walk = record_walk_of(args[1], field_name, read_values);
    const bool spaced = walk.spaced;
    for (;;) {
        QV_TRY(const bool found, record_walk_next(walk));
        if (!found) break;
        std::vector<StrView>& copies = pieces.emplace_back();
        for (const StrView& piece : walk.pieces) copies.push_back(testing_held_piece(piece, held));
        QV_TRY(OwnedRef json, record_walk_serialise(walk));
        jsons.push_back(std::move(json));
    }

    // json.dumps is timed on the records' dicts made again from their JSON: the walk lends its
    // records to nobody, and a dict equal to a record serialises as the record does.
    OwnedRef json_module = OwnedRef::steal(PyImport_ImportModule("json"));
    if (!json_module) return fetch_failure_or_throw();
    QV_TRY(OwnedRef dumps, testing_attribute(json_module.get(), "dumps"));
    QV_TRY(OwnedRef loads, testing_attribute(json_module.get(), "loads"));
    std::vector<OwnedRef> records;
    for (const OwnedRef& text : jsons) {
        OwnedRef record = OwnedRef::steal(PyObject_CallOneArg(loads.get(), text.get()));
        if (!record) return fetch_failure_or_throw();
        records.push_back(std::move(record));
    }

    ImportNames names = import_names();
    OwnedRef json_name = created(PyUnicode_InternFromString("json"));
    OwnedRef dumps_name = created(PyUnicode_InternFromString("dumps"));
    start = testing_thread_time();
    for (std::size_t i = 0; i < records.size(); ++i) {
        OwnedRef imported = OwnedRef::steal(import_module(names, json_name.get()));
        if (!imported) return fetch_failure_or_throw();
        OwnedRef found = OwnedRef::steal(module_attribute(imported.get(), dumps_name.get()));
        if (!found) return fetch_failure_or_throw();
    }
    const double import_time = testing_thread_time() - start;

    start = testing_thread_time();
    for (const OwnedRef& record : records) {
        OwnedRef text = OwnedRef::steal(PyObject_CallOneArg(dumps.get(), record.get()));
        if (!text) return fetch_failure_or_throw();
    }
    const double dumps_time = testing_thread_time() - start;

    // The prefilter, as loc asks it; then lowering of the records that pass it, timed into the
    // matcher's buffer, and the lowered texts kept by an untimed pass.
    SearchMatcher matcher = search_matcher_of(query);
    std::vector<char> passed(pieces.size(), 0);
    start = testing_thread_time();
    for (std::size_t i = 0; i < pieces.size(); ++i) passed[i] = search_prefilter(matcher, pieces[i]);
    const double prefilter_time = testing_thread_time() - start;
    start = testing_thread_time();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (passed[i]) lower_search_text(pieces[i], spaced, matcher.lowered);
    }
    const double lowering = testing_thread_time() - start;
    std::vector<std::string> texts;  // padded
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t size = passed[i] ? lower_search_text(pieces[i], spaced, matcher.lowered).size() : 0;
        texts.push_back(passed[i] ? matcher.lowered : std::string(kSearchPadding, '\0'));
        sizes.push_back(size);
    }

    std::vector<std::uint64_t> counts(texts.size(), 0);
    start = testing_thread_time();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (passed[i]) counts[i] = search_count(query, std::string_view(texts[i].data(), sizes[i]));
    }
    const double search = testing_thread_time() - start;

    std::vector<Candidate> candidates;
    start = testing_thread_time();
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (counts[i] == 0) continue;
        const double distance = search_score(query, std::string_view(texts[i].data(), sizes[i]));
        candidates.push_back({std::move(jsons[i]), counts[i], distance});
    }
    const double scoring = testing_thread_time() - start;
    start = testing_thread_time();
    rank_candidates(candidates);
    const double ranking = testing_thread_time() - start;

    return created(Py_BuildValue("{sdsdsdsdsdsdsdsdsnsn}", "walk_serialise", walk_serialise, "import", import_time,
                                 "dumps", dumps_time, "prefilter", prefilter_time, "lowering", lowering, "search",
                                 search, "scoring", scoring, "ranking", ranking, "records",
                                 static_cast<Py_ssize_t>(records.size()), "candidates",
                                 static_cast<Py_ssize_t>(candidates.size())));
}

// loc_phases(query, database_input, mapping, field_name=None) -> dict: the steps of one loc call,
// each run over all records in a batch of its own and timed on the thread's CPU time (seconds):
//   walk_serialise  the record walk with every record serialised, values read as loc reads them;
//   import          importing json and looking up dumps, once per record, as the walk does;
//   dumps           calling json.dumps on every record;
//   prefilter       the prefilter on every record's search text pieces;
//   lowering        lowering the search text of each record that passes it into one reused buffer;
//   search          counting the terms in those lowered search texts;
//   scoring         the score distance of every qualifying one;
//   ranking         ranking the qualifying records.
// With "records" and "candidates", the counts. Each batch is timed alone, so no step pays for the
// cache misses of another, and the walk's own cost is walk_serialise - import - dumps. A step that
// ends loc's call (a NaN distance that cannot be ranked, say) ends this one in the same way.
PyObject* testing_loc_phases(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs < 3 || nargs > 4) {
        PyErr_SetString(PyExc_TypeError, "loc_phases(query, database_input, mapping, field_name=None)");
        return nullptr;
    }
    const auto body = [&] { return testing_loc_phases_body(args, nargs); };
    return run_body(body);
}

// call_each(function, objects) -> None: calls function(object) from C for each object of the list
// and drops the results, as loc calls json.dumps; for comparing with the same calls made from
// Python code.
PyObject* testing_call_each(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    if (nargs != 2 || !PyList_Check(args[1])) {
        PyErr_SetString(PyExc_TypeError, "call_each(function, objects: list)");
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args[1]); ++i) {
        OwnedRef result = OwnedRef::steal(PyObject_CallOneArg(args[0], PyList_GET_ITEM(args[1], i)));
        if (!result) return nullptr;
    }
    Py_RETURN_NONE;
}

// import_benchmark(name, count, way) -> CPU seconds of `count` imports of the module `name`:
// way 0 as the walk imports, 1 with PyImport_Import, 2 with PyImport_ImportModuleLevelObject alone,
// 3 with PyImport_GetModule alone.
PyObject* testing_import_benchmark(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    long count = 0, way = 0;
    if (nargs != 3 || !PyUnicode_Check(args[0]) || (count = PyLong_AsLong(args[1])) < 0 ||
        (way = PyLong_AsLong(args[2])) < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "import_benchmark(name, count, way)");
        return nullptr;
    }
    ImportNames names = import_names();
    const double start = testing_thread_time();
    for (long i = 0; i < count; ++i) {
        OwnedRef module;
        switch (way) {
            case 0: module = OwnedRef::steal(import_module(names, args[0])); break;
            case 1: module = OwnedRef::steal(PyImport_Import(args[0])); break;
            case 2: module = OwnedRef::steal(PyImport_ImportModuleLevelObject(args[0], nullptr, nullptr, nullptr, 0)); break;
            case 3: module = OwnedRef::steal(PyImport_GetModule(args[0])); break;
            default: module = OwnedRef::steal(Py_XNewRef(PyDict_GetItemWithError(PyImport_GetModuleDict(), args[0]))); break;
        }
        if (!module) return nullptr;
    }
    return PyFloat_FromDouble(testing_thread_time() - start);
}

// The reader's options from json_read's and json_count_records's keyword arguments.
struct TestingJsonOptions {
    JsonReadOptions options;
    std::string field_name;
};

// json_read(data, field_name=None, allow_non_finite=False, int_max_str_digits=0,
//           trailing_comma_wording=False, one_value=False, chunk=0, escape_at_end_wording=False,
//           cuts=None)
//   -> ([(begin, end, pieces, record_json)], failure or None)
// Reads `data` with the JSON reader. With a chunk size, the bytes are given in pieces of about that
// many, as more come: each kNeedMore gives them again from the resume offset with the next piece.
// With cuts (offsets of item boundaries), the segments between them are read one by one, as
// workers read theirs (JsonBytesEnd::kItemBoundary), each from the place where the last ended.
// A failure is (kind, item_start, fault, message, the command's line without the file name).
PyObject* testing_json_read(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "field_name", "allow_non_finite", "int_max_str_digits",
                                     "trailing_comma_wording", "one_value", "chunk", "escape_at_end_wording",
                                     "cuts", nullptr};
    Py_buffer buffer;
    const char* field_name = nullptr;
    Py_ssize_t field_size = 0;
    int allow_non_finite = 0, trailing = 0, one_value = 0, escape_at_end = 0;
    Py_ssize_t digits = 0, chunk = 0;
    PyObject* cut_list = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|z#pnppnpO", const_cast<char**>(keywords), &buffer, &field_name,
                                     &field_size, &allow_non_finite, &digits, &trailing, &one_value, &chunk,
                                     &escape_at_end, &cut_list)) {
        return nullptr;
    }
    // Segments cut at item boundaries, each read by a reader of its own from the place where the
    // one before ended, as a worker reads its segment.
    std::vector<std::size_t> cuts;
    if (cut_list != nullptr && cut_list != Py_None) {
        OwnedRef sequence = OwnedRef::steal(PySequence_Fast(cut_list, "cuts must be a sequence"));
        if (!sequence) {
            PyBuffer_Release(&buffer);
            return nullptr;
        }
        for (Py_ssize_t k = 0; k < PySequence_Fast_GET_SIZE(sequence.get()); ++k) {
            const Py_ssize_t cut = PyLong_AsSsize_t(PySequence_Fast_GET_ITEM(sequence.get(), k));
            if (cut < 0 || cut > buffer.len) {
                if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "a cut outside the data");
                PyBuffer_Release(&buffer);
                return nullptr;
            }
            cuts.push_back(static_cast<std::size_t>(cut));
        }
    }
    const std::string data(static_cast<const char*>(buffer.buf), static_cast<std::size_t>(buffer.len));
    PyBuffer_Release(&buffer);
    JsonReadOptions options;
    options.allow_non_finite = allow_non_finite != 0;
    options.int_max_str_digits = static_cast<std::size_t>(digits);
    options.trailing_comma_wording = trailing != 0;
    options.escape_at_end_wording = escape_at_end != 0;
    options.one_value = one_value != 0;
    const std::string field(field_name == nullptr ? "" : std::string(field_name, static_cast<std::size_t>(field_size)));
    if (field_name != nullptr) options.field_name = field;

    OwnedRef records = OwnedRef::steal(PyList_New(0));
    if (!records) return nullptr;
    JsonReader reader(options);
    const std::size_t step = chunk > 0 ? static_cast<std::size_t>(chunk) : data.size();
    std::size_t given_end = std::min(step, data.size());
    auto give = [&](std::uint64_t from, JsonPlace place) {
        const JsonBytesEnd end = given_end == data.size() ? JsonBytesEnd::kInputEnd : JsonBytesEnd::kMore;
        reader.start(std::string_view(data).substr(from, given_end - from), from, end, place);
    };
    std::size_t segment = 0;  // with cuts: the segment being read
    auto give_segment = [&](JsonPlace place) {
        const std::size_t from = segment == 0 ? 0 : cuts[segment - 1];
        const bool last = segment == cuts.size();
        const std::size_t to = last ? data.size() : cuts[segment];
        reader = JsonReader(options);
        reader.start(std::string_view(data).substr(from, to - from), from,
                     last ? JsonBytesEnd::kInputEnd : JsonBytesEnd::kItemBoundary, place);
    };
    if (cuts.empty()) {
        give(0, JsonPlace{});
    } else {
        give_segment(JsonPlace{});
    }
    JsonRecord record;
    std::string json;
    for (;;) {
        const JsonReadStatus status = reader.next(record);
        if (status == JsonReadStatus::kDone && segment < cuts.size()) {
            ++segment;
            give_segment(reader.place());
            continue;
        }
        if (status == JsonReadStatus::kDone) break;
        if (status == JsonReadStatus::kNeedMore) {
            if (given_end == data.size()) {
                PyErr_SetString(PyExc_AssertionError, "kNeedMore at the input's end");
                return nullptr;
            }
            given_end = std::min(given_end + step, data.size());
            give(reader.resume_offset(), reader.place());
            continue;
        }
        if (status == JsonReadStatus::kFailed) {
            const JsonFailure& failure = reader.failure();
            JsonTextPosition start_position, fault_position;
            json_advance_position(start_position, std::string_view(data).substr(0, failure.item_start), true);
            json_advance_position(fault_position, std::string_view(data).substr(0, failure.fault), true);
            const char* kind = failure.kind == JsonFailure::Kind::kJson      ? "json"
                               : failure.kind == JsonFailure::Kind::kNotUtf8 ? "utf8"
                                                                              : "list";
            const std::string text = json_failure_text(failure, start_position, fault_position);
            return Py_BuildValue("(O(sKKs#s#))", records.get(), kind, static_cast<unsigned long long>(failure.item_start),
                                 static_cast<unsigned long long>(failure.fault), failure.message.data(),
                                 static_cast<Py_ssize_t>(failure.message.size()), text.data(),
                                 static_cast<Py_ssize_t>(text.size()));
        }
        OwnedRef pieces = OwnedRef::steal(PyList_New(0));
        if (!pieces) return nullptr;
        for (std::string_view piece : record.pieces) {
            OwnedRef text = OwnedRef::steal(testing_new_str(piece));
            if (!text || PyList_Append(pieces.get(), text.get()) != 0) return nullptr;
        }
        json.clear();
        OwnedRef written;
        if (json_write_record(std::string_view(data).substr(record.begin, record.end - record.begin), options, json)) {
            written = OwnedRef::steal(testing_new_str(json));
        } else {
            written = OwnedRef::borrow(Py_None);
        }
        if (!written) return nullptr;
        OwnedRef entry = OwnedRef::steal(Py_BuildValue("(KKOO)", static_cast<unsigned long long>(record.begin),
                                                       static_cast<unsigned long long>(record.end), pieces.get(),
                                                       written.get()));
        if (!entry || PyList_Append(records.get(), entry.get()) != 0) return nullptr;
    }
    return Py_BuildValue("(OO)", records.get(), Py_None);
}

// json_write(data, allow_non_finite=False) -> the record JSON of the value `data`, or None.
PyObject* testing_json_write(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "allow_non_finite", nullptr};
    Py_buffer buffer;
    int allow_non_finite = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|p", const_cast<char**>(keywords), &buffer, &allow_non_finite)) {
        return nullptr;
    }
    const std::string data(static_cast<const char*>(buffer.buf), static_cast<std::size_t>(buffer.len));
    PyBuffer_Release(&buffer);
    JsonReadOptions options;
    options.allow_non_finite = allow_non_finite != 0;
    std::string json;
    if (!json_write_record(data, options, json)) Py_RETURN_NONE;
    return testing_new_str(json);
}

// json_count_records(data, field_name=None) -> (records, pieces, bytes of pieces): the reader alone
// over the whole of `data`, the interpreter's lock released, for the benchmark. ValueError for bad
// input.
PyObject* testing_json_count_records(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"data", "field_name", nullptr};
    Py_buffer buffer;
    const char* field_name = nullptr;
    Py_ssize_t field_size = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|z#", const_cast<char**>(keywords), &buffer, &field_name,
                                     &field_size)) {
        return nullptr;
    }
    JsonReadOptions options;
    if (field_name != nullptr) options.field_name = std::string_view(field_name, static_cast<std::size_t>(field_size));
    std::uint64_t records = 0, pieces = 0, piece_bytes = 0;
    bool failed = false;
    Py_BEGIN_ALLOW_THREADS
    JsonReader reader(options);
    reader.start(std::string_view(static_cast<const char*>(buffer.buf), static_cast<std::size_t>(buffer.len)), 0,
                 JsonBytesEnd::kInputEnd, JsonPlace{});
    JsonRecord record;
    JsonReadStatus status;
    while ((status = reader.next(record)) == JsonReadStatus::kRecord) {
        ++records;
        pieces += record.pieces.size();
        for (std::string_view piece : record.pieces) piece_bytes += piece.size();
    }
    failed = status == JsonReadStatus::kFailed;
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&buffer);
    if (failed) {
        PyErr_SetString(PyExc_ValueError, "the data is not valid JSON");
        return nullptr;
    }
    return Py_BuildValue("(KKK)", static_cast<unsigned long long>(records), static_cast<unsigned long long>(pieces),
                         static_cast<unsigned long long>(piece_bytes));
}

PyMethodDef g_methods[] = {
    {"lower", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_lower)), METH_FASTCALL,
     "lower(text, prefix='') -> prefix + the lowercase form of text"},
    {"call_each", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_call_each)), METH_FASTCALL,
     "call_each(function, objects) -> None, having called function(object) from C for each"},
    {"import_benchmark", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_import_benchmark)),
     METH_FASTCALL, "import_benchmark(name, count, way) -> CPU seconds of count imports"},
    {"loc_phases", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_loc_phases)), METH_FASTCALL,
     "loc_phases(query, database_input, mapping, field_name=None) -> CPU seconds of each step over all records"},
    {"lower_str", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_lower_str)), METH_FASTCALL,
     "lower_str(text, prefix='') -> prefix + the lowercase form of text, read in place"},
    {"search_text", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_search_text)), METH_FASTCALL,
     "search_text(query, pieces, mapping, spaced) -> the match of the pieces read in place and as UTF-8"},
    {"rank", testing_rank, METH_O, "rank(candidates) -> the order of (count, distance) pairs, or None: no order"},
    {"has_surrogate", testing_has_surrogate, METH_O, "has_surrogate(text) -> bool"},
    {"split_terms", testing_split_terms, METH_O, "split_terms(text) -> the terms of text"},
    {"is_white_space", testing_class<unicode_is_white_space>, METH_O, "is_white_space(code_point) -> bool"},
    {"needs_hex_escape", testing_class<unicode_needs_hex_escape>, METH_O, "needs_hex_escape(code_point) -> bool"},
    {"is_cased", testing_class<testing_is_cased>, METH_O, "is_cased(code_point) -> bool"},
    {"is_case_ignorable", testing_class<testing_is_case_ignorable>, METH_O, "is_case_ignorable(code_point) -> bool"},
    {"utf8_valid", testing_utf8_valid, METH_O, "utf8_valid(data) -> whether data is strict UTF-8"},
    {"cpu_has_avx2", testing_cpu_has_avx2, METH_NOARGS, "cpu_has_avx2() -> whether the AVX2 path may be taken"},
    {"kernel_families", testing_kernel_families, METH_NOARGS,
     "kernel_families() -> the kernel families of this build and CPU, the process's last"},
    {"loc_under", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_call_under_family<loc_call>)),
     METH_FASTCALL | METH_KEYWORDS,
     "loc_under(kernel, query, database_input, mapping, field_name=None) -> loc, whole, with that kernel family"},
    {"load_mapping_under",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_call_under_family<load_mapping_call>)),
     METH_FASTCALL | METH_KEYWORDS, "load_mapping_under(kernel, path) -> load_mapping, whole, with that kernel family"},
    {"utf8_valid_short_avx2", testing_utf8_valid_short_avx2, METH_O,
     "utf8_valid_short_avx2(data) -> the one-register check of fewer than 32 bytes, None without AVX2"},
    {"utf8_valid_short_neon", testing_utf8_valid_short_neon, METH_O,
     "utf8_valid_short_neon(data) -> the one-register check of fewer than 16 bytes, None off aarch64"},
    {"utf8_repaired", testing_utf8_repaired, METH_O, "utf8_repaired(data) -> data decoded, U+FFFD for invalid parts"},
    {"read_weight_file", testing_read_weight_file, METH_VARARGS,
     "read_weight_file(fd, path=None) -> [(character, weight), ...] or the reader message"},
    {"lower_benchmark", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_lower_benchmark)),
     METH_FASTCALL, "lower_benchmark(texts, rounds, in_place=False) -> bytes written by the last round"},
    {"text_contains", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_text_contains)),
     METH_FASTCALL, "text_contains(text, term, padding=b'', kernel=None) -> whether the term occurs in the text"},
    {"two_way_contains", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_two_way_contains)),
     METH_FASTCALL, "two_way_contains(text, term) -> whether the term occurs in the text"},
    {"prefilter_may_match", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_prefilter_may_match)),
     METH_FASTCALL, "prefilter_may_match(query, pieces, before=[], kernel=None) -> whether a term may occur"},
    {"owned_ref_self_move", testing_owned_ref_self_move, METH_O,
     "owned_ref_self_move(object) -> what an OwnedRef of object holds after a move onto itself"},
    {"call_failure_unwind", testing_call_failure_unwind, METH_O,
     "call_failure_unwind(exception) -> raises exception, carried through copies of its CallFailure"},
    {"stack_left", testing_stack_left, METH_NOARGS, "stack_left() -> bytes of the thread's stack left"},
    {"stack_reserve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_stack_reserve)), METH_FASTCALL,
     "stack_reserve(size=None, guard=None) -> the room the admission check keeps on a thread stack of that size"},
    {"interpreter_abort_line", testing_interpreter_abort_line, METH_NOARGS,
     "interpreter_abort_line() -> the stack left below which the interpreter would end the process"},
    {"stack_use", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_stack_use)), METH_FASTCALL,
     "stack_use(function, *args) -> (bytes of native stack the call used, its result or exception)"},
    {"with_stack_left", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_with_stack_left)),
     METH_FASTCALL, "with_stack_left(left, function, *args) -> function(*args) with about left bytes of stack"},
    {"match_benchmark", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_match_benchmark)),
     METH_FASTCALL, "match_benchmark(query, records, rounds, mode) -> (matched, passed)"},
    {"json_read", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_json_read)),
     METH_VARARGS | METH_KEYWORDS,
     "json_read(data, field_name=None, ..., chunk=0) -> ([(begin, end, pieces, record_json)], failure)"},
    {"json_write", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_json_write)),
     METH_VARARGS | METH_KEYWORDS, "json_write(data, allow_non_finite=False) -> record JSON or None"},
    {"json_count_records", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(testing_json_count_records)),
     METH_VARARGS | METH_KEYWORDS, "json_count_records(data, field_name=None) -> (records, pieces, piece bytes)"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_definition = {
    PyModuleDef_HEAD_INIT, "_quorvel_testing", "Test-only access to internal functions of quorvel.", -1, g_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__quorvel_testing() {
    OwnedRef module = OwnedRef::steal(PyModule_Create(&g_definition));
    if (!module) return nullptr;
    if (PyModule_AddStringConstant(module.get(), "unicode_version", unicode_version) < 0) return nullptr;
    return module.release();
}
