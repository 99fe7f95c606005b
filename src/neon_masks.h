// src/neon_masks.h: bit masks of an Advanced SIMD (NEON) comparison result, for the aarch64 forms
// of the vector scans. NEON has no instruction that gathers one bit per byte lane, as x86's
// movemask does; these helpers give the two masks the scans need.
#pragma once

#if defined(__ARM_NEON)
#include "target_arch.h"

#include <cstdint>

static_assert(QUORVEL_AARCH64, "neon_masks.h is included only under its architecture guard");

/// Four bits per byte lane of `lanes` (each lane all ones or all zeros), lane i at bits 4i..4i+3.
/// One narrowing shift moves the high half of each lane's byte next to the low half of the next
/// one's: the technique of D. Kutenin, "Porting x86 vector bitmask optimizations to Arm NEON" (2022).
[[gnu::always_inline]] inline std::uint64_t neon_nibble_mask(uint8x16_t lanes) {
    return vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(lanes), 4)), 0);
}

/// One bit per byte lane of `lanes` (each lane all ones or all zeros), lane i at bit i: the lanes
/// keep their own bit of a byte, and three pairwise additions sum each half into one byte.
[[gnu::always_inline]] inline unsigned neon_byte_mask(uint8x16_t lanes) {
    static constexpr std::uint8_t kLaneBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t bits = vandq_u8(lanes, vld1q_u8(kLaneBits));
    bits = vpaddq_u8(bits, bits);
    bits = vpaddq_u8(bits, bits);
    bits = vpaddq_u8(bits, bits);
    return vgetq_lane_u16(vreinterpretq_u16_u8(bits), 0);
}
#endif
