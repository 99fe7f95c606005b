// src/prefilter.cpp: the prefilter of loc's records, which finds from a record's raw text pieces,
// without lowering them, that no term can occur in its lowered search text.
//
// A raw text without opaque characters (unicode_tables.h: U+0130 and U+212A) lowers character
// for character: the i-th character of the lowered text is the lowercase of the i-th raw one,
// the capital sigma giving one of the two small sigmas by its context. So a term occurs in the
// lowered text exactly when the raw text has a run of as many characters, each of which may
// lower to the term's character at its place ("may": the capital sigma to either small sigma).
// The prefilter looks for such a run: it finds candidates on the sources of the term's first
// (and, where it can, last) character, then checks the run character by character, with ASCII
// case folding for ASCII characters and one lowercase lookup for the others.
//
// An opaque character breaks that correspondence only for terms that hold one of the characters
// of its lowercase (i, k, U+0307): for those, a text with an opaque character passes unexamined.
// Any other term that occurs in the lowered text lies within the lowercase of a stretch free of
// opaque characters, where the correspondence holds.

#include "prefilter.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode_tables.h"
#include "utf8.h"

static_assert(kPrefilterMaxSources == kLowerMaxSources);

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kSmallFinalSigma = 0x03C2;

// The sources of `c` (the raw characters that are not opaque and lower to it) into `out`;
// returns their number.
std::size_t prefilter_sources(char32_t c, char32_t* out) {
    if (c < 0x80) {
        out[0] = c;
        if (c < 'a' || c > 'z') return 1;
        out[1] = c - 0x20;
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

// The lowercase of a character that is not ASCII and not opaque: one character.
inline char32_t prefilter_lower(char32_t c) {
    if (c >= kLowerLimit) return c;
    const char32_t mask = (char32_t{1} << kLowerShift) - 1;
    const unsigned number = kLowerEntries[(char32_t{kLowerBlocks[c >> kLowerShift]} << kLowerShift) | (c & mask)];
    if (number < kLowerDeltaCount) return static_cast<char32_t>(static_cast<std::int32_t>(c) + kLowerDeltas[number]);
    return kLowerSpecial[number - kLowerDeltaCount].chars[0];  // an opaque character: never asked
}

// True when the raw character `x` (not opaque) may lower to `c`.
inline bool prefilter_may_lower_to(char32_t x, char32_t c) {
    if (x < 0x80) return (x - 'A' < 26 ? x + 0x20 : x) == c;
    if (c < 0x80) return false;
    if (x == kCapitalSigma) return c == kSmallSigma || c == kSmallFinalSigma;
    return prefilter_lower(x) == c;
}

inline bool prefilter_is_opaque(char32_t x) {
    return x >= kLowerOpaque.front() && std::find(kLowerOpaque.begin(), kLowerOpaque.end(), x) != kLowerOpaque.end();
}

// ---------------------------------------------------------------------------------------
// Scans of code units
// ---------------------------------------------------------------------------------------

// Calls `check(i)` for every start i in [0, last] where p[i] is one of `first` and p[i + offset]
// one of `final`, in order, and returns true as soon as a call does. Reads p[0, last + offset].
template <class Check>
bool prefilter_pair_scan(const unsigned char* p, std::size_t last, std::size_t offset, const unsigned char first[2],
                         const unsigned char final[2], Check check) {
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i first0 = _mm_set1_epi8(static_cast<char>(first[0]));
    const __m128i first1 = _mm_set1_epi8(static_cast<char>(first[1]));
    const __m128i final0 = _mm_set1_epi8(static_cast<char>(final[0]));
    const __m128i final1 = _mm_set1_epi8(static_cast<char>(final[1]));
    // Whole blocks of sixteen starts only: the texts carry no padding.
    for (; at <= last && last - at >= 15; at += 16) {
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + offset));
        const __m128i at_first = _mm_or_si128(_mm_cmpeq_epi8(starts, first0), _mm_cmpeq_epi8(starts, first1));
        const __m128i at_final = _mm_or_si128(_mm_cmpeq_epi8(ends, final0), _mm_cmpeq_epi8(ends, final1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(at_first, at_final)));
        while (mask != 0) {
            if (check(at + static_cast<std::size_t>(std::countr_zero(mask)))) return true;
            mask &= mask - 1;
        }
    }
#endif
    for (; at <= last; ++at) {
        const unsigned char x = p[at];
        const unsigned char y = p[at + offset];
        if ((x == first[0] || x == first[1]) && (y == final[0] || y == final[1]) && check(at)) return true;
    }
    return false;
}

// True when the term's characters after the first may come from p[1, size of the term).
template <class Unit>
bool prefilter_rest_may_lower(const Unit* p, const PrefilterTerm& term) {
    for (std::size_t j = 1; j < term.chars.size(); ++j) {
        if (!prefilter_may_lower_to(p[j], term.chars[j])) return false;
    }
    return true;
}

// True when the term may occur in the lowercase of the n code points at p (no opaque ones
// among them, or none that matters to the term).
template <class Unit>
bool prefilter_units_may_hold(const Unit* p, std::size_t n, const PrefilterTerm& term) {
    const std::size_t k = term.chars.size();
    if (k > n) return false;
    if constexpr (sizeof(Unit) == 1) {
        if (!term.latin1_possible) return false;
        if (term.latin1_pairs) {
            return prefilter_pair_scan(p, n - k, k - 1, term.latin1_first, term.latin1_last,
                                       [&](std::size_t i) { return prefilter_rest_may_lower(p + i, term); });
        }
    }
    for (std::size_t i = 0; i <= n - k; ++i) {
        const char32_t x = p[i];
        bool first = false;
        for (std::size_t s = 0; s < term.first_count; ++s) first |= x == term.first_sources[s];
        if (first && prefilter_rest_may_lower(p + i, term)) return true;
    }
    return false;
}

template <class Unit>
bool prefilter_units_have_opaque(const Unit* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (prefilter_is_opaque(p[i])) return true;
    }
    return false;
}

bool prefilter_piece_may_hold(const StrView& piece, const PrefilterTerm& term) {
    switch (piece.kind) {
        case 1: return prefilter_units_may_hold(static_cast<const std::uint8_t*>(piece.data), piece.length, term);
        case 2: return prefilter_units_may_hold(static_cast<const std::uint16_t*>(piece.data), piece.length, term);
        default: return prefilter_units_may_hold(static_cast<const std::uint32_t*>(piece.data), piece.length, term);
    }
}

bool prefilter_piece_has_opaque(const StrView& piece) {
    switch (piece.kind) {
        case 1: return false;  // every opaque character is above U+00FF
        case 2: return prefilter_units_have_opaque(static_cast<const std::uint16_t*>(piece.data), piece.length);
        default: return prefilter_units_have_opaque(static_cast<const std::uint32_t*>(piece.data), piece.length);
    }
}

// ---------------------------------------------------------------------------------------
// Scans of UTF-8
// ---------------------------------------------------------------------------------------

// True when the term may occur in the lowercase of the UTF-8 text. A term of ASCII characters
// can only come from ASCII bytes, which are characters of their own in UTF-8, so the scan of
// one byte per character serves; for the others, candidates are found on the lead bytes of the
// first character's sources and the run is decoded from there.
bool prefilter_utf8_may_hold(std::string_view text, const PrefilterTerm& term) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const std::size_t k = term.chars.size();
    if (k > n) return false;
    if (term.ascii) return prefilter_units_may_hold(p, n, term);
    const auto check = [&](std::size_t i) {
        std::size_t at = i;
        for (char32_t c : term.chars) {
            if (at >= n || !prefilter_may_lower_to(utf8_next(text, at), c)) return false;
        }
        return true;
    };
    if (term.utf8_pair) return prefilter_pair_scan(p, n - k, 0, term.utf8_first, term.utf8_first, check);
    for (std::size_t i = 0; i <= n - k; ++i) {
        if ((p[i] & 0xC0) != 0x80 && check(i)) return true;
    }
    return false;
}

bool prefilter_utf8_has_opaque(std::string_view text) {
    // Every opaque character takes at least two bytes; decode only from lead bytes that may
    // start one.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const char32_t lowest = kLowerOpaque.front();
    const unsigned char lowest_lead = static_cast<unsigned char>(lowest < 0x800 ? 0xC0 | (lowest >> 6) : 0xE0 | (lowest >> 12));
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (p[i] < lowest_lead || p[i] >= 0xF8 || (p[i] & 0xC0) == 0x80) continue;
        std::size_t at = i;
        if (prefilter_is_opaque(utf8_next(text, at))) return true;
    }
    return false;
}

// The prefilter over pieces of any form: `has_opaque` and `may_hold` look at one piece.
template <class Piece, class HasOpaque, class MayHold>
bool prefilter_run(const Prefilter& prefilter, std::span<const Piece> pieces, HasOpaque has_opaque, MayHold may_hold) {
    int opaque = -1;  // whether a piece holds an opaque character, once known
    for (const PrefilterTerm& term : prefilter.terms) {
        if (term.opaque_sensitive) {
            if (opaque < 0) opaque = std::any_of(pieces.begin(), pieces.end(), has_opaque);
            if (opaque != 0) return true;
        }
        for (const Piece& piece : pieces) {
            if (may_hold(piece, term)) return true;
        }
    }
    return false;
}

}  // namespace

Prefilter prefilter_of(const std::vector<Term>& terms) {
    Prefilter prefilter;
    prefilter.terms.reserve(terms.size());
    for (const Term& source : terms) {
        PrefilterTerm term{};
        for (std::size_t at = 0; at < source.text.size();) term.chars.push_back(utf8_next(source.text, at));
        term.first_count = prefilter_sources(term.chars.front(), term.first_sources);
        term.ascii = std::all_of(term.chars.begin(), term.chars.end(), [](char32_t c) { return c < 0x80; });
        term.opaque_sensitive = std::any_of(term.chars.begin(), term.chars.end(), [](char32_t c) {
            return std::binary_search(kLowerOpaqueLowercase.begin(), kLowerOpaqueLowercase.end(), c);
        });

        // Sources below U+0100 for texts of one byte per character.
        char32_t sources[kPrefilterMaxSources];
        term.latin1_possible = true;
        for (char32_t c : term.chars) {
            const std::size_t count = prefilter_sources(c, sources);
            term.latin1_possible &= std::any_of(sources, sources + count, [](char32_t s) { return s < 0x100; });
        }
        const auto latin1_pair = [&](char32_t c, unsigned char pair[2]) {
            const std::size_t count = prefilter_sources(c, sources);
            std::size_t found = 0;
            for (std::size_t s = 0; s < count; ++s) {
                if (sources[s] >= 0x100) continue;
                if (found == 2) return false;
                pair[found++] = static_cast<unsigned char>(sources[s]);
            }
            if (found == 1) pair[1] = pair[0];
            return found > 0;
        };
        term.latin1_pairs = term.latin1_possible && latin1_pair(term.chars.front(), term.latin1_first) &&
                            latin1_pair(term.chars.back(), term.latin1_last);

        // Lead bytes of the first character's sources for UTF-8 texts.
        std::size_t leads = 0;
        term.utf8_pair = true;
        for (std::size_t s = 0; s < term.first_count; ++s) {
            char encoded[4];
            utf8_put(encoded, term.first_sources[s]);
            const auto lead = static_cast<unsigned char>(encoded[0]);
            if (std::find(term.utf8_first, term.utf8_first + leads, lead) != term.utf8_first + leads) continue;
            if (leads == 2) {
                term.utf8_pair = false;
                break;
            }
            term.utf8_first[leads++] = lead;
        }
        if (leads == 1) term.utf8_first[1] = term.utf8_first[0];
        prefilter.terms.push_back(std::move(term));
    }
    return prefilter;
}

bool prefilter_may_match(const Prefilter& prefilter, std::span<const StrView> pieces) {
    return prefilter_run(prefilter, pieces, prefilter_piece_has_opaque, prefilter_piece_may_hold);
}

bool prefilter_may_match(const Prefilter& prefilter, std::span<const std::string_view> pieces) {
    return prefilter_run(prefilter, pieces, prefilter_utf8_has_opaque, prefilter_utf8_may_hold);
}
