// src/scan_source.cpp: the scanner's inputs as streams of bytes (scan_source.h).
//
// gzip: the members of the stream are inflated one after another by the interpreter's
// zlib.decompressobj (which lets other threads run while it inflates), at most the bytes asked for
// at a time; zero bytes after a member are padding, as the gzip module reads them.

#include "scan_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// This two-byte signature is checked at the start of the content and again at the start of every
// later gzip member.
constexpr std::string_view kGzipMagic = "\x1f\x8b";

// OSError for errno, naming the input's path (NULL for standard input).
Failed errno_failure(const ScanInput& input) {
    // errno must still hold the failing call's error when this is called. Only a file input adds
    // its path to the OSError.
    if (input.kind == ScanInput::Kind::path) {
        PyErr_SetFromErrnoWithFilename(PyExc_OSError, input.path.c_str());
    } else {
        PyErr_SetFromErrno(PyExc_OSError);
    }
    return fetch_failure_or_throw();
}

}  // namespace

// Only a descriptor this source opened is closed; standard input's descriptor is borrowed.
ScanSource::~ScanSource() {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

// A bytes input has no descriptor. open() runs without the interpreter lock because it can block,
// for example on a FIFO. fstat records whether the descriptor, standard input included, is a
// regular file.
Status ScanSource::open() {
    switch (input_.kind) {
        case ScanInput::Kind::bytes: break;
        case ScanInput::Kind::standard_input: fd_ = STDIN_FILENO; break;
        case ScanInput::Kind::path: {
            int fd = -1;
            Py_BEGIN_ALLOW_THREADS
            fd = ::open(input_.path.c_str(), O_RDONLY | O_CLOEXEC);
            Py_END_ALLOW_THREADS
            if (fd < 0) return errno_failure(input_);
            fd_ = fd;
            owns_fd_ = true;
            break;
        }
    }
    if (fd_ >= 0) {
        struct stat status {};
        if (::fstat(fd_, &status) != 0) return errno_failure(input_);
        regular_ = S_ISREG(status.st_mode);
    }
    return {};
}

// fill_raw's result is ignored, so content shorter than two bytes, or empty, is simply read as not
// gzip.
Status ScanSource::detect() {
    // gzip is told by the content's first two bytes, read when the content is first asked for.
    QV_CHECK(fill_raw(kGzipMagic.size()));
    gzip_ = std::string_view(raw_).starts_with(kGzipMagic);
    detected_ = true;
    return {};
}

// A bytes input is copied from data_at_ onward and returns 0 at its end, which callers take as the
// end of the input.
Result<std::size_t> ScanSource::read_raw(char* into, std::size_t size) {
    if (input_.kind == ScanInput::Kind::bytes) {
        const std::size_t count = std::min(size, input_.data.size() - data_at_);
        std::memcpy(into, input_.data.data() + data_at_, count);
        data_at_ += count;
        raw_total_ += count;
        return count;
    }
    for (;;) {
        ssize_t count = 0;
        int error = 0;
        // errno is captured while the lock is still released, because reacquiring the lock may
        // change it.
        Py_BEGIN_ALLOW_THREADS
        count = ::read(fd_, into, size);
        error = errno;
        Py_END_ALLOW_THREADS
        if (count >= 0) {
            raw_total_ += static_cast<std::size_t>(count);
            return static_cast<std::size_t>(count);
        }
        if (error != EINTR) {
            errno = error;
            return errno_failure(input_);
        }
        // On EINTR, pending signal handlers run first, so that Ctrl-C raises KeyboardInterrupt.
        // Otherwise the read is retried.
        if (PyErr_CheckSignals() < 0) return fetch_failure_or_throw();
    }
}

// Reads raw bytes until `raw_` holds at least `at_least` or the raw input ended.
Result<bool> ScanSource::fill_raw(std::size_t at_least) {
    // Each pass grows raw_ by raw_size_ and shrinks it back to what was actually read. A read of 0
    // marks the raw input ended.
    while (raw_.size() < at_least && !raw_ended_) {
        const std::size_t had = raw_.size();
        raw_.resize(had + raw_size_);
        QV_TRY(const std::size_t count, read_raw(raw_.data() + had, raw_size_));
        raw_.resize(had + count);
        if (count == 0) raw_ended_ = true;
    }
    return raw_.size() >= at_least;
}

// Bytes are appended to `out`, not stored in its place. `raw` is set to the raw input bytes read
// since the last call, and the result is false only at the end of the content.
Result<bool> ScanSource::read(std::string& out, std::size_t size, std::size_t& raw) {
    raw = 0;
    if (!detected_) QV_CHECK(detect());
    if (!gzip_) {
        // The first plain read may hand out only the up to two bytes the detection already took,
        // fewer than `size`.
        if (!raw_.empty()) {  // what the detection read
            const std::size_t count = std::min(size, raw_.size());
            out.append(raw_, 0, count);
            raw_.erase(0, count);
            return finish_read(raw, true);
        }
        if (raw_ended_) return finish_read(raw, false);
        const std::size_t had = out.size();
        out.resize(had + size);
        QV_TRY(const std::size_t count, read_raw(out.data() + had, size));
        out.resize(had + count);
        if (count == 0) raw_ended_ = true;
        return finish_read(raw, count > 0);
    }

    const std::size_t had = out.size();
    // The loop repeats until some output exists, because an inflate step can produce nothing, for
    // example when its input holds only a member header.
    while (out.size() == had) {
        if (!inflater_) {
            // Between members: zero bytes are padding; anything else must start a member.
            for (;;) {
                QV_TRY(const bool any, fill_raw(1));
                if (!any) return finish_read(raw, false);
                // For example, three zero bytes before the signature are erased, and the next
                // member starts at the signature.
                const std::size_t zeros = raw_.find_first_not_of('\0');
                raw_.erase(0, zeros == std::string::npos ? raw_.size() : zeros);
                if (!raw_.empty()) break;
            }
            QV_CHECK(fill_raw(kGzipMagic.size()));
            if (!std::string_view(raw_).starts_with(kGzipMagic)) {
                OwnedRef magic = created(PyBytes_FromStringAndSize(raw_.data(), static_cast<Py_ssize_t>(
                                                                                    std::min<std::size_t>(2, raw_.size()))));
                OwnedRef repr = OwnedRef::steal(PyObject_Repr(magic.get()));
                std::string text;
                if (!repr || !lenient_text(repr.get(), text)) return unexpected_failure_or_throw(unexpected_step("repr of the gzip magic"));
                QV_CHECK(gzip_failure("Not a gzipped file (" + text + ")"));
            }
            QV_CHECK(start_member());
        }
        // Input ending in the middle of a member means the stream was cut short.
        if (raw_.empty()) {
            QV_TRY(const bool any, fill_raw(1));
            if (!any) {
                QV_CHECK(gzip_failure("Compressed file ended before the end-of-stream marker was reached"));
            }
        }
        // max_length caps the output at `size` bytes. Input the inflater held back stays in
        // unconsumed_tail and is fed again on the next call.
        OwnedRef chunk = OwnedRef::steal(PyObject_CallMethod(inflater_.get(), "decompress", "y#n", raw_.data(),
                                                             static_cast<Py_ssize_t>(raw_.size()),
                                                             static_cast<Py_ssize_t>(size)));
        if (!chunk) {
            CallFailure failure = fetch_failure_or_throw().error();
            // Exceptions that ends_call_unchanged picks out pass through as they are. Any other
            // exception's text becomes the reason in the gzip ValueError.
            if (ends_call_unchanged(failure.type())) return Failed(std::move(failure));
            OwnedRef exception = failure.take_exception();
            std::string text;
            if (!lenient_text(exception.get(), text)) return unexpected_failure_or_throw(unexpected_step("str of a zlib error"));
            QV_CHECK(gzip_failure(std::move(text)));
        }
        char* bytes = nullptr;
        Py_ssize_t length = 0;
        if (PyBytes_AsStringAndSize(chunk.get(), &bytes, &length) < 0) return unexpected_failure_or_throw(unexpected_step("zlib's output"));
        out.append(bytes, static_cast<std::size_t>(length));
        // What the inflater did not take: the rest of its member (unconsumed_tail), or what follows
        // the member when it ended (unused_data).
        OwnedRef ended = created(PyObject_GetAttrString(inflater_.get(), "eof"));
        const bool member_ended = PyObject_IsTrue(ended.get()) == 1;
        OwnedRef rest = created(PyObject_GetAttrString(inflater_.get(), member_ended ? "unused_data" : "unconsumed_tail"));
        if (PyBytes_AsStringAndSize(rest.get(), &bytes, &length) < 0) return unexpected_failure_or_throw(unexpected_step("zlib's rest"));
        raw_.assign(bytes, static_cast<std::size_t>(length));
        // Dropping the inflater makes the next pass look for padding or a new member.
        if (member_ended) inflater_.reset();
    }
    return finish_read(raw, true);
}

// This reports the raw bytes counted since the previous report and moves the mark forward.
bool ScanSource::finish_read(std::size_t& raw, bool any) {
    raw = raw_total_ - raw_reported_;
    raw_reported_ = raw_total_;
    return any;
}

Status ScanSource::start_member() {
    OwnedRef zlib = OwnedRef::steal(PyImport_ImportModule("zlib"));
    if (!zlib) return unexpected_failure_or_throw(unexpected_step("import zlib"));
    // 16 + 15: a gzip header and trailer around a deflate stream with the largest window.
    inflater_ = OwnedRef::steal(PyObject_CallMethod(zlib.get(), "decompressobj", "i", 16 + 15));
    if (!inflater_) return unexpected_failure_or_throw(unexpected_step("zlib.decompressobj"));
    return {};
}

Status ScanSource::gzip_failure(std::string reason) {
    return fail(PyExc_ValueError, input_.name + ": not a valid gzip file (" + reason + ")");
}

// pread leaves the descriptor's offset alone and sets no Python exception. It returns 0 when all
// the bytes were read, -1 when the file ends before `length` bytes, or the errno of a failed read;
// these match MadeText::error.
int ScanSource::read_again(std::uint64_t offset, std::size_t length, std::string& out) const {
    out.resize(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t count = ::pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (count == 0) return -1;
        if (count < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(count);
    }
    return 0;
}

// errno is restored here because errno_failure reads the error from it.
Failed ScanSource::read_again_failure(int error) const {
    errno = error;
    return errno_failure(input_);
}
