// src/utf8_avx2.h: the strict UTF-8 check of a short run of bytes in one AVX2 register, for the
// weight reader's vector path; it accepts exactly what utf8_valid (utf8.h) accepts. x86 only.
//
// The method is the one of J. Keiser and D. Lemire, "Validating UTF-8 In Less Than One Instruction
// Per Byte" (Software: Practice and Experience 51(5), 2021), written here in our own terms: almost
// every way in which UTF-8 goes wrong shows in a pair of neighbouring bytes, and each such way is
// a box in the space of (high nibble of the first byte, low nibble of the first byte, high nibble
// of the second byte). With one bit per box, three 16-entry lookups (one per nibble) ANDed
// together leave standing exactly the bits of the boxes that a pair lies in. The one kind of pair
// that is not wrong by itself, a continuation byte after a continuation byte, is right exactly
// where the byte two places back starts a sequence of three or four bytes, or the byte three
// places back one of four; its bit is compared with that.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

namespace utf8_pair_check {

// A set of nibbles, one bit per nibble value.
using Nibbles = std::uint16_t;

constexpr Nibbles nibbles(unsigned from, unsigned to) {
    Nibbles set = 0;
    for (unsigned n = from; n <= to; ++n) set = static_cast<Nibbles>(set | (1u << n));
    return set;
}

constexpr Nibbles kAnyNibble = nibbles(0x0, 0xF);
constexpr Nibbles kAsciiHigh = nibbles(0x0, 0x7);         // 00..7F
constexpr Nibbles kContinuationHigh = nibbles(0x8, 0xB);  // 80..BF
constexpr Nibbles kLeadHigh = nibbles(0xC, 0xF);          // C0..FF

// The pairs (first, second) whose first byte has its high nibble in `first_high` and its low
// nibble in `first_low`, and whose second byte has its high nibble in `second_high`.
struct PairBox {
    Nibbles first_high;
    Nibbles first_low;
    Nibbles second_high;
};

// The boxes, bit i of a lookup standing for kBoxes[i]. Together they hold every pair that cannot
// occur in valid UTF-8, and the pairs of two continuation bytes (kContinuationPairBit).
constexpr std::array<PairBox, 8> kBoxes = {{
    // A byte of C0..FF (a lead byte, or one that can lead nothing), then no continuation byte.
    {kLeadHigh, kAnyNibble, static_cast<Nibbles>(kAsciiHigh | kLeadHigh)},
    // An ASCII byte, then a continuation byte.
    {kAsciiHigh, kAnyNibble, kContinuationHigh},
    // C0 or C1 (a two-byte form of a character below U+0080), then a continuation byte.
    {nibbles(0xC, 0xC), nibbles(0x0, 0x1), kContinuationHigh},
    // E0 then 80..9F: a three-byte form of a character below U+0800.
    {nibbles(0xE, 0xE), nibbles(0x0, 0x0), nibbles(0x8, 0x9)},
    // ED then A0..BF: a surrogate, U+D800..U+DFFF.
    {nibbles(0xE, 0xE), nibbles(0xD, 0xD), nibbles(0xA, 0xB)},
    // F0 then 80..8F (a four-byte form of a character below U+10000), or F5..FF then 80..8F (above
    // U+10FFFF, or no lead byte at all): one box, since both need F_ and 8_.
    {nibbles(0xF, 0xF), static_cast<Nibbles>(nibbles(0x0, 0x0) | nibbles(0x5, 0xF)), nibbles(0x8, 0x8)},
    // F4..FF then 90..BF: above U+10FFFF, or no lead byte at all.
    {nibbles(0xF, 0xF), nibbles(0x4, 0xF), nibbles(0x9, 0xB)},
    // A continuation byte after a continuation byte: see kContinuationPairBit.
    {kContinuationHigh, kAnyNibble, kContinuationHigh},
}};

// The bit of the pairs of continuation bytes: the high bit, so that "the byte two or three places
// back starts a long sequence" can be given in the same bit by a comparison's mask.
constexpr std::uint8_t kContinuationPairBit = 0x80;
static_assert(kBoxes.size() == 8 && kBoxes[7].first_high == kContinuationHigh);

// The lookup of one nibble: entry n holds the bits of the boxes whose set for that nibble has n.
constexpr std::array<std::uint8_t, 16> lookup(Nibbles PairBox::* which) {
    std::array<std::uint8_t, 16> table{};
    for (unsigned n = 0; n < 16; ++n) {
        for (std::size_t bit = 0; bit < kBoxes.size(); ++bit) {
            if ((kBoxes[bit].*which >> n) & 1u) table[n] = static_cast<std::uint8_t>(table[n] | (1u << bit));
        }
    }
    return table;
}

alignas(16) inline constexpr std::array<std::uint8_t, 16> kByFirstHigh = lookup(&PairBox::first_high);
alignas(16) inline constexpr std::array<std::uint8_t, 16> kByFirstLow = lookup(&PairBox::first_low);
alignas(16) inline constexpr std::array<std::uint8_t, 16> kBySecondHigh = lookup(&PairBox::second_high);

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
