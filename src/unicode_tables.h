// src/unicode_tables.h: the layout of the generated Unicode tables (unicode_tables.cpp, written by
// tools/generate_unicode_tables.py) and the lookups over them. Internal to unicode.cpp,
// prefilter.cpp and tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

/// The Unicode version of the data the tables were generated from, e.g. "17.0.0".
extern const char unicode_version[];

// ---------------------------------------------------------------------------------------
// Full lowercase mapping, two-stage
// ---------------------------------------------------------------------------------------
//
// For c < kLowerLimit the entry number of c is
//     kLowerEntries[(kLowerBlocks[c >> kLowerShift] << kLowerShift) | (c & ((1 << kLowerShift) - 1))]
// An entry number below kLowerDeltaCount selects the delta to add to c (entry 0 is delta 0,
// "maps to itself"); a larger one selects kLowerSpecial[number - kLowerDeltaCount], a mapping to
// several characters. Code points from kLowerLimit on map to themselves.

/// A lowercase mapping to more than one character.
struct LowerSpecial {
    char32_t chars[3];
    unsigned length;
};

extern const unsigned kLowerShift;
extern const char32_t kLowerLimit;
extern const unsigned kLowerDeltaCount;
extern const std::uint8_t kLowerBlocks[];
extern const std::uint8_t kLowerEntries[];
extern const std::int32_t kLowerDeltas[];
extern const LowerSpecial kLowerSpecial[];

/// The same mapping for the characters of two and three UTF-8 bytes (U+0080..U+FFFF), from UTF-8
/// to UTF-8, as the exclusive or of a character's bytes with those of its lowercase (the first
/// byte in the lowest byte; 0 where it maps to itself). A difference with the bit
/// kLowerUtf8General set means that the general path must be taken: the capital sigma, whose
/// lowercase depends on its context, mappings to several characters, lowercase forms of another
/// length, and characters of four bytes.
///     kLowerUtf8Pairs[(lead byte & 0x3F) << 6 | (next byte & 0x3F)]
/// is the difference of a character of two bytes, and for one of three the block of 64 entries
/// of kLowerUtf8 that its last byte picks from:
///     kLowerUtf8[(block << 6) | (last byte & 0x3F)]
/// Block 0, shared by all blocks without a mapping, holds only 0.
inline constexpr std::uint32_t kLowerUtf8General = 0x8000;
extern const std::uint16_t kLowerUtf8Pairs[];
extern const std::uint32_t kLowerUtf8[];

/// The same mapping for the code points below kLowerPageLimit, from code point to UTF-8, one
/// entry each: the UTF-8 bytes of the lowercase (the first in the lowest byte, at most three) and
/// their count from bit 24 on; kLowerPageGeneral (and no bytes) for the capital sigma, whose
/// lowercase depends on its context.
inline constexpr char32_t kLowerPageLimit = 0x2000;
inline constexpr std::uint32_t kLowerPageGeneral = 0x80000000;
extern const std::uint32_t kLowerPage[];

/// Lowering never makes a text longer than (its UTF-8 length) * numerator / denominator.
extern const unsigned kLowerGrowthNumerator;
extern const unsigned kLowerGrowthDenominator;

// ---------------------------------------------------------------------------------------
// Character sets as sorted range bounds
// ---------------------------------------------------------------------------------------
//
// Bounds b0 < b1 < b2 < ... stand for the set [b0, b1) + [b2, b3) + ...: a code point belongs
// to it when an odd number of bounds are less than or equal to it.

extern const std::span<const char32_t> kCasedBounds;
extern const std::span<const char32_t> kCaseIgnorableBounds;
extern const std::span<const char32_t> kWhiteSpaceBounds;
/// Grapheme_Extend, or general category Cc, Cf, Cs, Co, Cn, Zl, Zp, or Zs other than U+0020.
extern const std::span<const char32_t> kHexEscapeBounds;

/// True when `c` belongs to the set given by `bounds`.
inline bool unicode_in_bounds(std::span<const char32_t> bounds, char32_t c) {
    return (std::upper_bound(bounds.begin(), bounds.end(), c) - bounds.begin()) % 2 == 1;
}

// ---------------------------------------------------------------------------------------
// Cased and Case_Ignorable
// ---------------------------------------------------------------------------------------
//
// The Final_Sigma scans ask both of nearly every character they meet, and nearly always of
// Latin or Greek letters, combining marks and punctuation: below kCaseClassDirectLimit one byte
// per code point holds both flags; above, the range bounds are searched.

inline constexpr unsigned kCaseClassCased = 1;
inline constexpr unsigned kCaseClassIgnorable = 2;
extern const char32_t kCaseClassDirectLimit;
extern const std::uint8_t kCaseClassDirect[];

/// kCaseClassCased if `c` has the Cased property, plus kCaseClassIgnorable if it has the
/// Case_Ignorable property.
inline unsigned unicode_case_class(char32_t c) {
    if (c < kCaseClassDirectLimit) return kCaseClassDirect[c];
    return (unicode_in_bounds(kCasedBounds, c) ? kCaseClassCased : 0) |
           (unicode_in_bounds(kCaseIgnorableBounds, c) ? kCaseClassIgnorable : 0);
}

/// The Cased property.
inline bool unicode_is_cased(char32_t c) { return (unicode_case_class(c) & kCaseClassCased) != 0; }

/// The Case_Ignorable property.
inline bool unicode_is_case_ignorable(char32_t c) { return (unicode_case_class(c) & kCaseClassIgnorable) != 0; }

// ---------------------------------------------------------------------------------------
// Sources of lowercase characters, for the prefilter (src/prefilter.cpp)
// ---------------------------------------------------------------------------------------
//
// The opaque characters are those not ASCII whose lowercase holds an ASCII character or more
// than one character (U+0130 and U+212A); all are above U+00FF. A text without them lowers
// character for character, each ASCII character from an ASCII one, each other from one that is
// not ASCII.
//
// The sources of a character c that lowering produces are the characters other than the opaque
// ones whose lowercase is c, the capital sigma also counting for the final sigma. Those of an ASCII
// c are c and, for a letter, its capital. For a character not ASCII listed in
// kLowerSourceCharacters at index k, they are kLowerSourceList[kLowerSourceOffsets[k],
// kLowerSourceOffsets[k + 1]); any other character is its own only source.

inline constexpr unsigned kLowerMaxSources = 4;
extern const std::span<const char32_t> kLowerOpaque;
/// The characters of the lowercase forms of the opaque characters, sorted.
extern const std::span<const char32_t> kLowerOpaqueLowercase;
extern const std::span<const char32_t> kLowerSourceCharacters;
extern const std::uint16_t kLowerSourceOffsets[];
extern const char32_t kLowerSourceList[];
