// src/block_avx2.h: the block of the AVX2 kernels, thirty-two bytes in one register, in the
// vocabulary of block_word.h. x86 only, and only where the CPU has AVX2 (kernel_family.cpp asks).
//
// Its functions are compiled for AVX2 but not forced inline: a kernel over this block is written
// once for every block, in functions without AVX2 of their own that are forced inline (see
// block_word.h), and these functions are inlined once the kernel is, into its family's entry
// point, which is compiled for AVX2. Until then its registers are passed in a struct (Register).
#pragma once

#include <cstddef>
#include <cstdint>

#include "target_arch.h"

static_assert(QUORVEL_X86, "block_avx2.h is included only under its architecture guard");

struct Avx2Block {
    static constexpr std::size_t kBytes = 32;
    // A register in a struct: a kernel over the block passes it between its own functions, which
    // are compiled without AVX, and a struct of 32 bytes is passed the same way with AVX or without,
    // where a vector register is not (they are all inlined in the end).
    struct Register {
        __m256i v;
    };
    using Bytes = Register;
    // Each byte all ones when in the set; high8 sets only the high bit.
    using Lanes = Register;
    using Mask = std::uint32_t;
    static constexpr unsigned kMaskBitsPerByte = 1;

    [[gnu::target("avx2")]] static Bytes load(const void* p) {
        return {_mm256_loadu_si256(static_cast<const __m256i*>(p))};
    }
    [[gnu::target("avx2")]] static Lanes equal8(Bytes b, std::uint8_t v) {
        return {_mm256_cmpeq_epi8(b.v, _mm256_set1_epi8(static_cast<char>(v)))};
    }
    [[gnu::target("avx2")]] static Lanes equal16(Bytes b, std::uint16_t v) {
        return {_mm256_cmpeq_epi16(b.v, _mm256_set1_epi16(static_cast<short>(v)))};
    }
    [[gnu::target("avx2")]] static Lanes below8(Bytes b, std::uint8_t bound) {
        return {_mm256_cmpeq_epi8(_mm256_min_epu8(b.v, _mm256_set1_epi8(static_cast<char>(bound - 1))), b.v)};
    }
    [[gnu::target("avx2")]] static Lanes high8(Bytes b) { return b; }
    [[gnu::target("avx2")]] static Lanes both(Lanes x, Lanes y) { return {_mm256_and_si256(x.v, y.v)}; }
    [[gnu::target("avx2")]] static Lanes either(Lanes x, Lanes y) { return {_mm256_or_si256(x.v, y.v)}; }
    [[gnu::target("avx2")]] static unsigned bits(Lanes x) { return static_cast<unsigned>(_mm256_movemask_epi8(x.v)); }
    [[gnu::target("avx2")]] static Mask mask(Lanes x) { return static_cast<Mask>(_mm256_movemask_epi8(x.v)); }
};
