// src/utf8_avx2.h: the strict UTF-8 check of a short run of bytes in one AVX2 register, for the
// weight reader's vector path; it accepts exactly what utf8_valid (utf8.h) accepts.
#pragma once

#include <cstddef>
#include <cstdint>

#include <immintrin.h>

// Whether the `size` bytes at `text` are valid UTF-8, for a size below 32, checked in one AVX2
// register (32 bytes are readable at `text`). The bytes from `size` on are set to zero, so that a
// character cut short at the end fails as it would before any ASCII byte; the byte before `text`
// counts as ASCII, which it is wherever a key's raw run starts (after a quote or an escape).
//
// Each byte is judged with the byte before it by three table lookups (on the high nibble of the
// previous byte, on its low nibble, on the high nibble of this byte), whose flags are ANDed: a
// flag left standing is an error, except the one for "two continuation bytes in a row", which
// must stand exactly where the byte two or three places back starts a character of three or four
// bytes. The tables, flag by flag (first byte, second byte):
//   too short      a lead byte, then a byte that is not a continuation byte
//   too long       an ASCII byte, then a continuation byte
//   overlong 2     C0 or C1, then a continuation byte
//   overlong 3     E0, then 80..9F
//   overlong 4     F0, then 80..8F
//   surrogate      ED, then A0..BF
//   too large      F4 then 90..BF, or F5..FF then 90..BF
//   too large 1000 F5..FF, then 80..8F (shares its bit with overlong 4: their first bytes differ)
//   two conts      a continuation byte, then another one
// The flags of the low-nibble table that depend only on the high nibble of the first byte (too
// short, too long, two conts) are set for every low nibble.
namespace utf8_vector {
constexpr std::uint8_t kTooShort = 1 << 0, kTooLong = 1 << 1, kOverlong3 = 1 << 2, kTooLarge = 1 << 3,
                       kSurrogate = 1 << 4, kOverlong2 = 1 << 5, kTooLarge1000 = 1 << 6, kOverlong4 = 1 << 6,
                       kTwoConts = 1 << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

constexpr std::uint8_t kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoConts, kTwoConts, kTwoConts, kTwoConts,
    kTooShort | kOverlong2,
    kTooShort,
    kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4,
};
constexpr std::uint8_t kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4,
    kCarry | kOverlong2,
    kCarry,
    kCarry,
    kCarry | kTooLarge,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
};
constexpr std::uint8_t kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort,
};
}  // namespace utf8_vector

[[gnu::target("avx2")]] inline __m256i table_avx2(const std::uint8_t (&table)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

[[gnu::target("avx2")]] inline bool utf8_valid_short_avx2(const unsigned char* text,
                                                                                  std::size_t size) {
    using namespace utf8_vector;
    alignas(32) static constexpr std::int8_t kOffsets[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                             11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                                                             22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
    const __m256i kept = _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(size)),
                                           _mm256_load_si256(reinterpret_cast<const __m256i*>(kOffsets)));
    const __m256i input = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)), kept);
    // The input moved on by one, two and three bytes, zeros coming in: the bytes before each byte.
    const __m256i carried = _mm256_permute2x128_si256(input, input, 0x08);  // low lane zero, high lane = input's low
    const __m256i previous1 = _mm256_alignr_epi8(input, carried, 15);
    const __m256i previous2 = _mm256_alignr_epi8(input, carried, 14);
    const __m256i previous3 = _mm256_alignr_epi8(input, carried, 13);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i first_high =
        _mm256_shuffle_epi8(table_avx2(kFirstHigh), _mm256_and_si256(_mm256_srli_epi16(previous1, 4), nibble));
    const __m256i first_low = _mm256_shuffle_epi8(table_avx2(kFirstLow), _mm256_and_si256(previous1, nibble));
    const __m256i second_high =
        _mm256_shuffle_epi8(table_avx2(kSecondHigh), _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble));
    const __m256i flags = _mm256_and_si256(_mm256_and_si256(first_high, first_low), second_high);
    // 0x80 where the byte two back starts three bytes or more, or the byte three back four.
    const __m256i third = _mm256_subs_epu8(previous2, _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
    const __m256i fourth = _mm256_subs_epu8(previous3, _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    const __m256i errors = _mm256_xor_si256(must_continue, flags);
    const bool valid = _mm256_testz_si256(errors, errors) != 0;
    // The code around it may be SSE code: leaving the upper halves dirty would make every SSE
    // instruction after this one pay for the transition.
    _mm256_zeroupper();
    return valid;
}
