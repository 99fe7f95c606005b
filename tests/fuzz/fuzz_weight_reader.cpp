// tests/fuzz/fuzz_weight_reader.cpp: a libFuzzer target for the weight file reader (`make fuzz`).
//
// Each input is read as a weight file several times, its bytes handed over in chunks of different
// sizes, with reads interrupted by signals in between. The oracle: every reading gives the same
// result, weights bit for bit in the same order or the same message, whatever the chunking; a
// signal that the caller lets pass changes nothing, and one that the caller stops at ends the
// reading without a result exactly when the reading had not finished before it. A successful
// reading also gives distinct Unicode scalar values. The sanitizers watch memory and undefined
// behaviour meanwhile.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <vector>

#include "kernel_family.h"
#include "kernel_family_seam.h"
#include "weight_reader.h"

namespace {

using Reading = std::expected<std::vector<FirstCharacterWeight>, ReadFailure>;

// The input as a byte source: chunk i has the size sizes[i % count] (cut to what is asked and what
// is left). A read that fails with EINTR comes before every read, or before the read numbered
// `interrupt_before` (from 0) only. `reads` counts the reads that gave bytes or the end.
struct ChunkedInput {
    const std::uint8_t* data;
    std::size_t size;
    std::vector<std::size_t> sizes;
    bool interrupt_every_read = false;
    std::size_t interrupt_before = SIZE_MAX;
    std::size_t at = 0;
    std::size_t reads = 0;
    bool interrupted_last = false;
};

ssize_t chunked_read(void* context, unsigned char* buffer, std::size_t size) {
    auto& input = *static_cast<ChunkedInput*>(context);
    const bool interrupt = input.interrupt_every_read || input.reads == input.interrupt_before;
    if (interrupt && !input.interrupted_last) {
        input.interrupted_last = true;
        errno = EINTR;
        return -1;
    }
    input.interrupted_last = false;
    std::size_t chunk = input.sizes[input.reads % input.sizes.size()];
    ++input.reads;
    if (chunk > size) chunk = size;
    if (chunk > input.size - input.at) chunk = input.size - input.at;
    std::memcpy(buffer, input.data + input.at, chunk);
    input.at += chunk;
    return static_cast<ssize_t>(chunk);
}

bool keep_reading() { return true; }
bool stop_reading() { return false; }

// The reading taking the usual entries `way` (with the vector path of the process's kernel family).
Reading read_chunked(ChunkedInput& input, KeepReadingAfterSignal keep, ReaderWay way = ReaderWay::vector_path) {
    return read_weights(ByteSource{chunked_read, &input}, keep, way);
}

[[noreturn]] void oracle_failed(const char* what) {
    std::fprintf(stderr, "oracle: %s\n", what);
    std::abort();
}

bool same_reading(const Reading& a, const Reading& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return a.error().message == b.error().message && a.error().stopped_by_signal == b.error().stopped_by_signal;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i) {
        if ((*a)[i].character != (*b)[i].character) return false;
        if (std::memcmp(&(*a)[i].weight, &(*b)[i].weight, sizeof(double)) != 0) return false;  // -0.0 too
    }
    return true;
}

void check_characters(const Reading& reading) {
    if (!reading) {
        if (reading.error().message.empty() || reading.error().stopped_by_signal) oracle_failed("no message");
        return;
    }
    std::set<char32_t> seen;
    for (const FirstCharacterWeight& entry : *reading) {
        if (entry.character > 0x10FFFF || (entry.character >= 0xD800 && entry.character <= 0xDFFF)) {
            oracle_failed("a first character that is not a Unicode scalar value");
        }
        if (!seen.insert(entry.character).second) oracle_failed("a first character given twice");
    }
}

// FNV-1a: the seed of the chunk sizes that depend on the input.
std::uint64_t input_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ULL;
    return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ChunkedInput whole{data, size, {8192}};
    const Reading expected = read_chunked(whole, stop_reading);
    check_characters(expected);
    const std::size_t whole_reads = whole.reads;

    // Every way of taking the usual entries gives what the byte-at-a-time reader gives.
    {
        ChunkedInput input{data, size, {8192}};
        if (!same_reading(read_chunked(input, stop_reading, ReaderWay::exact), expected)) oracle_failed("the paths disagree");
    }
    for (const KernelFamily family : kernel_families()) {
        kernel_family_choose(family);
        ChunkedInput input{data, size, {8192}};
        const bool same = same_reading(read_chunked(input, stop_reading), expected);
        kernel_family_choose(kernel_families().back());
        if (!same) oracle_failed("the paths disagree");
    }

    // Chunk sizes from the input itself: mostly small, sometimes whole buffers.
    std::uint64_t hash = input_hash(data, size);
    std::vector<std::size_t> varied;
    for (int i = 0; i < 16; ++i) {
        hash = hash * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::size_t roll = static_cast<std::size_t>(hash >> 33);
        varied.push_back(roll % 4 == 0 ? 8192 - roll % 64 : 1 + roll % 17);
    }
    for (const std::vector<std::size_t>& sizes : {std::vector<std::size_t>{1}, {2, 3}, {7, 1, 8192}, {4095, 13}, varied}) {
        ChunkedInput input{data, size, sizes};
        if (!same_reading(read_chunked(input, stop_reading), expected)) oracle_failed("the chunking changed the result");
        ChunkedInput exact{data, size, sizes};
        if (!same_reading(read_chunked(exact, stop_reading, ReaderWay::exact), expected)) {
            oracle_failed("the chunking changed the exact reader's result");
        }
    }

    // Interrupted reads that the caller lets pass change nothing.
    ChunkedInput interrupted{data, size, varied};
    interrupted.interrupt_every_read = true;
    if (!same_reading(read_chunked(interrupted, keep_reading), expected)) oracle_failed("a passed signal changed the result");

    // A signal that the caller stops at, before read k of the whole-buffer reading: the reading ends
    // without a result if it needed that read, and is unchanged if it had finished before it.
    ChunkedInput stopped{data, size, {8192}};
    stopped.interrupt_before = static_cast<std::size_t>(hash >> 40) % (whole_reads + 1);
    const Reading reading = read_chunked(stopped, stop_reading);
    if (stopped.interrupt_before < whole_reads) {
        if (reading || !reading.error().stopped_by_signal) oracle_failed("a stop was not kept");
    } else if (!same_reading(reading, expected)) {
        oracle_failed("a signal that never came changed the result");
    }
    return 0;
}
