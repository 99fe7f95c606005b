// src/unicode_tables.h: the layout of the generated Unicode tables (unicode_tables.cpp, written by
// tools/generate_unicode_tables.py) and the lookups over them. Internal to unicode.cpp,
// prefilter.cpp and tests. The lowercase of one character has one lookup, unicode_lower_char;
// only lowering's fast paths read tables of their own (the UTF-8 byte differences and the page
// of the alphabets with case).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

/// The most characters (other than U+0130 and U+212A) whose lowercase is one same character: the
/// sources of a lowercase character, which the prefilter looks for in raw text.
inline constexpr std::size_t kLowerMaxSources = 4;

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

/// The capital sigma, the one character whose lowercase depends on its context (Final_Sigma):
/// the small final sigma at the end of a word, the small sigma elsewhere.
inline constexpr char32_t kCapitalSigma = 0x03A3;
inline constexpr char32_t kSmallSigma = 0x03C3;
inline constexpr char32_t kSmallFinalSigma = 0x03C2;

/// The full lowercase mapping of one character, without context.
struct CharLowercase {
    char32_t first;               ///< the lowercase, or its first character when it has several
    const LowerSpecial* several;  ///< all of its characters when it has several, else null
};

/// The full lowercase mapping of `c`, the one lookup of the two-stage table: the capital sigma
/// gives the small sigma (the caller that knows the context picks the final one).
inline CharLowercase unicode_lower_char(char32_t c) {
    if (c >= kLowerLimit) return {c, nullptr};
    const char32_t offset_mask = (char32_t{1} << kLowerShift) - 1;
    const unsigned number = kLowerEntries[(char32_t{kLowerBlocks[c >> kLowerShift]} << kLowerShift) | (c & offset_mask)];
    if (number < kLowerDeltaCount) return {static_cast<char32_t>(static_cast<std::int32_t>(c) + kLowerDeltas[number]), nullptr};
    const LowerSpecial& special = kLowerSpecial[number - kLowerDeltaCount];
    return {special.chars[0], &special};
}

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
// kLowerSourceOffsets[k + 1]); any other character is its own only source. A character has at
// most kLowerMaxSources of them.

/// The number of opaque characters (the generated tables check it), so that a scan can keep one
/// register per opaque character in an array of known size.
inline constexpr std::size_t kLowerOpaqueCount = 2;
/// The opaque characters, sorted.
extern const std::span<const char32_t> kLowerOpaque;
/// The characters of the lowercase forms of the opaque characters, sorted.
extern const std::span<const char32_t> kLowerOpaqueLowercase;
extern const std::span<const char32_t> kLowerSourceCharacters;
extern const std::uint16_t kLowerSourceOffsets[];
extern const char32_t kLowerSourceList[];

/// True when `c` is an opaque character.
inline bool unicode_is_lower_opaque(char32_t c) {
    return c >= kLowerOpaque.front() && std::find(kLowerOpaque.begin(), kLowerOpaque.end(), c) != kLowerOpaque.end();
}

/// True when `c` is a character of the lowercase form of an opaque character.
inline bool unicode_in_opaque_lowercase(char32_t c) {
    return std::binary_search(kLowerOpaqueLowercase.begin(), kLowerOpaqueLowercase.end(), c);
}

/// The sources of `c` into `out`; returns their number.
inline std::size_t unicode_lower_sources(char32_t c, char32_t (&out)[kLowerMaxSources]) {
    if (c < 0x80) {
        out[0] = c;
        if (c < 'a' || c > 'z') return 1;
        out[1] = c - ('a' - 'A');
        return 2;
    }
    const auto found = std::lower_bound(kLowerSourceCharacters.begin(), kLowerSourceCharacters.end(), c);
    if (found == kLowerSourceCharacters.end() || *found != c) {
        out[0] = c;
        return 1;
    }
    const auto k = static_cast<std::size_t>(found - kLowerSourceCharacters.begin());
    const std::size_t count = kLowerSourceOffsets[k + 1] - kLowerSourceOffsets[k];
    std::copy_n(kLowerSourceList + kLowerSourceOffsets[k], count, out);
    return count;
}
