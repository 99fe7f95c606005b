// src/utf8_avx2.h: the strict UTF-8 check of a short run of bytes in one AVX2 register, for the
// weight reader's vector path; it accepts exactly what utf8_valid (utf8.h) accepts. x86 only. The
// method and its lookups are in utf8_pair_boxes.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "target_arch.h"

#include "utf8_pair_boxes.h"

static_assert(QUORVEL_X86, "utf8_avx2.h is included only under its architecture guard");

namespace utf8_pair_check {

// The table in both 128-bit lanes: the byte shuffle looks up within each lane.
[[gnu::target("avx2")]] inline __m256i lanes_of(const std::array<std::uint8_t, 16>& table) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// The bytes of `bytes` moved k places up (k from 1 to 15), zeros coming in at the bottom: for each
// byte, the byte k places before it. The shift within lanes takes the bytes of the low lane that
// cross into the high one from a copy whose high lane holds the low one.
template <int kPlaces>
[[gnu::target("avx2")]] inline __m256i bytes_before(__m256i bytes, __m256i low_lane_raised) {
    return _mm256_alignr_epi8(bytes, low_lane_raised, 16 - kPlaces);
}

// 0xFF where the byte is at least `floor`, 0 elsewhere (unsigned).
[[gnu::target("avx2")]] inline __m256i at_least(__m256i bytes, std::uint8_t floor) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(bytes, _mm256_set1_epi8(static_cast<char>(floor))), bytes);
}

}  // namespace utf8_pair_check

/// Whether the `size` bytes at `text` are valid UTF-8, for a size below 32, checked in one AVX2
/// register (32 bytes are readable at `text`). The bytes from `size` on are taken as zeros, so that
/// a character cut short at the end is wrong as it would be before an ASCII byte; the byte before
/// `text` counts as ASCII, which it is wherever a key's raw run starts (after a quote or an escape).
[[gnu::target("avx2")]] inline bool utf8_valid_short_avx2(const unsigned char* text, std::size_t size) {
    using namespace utf8_pair_check;
    alignas(32) static constexpr std::array<std::int8_t, 32> kPlaces = [] {
        std::array<std::int8_t, 32> places{};
        for (std::size_t i = 0; i < places.size(); ++i) places[i] = static_cast<std::int8_t>(i);
        return places;
    }();
    const __m256i inside = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(size)),
                                             _mm256_load_si256(reinterpret_cast<const __m256i*>(kPlaces.data())));
    const __m256i bytes = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)), inside);
    const __m256i raised = _mm256_permute2x128_si256(bytes, bytes, 0x08);  // (zeros, low lane)
    const __m256i before1 = bytes_before<1>(bytes, raised);
    const __m256i before2 = bytes_before<2>(bytes, raised);
    const __m256i before3 = bytes_before<3>(bytes, raised);

    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i first_high = _mm256_and_si256(_mm256_srli_epi16(before1, 4), low_nibble);
    const __m256i first_low = _mm256_and_si256(before1, low_nibble);
    const __m256i second_high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), low_nibble);
    const __m256i boxes = _mm256_and_si256(
        _mm256_and_si256(_mm256_shuffle_epi8(lanes_of(kByFirstHigh), first_high),
                         _mm256_shuffle_epi8(lanes_of(kByFirstLow), first_low)),
        _mm256_shuffle_epi8(lanes_of(kBySecondHigh), second_high));

    // Where a continuation byte must follow a continuation byte: two places after E0..FF, or three
    // after F0..FF.
    const __m256i long_sequence = _mm256_or_si256(at_least(before2, 0xE0), at_least(before3, 0xF0));
    const __m256i expected = _mm256_and_si256(long_sequence, _mm256_set1_epi8(static_cast<char>(kContinuationPairBit)));
    const __m256i wrong = _mm256_xor_si256(boxes, expected);
    return _mm256_testz_si256(wrong, wrong) != 0;
}
