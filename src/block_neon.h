// src/block_neon.h: the block of the NEON (Advanced SIMD) kernels, sixteen bytes in one register,
// in the vocabulary of block_word.h. aarch64 only (NEON is part of its base instruction set).
//
// NEON has no instruction that gathers one bit per byte lane, as x86's movemask does. The cheap
// mask is four bits per lane, made by one narrowing shift that moves the high half of each lane's
// byte next to the low half of the next one's: the technique of D. Kutenin, "Porting x86 vector
// bitmask optimizations to Arm NEON" (2022). The one-bit form keeps each lane's own bit of a byte
// and sums each half into one byte by three pairwise additions; most blocks of a scan are empty,
// so it is made only when the four-bit mask is not zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "target_arch.h"

static_assert(QUORVEL_AARCH64, "block_neon.h is included only under its architecture guard");

struct NeonBlock {
    static constexpr std::size_t kBytes = 16;
    using Bytes = uint8x16_t;
    // Each byte all ones when in the set.
    using Lanes = uint8x16_t;
    using Mask = std::uint64_t;
    static constexpr unsigned kMaskBitsPerByte = 4;

    [[gnu::always_inline]] static Bytes load(const void* p) { return vld1q_u8(static_cast<const std::uint8_t*>(p)); }
    [[gnu::always_inline]] static Lanes equal8(Bytes b, std::uint8_t v) { return vceqq_u8(b, vdupq_n_u8(v)); }
    [[gnu::always_inline]] static Lanes equal16(Bytes b, std::uint16_t v) {
        return vreinterpretq_u8_u16(vceqq_u16(vreinterpretq_u16_u8(b), vdupq_n_u16(v)));
    }
    [[gnu::always_inline]] static Lanes below8(Bytes b, std::uint8_t bound) { return vcltq_u8(b, vdupq_n_u8(bound)); }
    [[gnu::always_inline]] static Lanes high8(Bytes b) { return vcgeq_u8(b, vdupq_n_u8(0x80)); }
    [[gnu::always_inline]] static Lanes both(Lanes x, Lanes y) { return vandq_u8(x, y); }
    [[gnu::always_inline]] static Lanes either(Lanes x, Lanes y) { return vorrq_u8(x, y); }
    [[gnu::always_inline]] static Mask mask(Lanes x) {
        return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(x), 4)), 0);
    }
    [[gnu::always_inline]] static unsigned bits(Lanes x) {
        if (mask(x) == 0) return 0;
        static constexpr std::uint8_t kLaneBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        uint8x16_t lane_bits = vandq_u8(x, vld1q_u8(kLaneBits));
        lane_bits = vpaddq_u8(lane_bits, lane_bits);
        lane_bits = vpaddq_u8(lane_bits, lane_bits);
        lane_bits = vpaddq_u8(lane_bits, lane_bits);
        return vgetq_lane_u16(vreinterpretq_u16_u8(lane_bits), 0);
    }
};
