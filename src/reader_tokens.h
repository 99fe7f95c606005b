// src/reader_tokens.h: the pieces of weight file tokens that both ways of reading take over plain
// pointers into the reader's buffer: string stops, the key scan over a block of any kernel family
// (block_word.h), escapes and their hex digits, the first character of a key, and decimal digits
// eight at a time (their word tests are in swar.h). The exact reader (weight_reader.cpp,
// reader_numbers.cpp) uses them where the bytes are in the buffer, with the portable block; the
// vector path (reader_vector_path.cpp) uses nothing else.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "block_word.h"
#include "swar.h"

// The first character of an empty key: none.
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// ---------------------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------------------

// Bytes at which the string loops stop: controls (the sentinel NUL among them), quote, backslash.
inline constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

// Where the raw run of a key ends: the offset in a block of the first byte that ends it (a quote,
// a backslash or a control byte, the sentinel NUL among them), or the block's size, and whether a
// byte before it is not ASCII.
struct KeyEnd {
    unsigned index;
    bool non_ascii;
};

// The KeyEnd of the block of `Block` (block_word.h) at `q`.
template <class Block>
[[gnu::always_inline]] inline KeyEnd key_end(const unsigned char* q) {
    using Mask = typename Block::Mask;
    const typename Block::Bytes bytes = Block::load(q);
    const Mask stops = Block::mask(Block::either(Block::either(Block::equal8(bytes, '"'), Block::equal8(bytes, '\\')),
                                                 Block::below8(bytes, 0x20)));
    const Mask highs = Block::mask(Block::high8(bytes));
    const unsigned index =
        stops == 0 ? static_cast<unsigned>(Block::kBytes) : static_cast<unsigned>(std::countr_zero(stops)) / Block::kMaskBitsPerByte;
    // The bytes before the stop: the bits below its lowest one.
    const Mask before = stops == 0 ? ~Mask{0} : (stops & -stops) - 1;
    return {index, (highs & before) != 0};
}

// The end of the raw run of a key from `q` on, scanned a block of `Block` at a time; sets
// `non_ascii` when a byte before it is not ASCII. Reads whole blocks: the buffer has spare room
// after the sentinel, which stops the scan before anything beyond it counts.
template <class Block>
[[gnu::always_inline]] inline const unsigned char* key_run_end(const unsigned char* q, bool& non_ascii) {
    for (;;) {
        const KeyEnd stop = key_end<Block>(q);
        non_ascii |= stop.non_ascii;
        q += stop.index;
        if (stop.index != Block::kBytes) return q;
    }
}

// The first character of valid UTF-8 at `text`, which has at least four readable bytes, decoded
// without a branch on its length: its bytes' payloads are put together as if it had four, and the
// payloads of bytes beyond it are shifted out.
inline char32_t first_character(const unsigned char* text) {
    // By the lead byte's high nibble: the length, and the mask of its payload.
    constexpr std::uint8_t kLength[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    constexpr std::uint8_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t bytes;
    std::memcpy(&bytes, text, 4);
    const unsigned length = kLength[(bytes & 0xFF) >> 4];
    const std::uint32_t all = ((bytes & kLeadMask[length]) << 18) | (((bytes >> 8) & 0x3F) << 12) |
                              (((bytes >> 16) & 0x3F) << 6) | ((bytes >> 24) & 0x3F);
    return all >> (6 * (4 - length));
}

// ---------------------------------------------------------------------------------------
// Escapes
// ---------------------------------------------------------------------------------------

// The character of the one-letter escape `\c`, or kNoCharacter when `c` makes none (`u` among
// them: its four hex digits follow).
inline constexpr std::array<char32_t, 256> kEscapedCharacter = [] {
    std::array<char32_t, 256> table{};
    table.fill(kNoCharacter);
    table['"'] = '"';
    table['\\'] = '\\';
    table['/'] = '/';
    table['b'] = '\b';
    table['f'] = '\f';
    table['n'] = '\n';
    table['r'] = '\r';
    table['t'] = '\t';
    return table;
}();

inline int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at `r` as one code unit, or false. A digit cut by the end of the buffer
// meets the sentinel first.
inline bool hex4_at(const unsigned char* r, unsigned& unit) {
    const int d0 = hex_value(r[0]), d1 = hex_value(r[1]), d2 = hex_value(r[2]), d3 = hex_value(r[3]);
    if ((d0 | d1 | d2 | d3) < 0) return false;
    unit = static_cast<unsigned>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
    return true;
}

inline bool is_leading_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool is_trailing_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

inline char32_t character_of_surrogates(unsigned leading, unsigned trailing) {
    return 0x10000 + ((leading - 0xD800) << 10) + (trailing - 0xDC00);
}

// An escape whose backslash is just before `r`, wholly in the buffer: gives its character and the
// byte after it, or nullptr for an escape that the exact reader must judge (and word).
inline const unsigned char* escape_at(const unsigned char* r, char32_t& character) {
    if (*r != 'u') {
        character = kEscapedCharacter[*r];
        return character == kNoCharacter ? nullptr : r + 1;
    }
    unsigned unit;
    if (!hex4_at(r + 1, unit) || is_trailing_surrogate(unit)) return nullptr;
    if (!is_leading_surrogate(unit)) {
        character = unit;
        return r + 5;
    }
    unsigned trailing;
    if (r[5] != '\\' || r[6] != 'u' || !hex4_at(r + 7, trailing) || !is_trailing_surrogate(trailing)) return nullptr;
    character = character_of_surrogates(unit, trailing);
    return r + 11;
}

// ---------------------------------------------------------------------------------------
// Digits
// ---------------------------------------------------------------------------------------

inline bool is_digit(unsigned c) { return c - '0' < 10; }

// Up to this many decimal digits, a significand is below 10^19 < 2^64: such digits need no test
// of whether they fit.
inline constexpr unsigned kSureDigits = 19;

inline constexpr std::uint64_t kPowersOfTenInt[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Takes the digits at `p` into the significand `s` eight at a time, while `digits` (those taken so
// far) stays within kSureDigits. Stops at the first other byte (the sentinel at the end of the
// buffer among them) or before a word whose digits might not fit, which leaves a digit at `p`; gives
// the number of digits taken. Reads up to eight bytes past `p`: the buffer has spare room for them.
inline unsigned take_sure_digits(const unsigned char*& p, std::uint64_t& s, unsigned& digits) {
    unsigned taken = 0;
    for (;;) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const unsigned count = swar_leading_digits(word);
        if (count == 0 || digits + count > kSureDigits) break;
        s = s * kPowersOfTenInt[count] + swar_digits_value(word, count);
        digits += count;
        taken += count;
        p += count;
        if (count < 8) break;
    }
    return taken;
}
