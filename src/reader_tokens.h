// src/reader_tokens.h: the pieces of weight file tokens that both ways of reading take over plain
// pointers into the reader's buffer: string stops, escapes and their hex digits, the first
// character of a key, and decimal digits eight at a time. The exact reader (weight_reader.cpp,
// reader_numbers.cpp) uses them where the bytes are in the buffer; the vector path
// (reader_vector_path.cpp) uses nothing else.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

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

// Marks, with the high bit of its byte, the first byte of `word` (in memory order, little-endian)
// that stops a string: below 0x20, a quote or a backslash. Bytes after the first mark may be marked
// wrongly, which does not matter since only the first one is used.
inline std::uint64_t string_stop_bytes(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    std::uint64_t quotes = word ^ (kOnes * '"');
    std::uint64_t backslashes = word ^ (kOnes * '\\');
    std::uint64_t controls = (word - kOnes * 0x20) & ~word;
    quotes = (quotes - kOnes) & ~quotes;
    backslashes = (backslashes - kOnes) & ~backslashes;
    return (controls | quotes | backslashes) & kHighs;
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

// The number of decimal digits at the start of the eight bytes of `word` (8 when all are). A byte is
// a digit when its high nibble is 3 and its low nibble at most 9 (adding 6 keeps the high nibble
// then). Carries between bytes only reach bytes after a byte that is not a digit.
inline unsigned leading_digits(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t other = ((word & (kOnes * 0xF0)) ^ (kOnes * 0x30)) |
                                (((word + kOnes * 0x06) & (kOnes * 0xF0)) ^ (kOnes * 0x30));
    const std::uint64_t marks = ((other + kOnes * 0x7F) | other) & (kOnes * 0x80);  // bytes not zero
    return marks == 0 ? 8 : static_cast<unsigned>(std::countr_zero(marks)) / 8;
}

// The value of the first `count` (1 to 8) digits of `word`, the first one most significant.
inline std::uint64_t digits_value(std::uint64_t word, unsigned count) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    // Digit values, moved to the last bytes so that zeros (leading zeros) come before them; the
    // borrows of bytes after the digits go out at the top.
    std::uint64_t value = (word - kOnes * '0') << (8 * (8 - count));
    value = value * 10 + (value >> 8);  // pairs of digits in every second byte
    constexpr std::uint64_t kPairs = 0x000000FF000000FFULL;
    return (((value & kPairs) * 0x000F424000000064ULL) + (((value >> 16) & kPairs) * 0x0000271000000001ULL)) >> 32;
}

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
        const unsigned count = leading_digits(word);
        if (count == 0 || digits + count > kSureDigits) break;
        s = s * kPowersOfTenInt[count] + digits_value(word, count);
        digits += count;
        taken += count;
        p += count;
        if (count < 8) break;
    }
    return taken;
}
