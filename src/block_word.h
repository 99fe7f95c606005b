// src/block_word.h: the portable block of the vector kernels, one 64-bit word of eight bytes,
// tested with the word-at-a-time tricks of swar.h. Every build has it and runs it; its kernels are
// the reference that the others are tested against. The vocabulary of a block, which every
// architecture's block (block_sse2.h, block_avx2.h, block_neon.h) gives in the same names:
//
//   kBytes                the bytes of a block: the kernels read whole blocks;
//   Bytes                 a block as loaded; load(p) loads the kBytes bytes at p (any alignment);
//   Lanes                 a set of the block's bytes (or two-byte units): equal8(b, v) its bytes
//                         equal to v, equal16(b, v) its two-byte units equal to v (a unit stands
//                         in the set by at least its first byte), below8(b, bound) its bytes below
//                         `bound` (at most 0x80), high8(b) its bytes of 0x80 and above; both(x, y)
//                         and either(x, y) the intersection and the union;
//   bits(x)               the set as one bit per byte, byte i at bit i: for walking it;
//   Mask, mask(x)         the set in the cheapest form that tells whether it is empty and where its
//                         first member is: kMaskBitsPerByte bits per byte, the lowest for byte 0.
//
// A kernel is written once, as templates over the block that are forced inline into one entry
// point per family; the entry point of a family whose instructions the CPU may lack (AVX2) is
// compiled for them, and only there are that block's functions inlined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "swar.h"

struct WordBlock {
    static constexpr std::size_t kBytes = 8;
    using Bytes = std::uint64_t;
    // The high bit of each byte in the set.
    using Lanes = std::uint64_t;
    using Mask = std::uint64_t;
    static constexpr unsigned kMaskBitsPerByte = 8;

    [[gnu::always_inline]] static Bytes load(const void* p) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        return word;
    }
    [[gnu::always_inline]] static Lanes equal8(Bytes b, std::uint8_t v) { return swar_zero_bytes(b ^ swar_repeat(v)); }
    // A unit's mark moves from the high bit of its second byte to that of its first.
    [[gnu::always_inline]] static Lanes equal16(Bytes b, std::uint16_t v) {
        return swar_zero_units16(b ^ (kEveryUnit16 * v)) >> 8;
    }
    [[gnu::always_inline]] static Lanes below8(Bytes b, std::uint8_t bound) { return swar_bytes_below(b, bound); }
    [[gnu::always_inline]] static Lanes high8(Bytes b) { return b & kHighBits; }
    [[gnu::always_inline]] static Lanes both(Lanes x, Lanes y) { return x & y; }
    [[gnu::always_inline]] static Lanes either(Lanes x, Lanes y) { return x | y; }
    [[gnu::always_inline]] static unsigned bits(Lanes x) { return swar_gather_byte_marks(x); }
    [[gnu::always_inline]] static Mask mask(Lanes x) { return x; }
};
