// src/utf8_neon.h: the strict UTF-8 check of a short run of bytes in one NEON register, for the
// weight reader's aarch64 path; it accepts exactly what utf8_valid (utf8.h) accepts. aarch64 only.
// The method and its lookups are those of the AVX2 check (utf8_pair_boxes.h), on sixteen bytes.
#pragma once

#include "target_arch.h"

#include <array>
#include <cstddef>
#include <cstdint>

static_assert(QUORVEL_AARCH64, "utf8_neon.h is included only under its architecture guard");

#include "utf8_pair_boxes.h"

/// Whether the `size` bytes at `text` are valid UTF-8, for a size below 16, checked in one NEON
/// register (16 bytes are readable at `text`). The bytes from `size` on are taken as zeros, and the
/// byte before `text` as ASCII, as in utf8_valid_short_avx2.
inline bool utf8_valid_short_neon(const unsigned char* text, std::size_t size) {
    using namespace utf8_pair_check;
    static constexpr std::array<std::uint8_t, 16> kPlaces = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const uint8x16_t inside = vcltq_u8(vld1q_u8(kPlaces.data()), vdupq_n_u8(static_cast<std::uint8_t>(size)));
    const uint8x16_t bytes = vandq_u8(vld1q_u8(text), inside);
    // For each byte, the byte k places before it, zeros coming in at the bottom.
    const uint8x16_t zeros = vdupq_n_u8(0);
    const uint8x16_t before1 = vextq_u8(zeros, bytes, 15);
    const uint8x16_t before2 = vextq_u8(zeros, bytes, 14);
    const uint8x16_t before3 = vextq_u8(zeros, bytes, 13);

    const uint8x16_t boxes =
        vandq_u8(vandq_u8(vqtbl1q_u8(vld1q_u8(kByFirstHigh.data()), vshrq_n_u8(before1, 4)),
                          vqtbl1q_u8(vld1q_u8(kByFirstLow.data()), vandq_u8(before1, vdupq_n_u8(0x0F)))),
                 vqtbl1q_u8(vld1q_u8(kBySecondHigh.data()), vshrq_n_u8(bytes, 4)));

    // Where a continuation byte must follow a continuation byte: two places after E0..FF, or three
    // after F0..FF.
    const uint8x16_t long_sequence = vorrq_u8(vcgeq_u8(before2, vdupq_n_u8(0xE0)), vcgeq_u8(before3, vdupq_n_u8(0xF0)));
    const uint8x16_t expected = vandq_u8(long_sequence, vdupq_n_u8(kContinuationPairBit));
    return vmaxvq_u8(veorq_u8(boxes, expected)) == 0;
}
