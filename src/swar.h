// src/swar.h: tests of the bytes (or two-byte units) of a 64-bit word all at once, for the portable
// kernels of the scans: which ones are zero, and their marks gathered into one bit each.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kEveryUnit16 = 0x0001000100010001ULL;

/// The high bit of each byte of `x` that is zero, and of no other: the low seven bits cannot carry
/// into the high one, so a byte is marked exactly when all of its eight bits are clear.
inline std::uint64_t swar_zero_bytes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = kEveryByte * 0x7F;
    return ~(((x & kLow7) + kLow7) | x) & (kEveryByte * 0x80);
}

/// The same for the four two-byte units of `x` (in memory order on a little-endian target): the
/// high bit of each unit that is zero.
inline std::uint64_t swar_zero_units16(std::uint64_t x) {
    constexpr std::uint64_t kLow15 = kEveryUnit16 * 0x7FFF;
    return ~(((x & kLow15) + kLow15) | x) & (kEveryUnit16 * 0x8000);
}

/// The high bits of the eight bytes of `marks` (no other bit set) as bits 0 to 7, byte i to bit i:
/// each mark, multiplied, lands on a bit of its own, the ones wanted in the top byte.
inline unsigned swar_gather_byte_marks(std::uint64_t marks) {
    constexpr std::uint64_t kGather = 0x0102040810204080ULL;
    return static_cast<unsigned>(((marks >> 7) * kGather) >> 56);
}
