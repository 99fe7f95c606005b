// src/byte_source.h: where the weight reader takes its bytes from, and what it asks when a signal
// interrupts a read: what a caller hands the reader, below every part of the reader.
#pragma once

#include <sys/types.h>

#include <cstddef>

/// Asked when a signal interrupts a read (EINTR): true to read again, false to stop reading.
using KeepReadingAfterSignal = bool (*)();

/// Where the reader takes the bytes of a document: `read` works as POSIX `read` does on a
/// descriptor, filling at most `size` bytes of `buffer` and giving their count, 0 at the end, or -1
/// with errno set. The reader asks for the next chunk only when it has taken every byte of the last.
struct ByteSource {
    ssize_t (*read)(void* context, unsigned char* buffer, std::size_t size);
    void* context;
};
