// src/reader_state.h: what the parts of the weight reader share, below all of them: the buffered
// bytes and their positions, the steps that take bytes and refill the buffer, and the failures
// that make the reader's messages (reader_state.cpp). The grammar (weight_reader.cpp), its numbers
// (reader_numbers.cpp) and the vector path (reader_vector_path.cpp) work on one ReaderState.
//
// How bytes are taken. The parser works on a pointer `p` into the buffer; `end` marks the end of
// the bytes read, and `*end` is always a NUL sentinel. Every byte class that the hot loops stop at
// (whitespace ends, string specials, non-digits) includes NUL, so the loops test no bound at all
// (the key and digit scans read a word or a vector per step, with spare room after the buffer for
// the last one); only when a loop stops at `end` does it refill, out of line. A byte the parser
// has looked at is simply the byte at `p`.
//
// How positions are kept. A position is the count of bytes taken so far (a looked-at byte counts,
// end of file does not), split into a line and a column. Instead of counting per byte, the reader
// keeps the line number and the file offset where the current line starts; the column is computed
// from the offset when a message is made. Line feeds are only ever passed over by the whitespace
// loops, which count them, and by the byte-at-a-time `reader_take`, which counts them too: inside
// strings and numbers a line feed always stops the fast loops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "byte_source.h"

inline constexpr std::size_t kReaderBufferSize = 8192;
// Readable bytes after the sentinel: room for a vector-sized load that starts at it.
inline constexpr std::size_t kReaderSpareRoom = 64;

struct ReaderState {
    ByteSource source;
    KeepReadingAfterSignal keep_reading;
    const unsigned char* p;        // the next byte to take, or the byte looked at
    const unsigned char* end;      // end of the bytes in the buffer; *end == 0
    std::uint64_t base = 0;        // file offset of buffer[0]
    std::uint64_t line = 1;
    std::uint64_t line_start = 0;  // file offset of the first byte of the current line
    int read_error = 0;            // errno of a failed read: reading stops for good
    bool stopped_by_signal = false;  // EINTR, and keep_reading said no: read_error is EINTR
    bool at_eof = false;
    std::string message;           // the reader message, once one is made
    std::string scratch;           // the decoded bytes of a string read the slow way
    // How many raw runs of keys the vector path has read since it last looked, and how many of
    // them were not ASCII; and whether it checks every short run for UTF-8, which pays when the
    // keys are ASCII or not at random (see reader_vector_path.cpp).
    std::uint32_t key_runs = 0;
    std::uint32_t non_ascii_key_runs = 0;
    bool check_every_key_run = false;
    // The bytes read, the sentinel, and the spare room.
    unsigned char buffer[kReaderBufferSize + kReaderSpareRoom];
};

inline std::uint64_t reader_offset(const ReaderState& st, const unsigned char* at) {
    return st.base + static_cast<std::uint64_t>(at - st.buffer);
}

/// Makes `st` ready to read from `source`: an empty buffer, at line 1 of offset 0.
void reader_init(ReaderState& st, ByteSource source, KeepReadingAfterSignal keep_reading);

/// Called when every byte of the buffer has been taken: reads the next chunk. False at end of file
/// and after a read error (kept in `read_error`); the position does not move then.
bool reader_refill(ReaderState& st);

/// The byte at `p` without taking it, or -1 at end of file or after a read error.
inline int reader_peek(ReaderState& st) {
    if (st.p == st.end && !reader_refill(st)) return -1;
    return *st.p;
}

/// Takes one byte, keeping the line count, or gives -1 at end of file or after a read error.
inline int reader_take(ReaderState& st) {
    if (st.p == st.end && !reader_refill(st)) return -1;
    int c = *st.p++;
    if (c == '\n') {
        ++st.line;
        st.line_start = reader_offset(st, st.p);
    }
    return c;
}

// Failures: each sets the message and returns false.

/// The failure at the position of `p`: `message` followed by its line and column.
[[gnu::cold]] bool reader_fail(ReaderState& st, std::string_view message);

/// The failure at the byte that has just been looked at: it counts for the position.
[[gnu::cold]] bool reader_fail_at_byte(ReaderState& st, std::string_view message);

/// The failure when no byte came: a read error, if that was the reason, else `message`.
[[gnu::cold]] bool reader_fail_eof(ReaderState& st, std::string_view message);
