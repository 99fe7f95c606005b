// src/utf8_pair_boxes.h: the lookups of the one-register UTF-8 checks (utf8_avx2.h, utf8_neon.h),
// the same for every instruction set.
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

}  // namespace utf8_pair_check
