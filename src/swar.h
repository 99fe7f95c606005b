// src/swar.h: word-at-a-time tests of texts, every one of them: the bytes (or two-byte units) of a
// 64-bit word tested all at once for being zero, below a bound, a string stop or a digit, their
// marks gathered into one bit each or counted up to the first, and the ASCII letters of a word
// lowered. The portable block of the kernels (block_word.h), lowering and the readers of weight
// files and JSON use these and write no other. Also the byte order that all of them assume.
#pragma once

#include <bit>
#include <cstdint>

// A word is loaded from memory with memcpy and its first byte in memory order is taken from its
// lowest bits: every test here, and every caller that counts bytes from the low end of a mark,
// needs a little-endian target.
static_assert(std::endian::native == std::endian::little, "the word-at-a-time text scans need a little-endian target");

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kEveryUnit16 = 0x0001000100010001ULL;
/// The high bit of every byte: where the tests put their marks, and the bits of non-ASCII bytes.
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

/// `byte` in every byte of a word.
constexpr std::uint64_t swar_repeat(std::uint8_t byte) { return kEveryByte * byte; }

/// The high bit of each byte of `x` that is zero, and of no other: the low seven bits cannot carry
/// into the high one, so a byte is marked exactly when all of its eight bits are clear.
inline std::uint64_t swar_zero_bytes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = kEveryByte * 0x7F;
    return ~(((x & kLow7) + kLow7) | x) & kHighBits;
}

/// The same for the four two-byte units of `x` (in memory order): the high bit of each unit that
/// is zero.
inline std::uint64_t swar_zero_units16(std::uint64_t x) {
    constexpr std::uint64_t kLow15 = kEveryUnit16 * 0x7FFF;
    return ~(((x & kLow15) + kLow15) | x) & (kEveryUnit16 * 0x8000);
}

/// The high bit of each byte of `x` below `bound` (at most 0x80), and of no other: the low seven
/// bits of a byte plus 0x80 - bound reach the high bit exactly when they are at least `bound`, and
/// cannot carry past it; a byte whose own high bit is set is at least 0x80.
inline std::uint64_t swar_bytes_below(std::uint64_t x, std::uint8_t bound) {
    constexpr std::uint64_t kLow7 = kEveryByte * 0x7F;
    return ~(((x & kLow7) + swar_repeat(static_cast<std::uint8_t>(0x80 - bound))) | x) & kHighBits;
}

/// The high bit of the first byte of `x` that is zero, by one subtraction: exact up to that byte
/// and nonzero exactly when some byte is zero, but a byte after the first zero one may be marked
/// by its borrow. For tests of whether there is one, and where the first is.
inline std::uint64_t swar_first_zero_bytes(std::uint64_t x) { return (x - kEveryByte) & ~x & kHighBits; }

/// The same for two-byte units: exact up to the first zero unit.
inline std::uint64_t swar_first_zero_units16(std::uint64_t x) {
    return (x - kEveryUnit16) & ~x & (kEveryUnit16 * 0x8000);
}

/// The high bit of the first byte of `x` below `bound` (at most 0x80), exact up to it as in
/// swar_first_zero_bytes.
inline std::uint64_t swar_first_bytes_below(std::uint64_t x, std::uint8_t bound) {
    return (x - swar_repeat(bound)) & ~x & kHighBits;
}

/// The high bits of the eight bytes of `marks` (no other bit set) as bits 0 to 7, byte i to bit i:
/// each mark, multiplied, lands on a bit of its own, the ones wanted in the top byte.
inline unsigned swar_gather_byte_marks(std::uint64_t marks) {
    constexpr std::uint64_t kGather = 0x0102040810204080ULL;
    return static_cast<unsigned>(((marks >> 7) * kGather) >> 56);
}

/// The index, in memory order, of the first byte marked in `marks` (high bits only); 8 when none is.
inline unsigned swar_first_marked_byte(std::uint64_t marks) { return static_cast<unsigned>(std::countr_zero(marks)) / 8; }

/// Lowercases the ASCII letters among eight bytes that are each below 0x80. Adding at most 0x3F
/// to such a byte stays below 0x100, so no byte carries into its neighbour.
inline std::uint64_t swar_lower_ascii(std::uint64_t word) {
    const std::uint64_t at_least_a = word + swar_repeat(0x80 - 'A');   // high bit set where byte >= 'A'
    const std::uint64_t beyond_z = word + swar_repeat(0x80 - 'Z' - 1);  // high bit set where byte > 'Z'
    const std::uint64_t upper = at_least_a & ~beyond_z & kHighBits;
    return word | (upper >> 2);  // 0x80 >> 2 == 0x20, the case bit of ASCII letters
}

/// Marks the first byte of `word` that stops a JSON string: below 0x20, a quote or a backslash.
/// Bytes after the first mark may be marked wrongly, which does not matter since only the first
/// one is used.
inline std::uint64_t swar_string_stops(std::uint64_t word) {
    return swar_first_bytes_below(word, 0x20) | swar_first_zero_bytes(word ^ swar_repeat('"')) |
           swar_first_zero_bytes(word ^ swar_repeat('\\'));
}

/// The number of decimal digits at the start of the eight bytes of `word` (8 when all are). A byte
/// is a digit when its high nibble is 3 and its low nibble at most 9 (adding 6 keeps the high
/// nibble then). Carries between bytes only reach bytes after a byte that is not a digit.
inline unsigned swar_leading_digits(std::uint64_t word) {
    const std::uint64_t other = ((word & swar_repeat(0xF0)) ^ swar_repeat(0x30)) |
                                (((word + swar_repeat(0x06)) & swar_repeat(0xF0)) ^ swar_repeat(0x30));
    const std::uint64_t marks = ((other + swar_repeat(0x7F)) | other) & kHighBits;  // bytes not zero
    return marks == 0 ? 8 : swar_first_marked_byte(marks);
}

/// The value of the first `count` (1 to 8) digits of `word`, the first one most significant.
inline std::uint64_t swar_digits_value(std::uint64_t word, unsigned count) {
    // Digit values, moved to the last bytes so that zeros (leading zeros) come before them; the
    // borrows of bytes after the digits go out at the top.
    std::uint64_t value = (word - swar_repeat('0')) << (8 * (8 - count));
    value = value * 10 + (value >> 8);  // pairs of digits in every second byte
    constexpr std::uint64_t kPairs = 0x000000FF000000FFULL;
    return (((value & kPairs) * 0x000F424000000064ULL) + (((value >> 16) & kPairs) * 0x0000271000000001ULL)) >> 32;
}
