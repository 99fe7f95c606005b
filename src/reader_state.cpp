// src/reader_state.cpp: the weight reader's state, below the grammar: refilling the buffer from
// the byte source (signals, read errors, the end of the file) and making the messages of failures
// at the reader's position.

#include "reader_state.h"

#include <cerrno>
#include <cstring>

#include "weight_messages.h"

void reader_init(ReaderState& st, ByteSource source, KeepReadingAfterSignal keep_reading) {
    st.source = source;
    st.keep_reading = keep_reading;
    std::memset(st.buffer, 0, sizeof st.buffer);
    st.p = st.end = st.buffer;
}

// A read that a signal interrupted is tried again unless keep_reading says no: then it counts as a
// read error that also marks the reader as stopped, so that whatever the grammar makes of it is
// dropped.
[[gnu::noinline]] bool reader_refill(ReaderState& st) {
    if (st.at_eof || st.read_error != 0) return false;
    for (;;) {
        ssize_t got = st.source.read(st.source.context, st.buffer, kReaderBufferSize);
        if (got > 0) {
            st.base = reader_offset(st, st.end);
            st.p = st.buffer;
            st.end = st.buffer + got;
            st.buffer[got] = 0;
            return true;
        }
        if (got == 0) {
            st.at_eof = true;
            return false;
        }
        const int error = errno;
        if (error == EINTR) {
            if (st.keep_reading()) continue;
            st.stopped_by_signal = true;
        }
        st.read_error = error;
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Failures: each sets the message and returns false
// ---------------------------------------------------------------------------------------

bool reader_fail(ReaderState& st, std::string_view message) {
    std::uint64_t column = reader_offset(st, st.p) - st.line_start;
    st.message.assign(message);
    st.message += " at line ";
    st.message += std::to_string(st.line);
    st.message += " column ";
    st.message += std::to_string(column);
    return false;
}

bool reader_fail_at_byte(ReaderState& st, std::string_view message) {
    if (st.p != st.end) reader_take(st);
    return reader_fail(st, message);
}

bool reader_fail_eof(ReaderState& st, std::string_view message) {
    if (st.read_error != 0) return reader_fail(st, os_error_text(st.read_error));
    return reader_fail(st, message);
}

