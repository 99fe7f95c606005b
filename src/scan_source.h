// src/scan_source.h: one input of the scanner as a stream of bytes: a file, standard input or a
// bytes object, its content unpacked when it starts as gzip's does (through the interpreter's zlib,
// which lets other threads run while it inflates); a regular file's bytes can be read again later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure.h"
#include "scan_input.h"

/// An open input (the interpreter lock held for every call).
class ScanSource {
public:
    ScanSource(const ScanInput& input, std::size_t read_size) : input_(input), raw_size_(read_size) {}
    ScanSource(const ScanSource&) = delete;
    ScanSource& operator=(const ScanSource&) = delete;
    ~ScanSource();

    /// Opens the input: OSError (with the file's name) when it cannot be. Reads nothing yet.
    Status open();

    /// Appends up to `size` (at least 1) bytes of the input's content to `out`; false at its end.
    /// `raw` is set to the bytes read from the file (before unpacking) meanwhile. OSError for a
    /// failed read, ValueError "NAME: not a valid gzip file (...)" for a bad gzip stream, and the
    /// exception of a signal handler run while a read waited.
    Result<bool> read(std::string& out, std::size_t size, std::size_t& raw);

    /// Whether the content can be read again with `read_again`: a regular file, not gzip (known once
    /// `read` was called).
    bool rereadable() const noexcept { return regular_ && !gzip_; }

    /// Reads content[offset, offset + length) again into `out` (replacing it), on any thread, without
    /// the interpreter lock: 0, -1 when the file no longer holds that many bytes there (it changed),
    /// or the errno of a failed read (for read_again_failure).
    int read_again(std::uint64_t offset, std::size_t length, std::string& out) const;

    /// The OSError of a failed read_again.
    Failed read_again_failure(int error) const;

private:
    Result<std::size_t> read_raw(char* into, std::size_t size);
    Result<bool> fill_raw(std::size_t at_least);
    Status gzip_failure(std::string reason);
    Status detect();
    Status start_member();
    bool finish_read(std::size_t& raw, bool any);

    const ScanInput& input_;
    int fd_ = -1;
    bool owns_fd_ = false;
    bool regular_ = false;
    bool detected_ = false;         // the first bytes were read and gzip told
    bool gzip_ = false;
    bool raw_ended_ = false;
    std::size_t data_at_ = 0;       // Kind::bytes: how much of the data was taken
    std::size_t raw_size_;          // raw bytes asked for at a time
    std::string raw_;               // raw bytes read and not handed on yet
    OwnedRef inflater_;             // zlib.decompressobj of the gzip member in hand
    std::uint64_t raw_total_ = 0;     // raw bytes read from the input
    std::uint64_t raw_reported_ = 0;  // of which `read` reported
};
