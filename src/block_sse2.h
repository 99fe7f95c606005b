// src/block_sse2.h: the block of the SSE2 kernels, sixteen bytes in one register, in the vocabulary
// of block_word.h. x86 only (SSE2 is part of x86-64's base instruction set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "target_arch.h"

static_assert(QUORVEL_X86, "block_sse2.h is included only under its architecture guard");

struct Sse2Block {
    static constexpr std::size_t kBytes = 16;
    using Bytes = __m128i;
    // Each byte all ones when in the set; high8 sets only the high bit.
    using Lanes = __m128i;
    using Mask = std::uint32_t;
    static constexpr unsigned kMaskBitsPerByte = 1;

    [[gnu::always_inline]] static Bytes load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
    [[gnu::always_inline]] static Lanes equal8(Bytes b, std::uint8_t v) {
        return _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(v)));
    }
    [[gnu::always_inline]] static Lanes equal16(Bytes b, std::uint16_t v) {
        return _mm_cmpeq_epi16(b, _mm_set1_epi16(static_cast<short>(v)));
    }
    // Unsigned: a byte is below `bound` when the smaller of it and bound - 1 is itself.
    [[gnu::always_inline]] static Lanes below8(Bytes b, std::uint8_t bound) {
        return _mm_cmpeq_epi8(_mm_min_epu8(b, _mm_set1_epi8(static_cast<char>(bound - 1))), b);
    }
    [[gnu::always_inline]] static Lanes high8(Bytes b) { return b; }
    [[gnu::always_inline]] static Lanes both(Lanes x, Lanes y) { return _mm_and_si128(x, y); }
    [[gnu::always_inline]] static Lanes either(Lanes x, Lanes y) { return _mm_or_si128(x, y); }
    [[gnu::always_inline]] static unsigned bits(Lanes x) { return static_cast<unsigned>(_mm_movemask_epi8(x)); }
    [[gnu::always_inline]] static Mask mask(Lanes x) { return static_cast<Mask>(_mm_movemask_epi8(x)); }
};
