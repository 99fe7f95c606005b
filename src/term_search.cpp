// src/term_search.cpp: the TermSet of a lowered query and the search of its terms in lowered
// search texts.

#include "term_search.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "unicode.h"

namespace {

Term term_from(std::string_view text) {
    Term term{text};
    const std::size_t rest = text.size() - 1;
    if (rest <= 8) {
        unsigned char bytes[8] = {};
        unsigned char mask[8] = {};
        std::memcpy(bytes, text.data() + 1, rest);
        std::memset(mask, 0xFF, rest);
        std::memcpy(&term.rest, bytes, 8);
        std::memcpy(&term.rest_mask, mask, 8);
    }
    return term;
}

// True when the term occurs in `data` at `at`, given that its first byte does; reads at most
// the eight bytes after `at`.
bool term_rest_matches(const char* data, std::size_t at, const Term& term) {
    if (term.rest_mask == 0) return std::memcmp(data + at + 1, term.text.data() + 1, term.text.size() - 1) == 0;
    std::uint64_t word;
    std::memcpy(&word, data + at + 1, 8);
    return ((word ^ term.rest) & term.rest_mask) == 0;
}

}  // namespace

// True when `term` occurs in `text` as a run of bytes. The kSearchPadding bytes after the text
// must be readable; their content does not matter.
//
// Search texts are short (a few hundred bytes) and terms shorter still, so the search filters
// sixteen start positions at a time on the term's first and last bytes, then compares the
// bytes in between where both match. The last block may reach into the padding; its start
// positions past the last possible one are masked off, so a match never uses padding bytes.
bool text_contains(std::string_view text, const Term& term) {
    const std::size_t n = text.size();
    const std::size_t m = term.text.size();
    if (m > n) return false;
    const char* const data = text.data();
    const std::size_t last_start = n - m;
#if defined(__SSE2__)
    const __m128i firsts = _mm_set1_epi8(term.text.front());
    const __m128i lasts = _mm_set1_epi8(term.text.back());
    for (std::size_t at = 0; at <= last_start; at += 16) {
        // Reads data[at, at + m + 15), which ends at most 15 bytes past the text.
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + m - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, firsts), _mm_cmpeq_epi8(ends, lasts))));
        if (last_start - at < 15) mask &= (2u << (last_start - at)) - 1;
        while (mask != 0) {
            // A candidate is at most last_start, so its eight following bytes end within the
            // padding.
            if (term_rest_matches(data, at + static_cast<std::size_t>(std::countr_zero(mask)), term)) return true;
            mask &= mask - 1;
        }
    }
    return false;
#else
    return memmem(data, n, term.text.data(), m) != nullptr;
#endif
}

// The number of terms that occur in `text`, each counted once (padded as for text_contains).
std::uint64_t match_count(const std::vector<Term>& terms, std::string_view text) {
    std::uint64_t count = 0;
    for (const Term& term : terms) count += text_contains(text, term);
    return count;
}

// The distinct terms of the lowered query, as views into it.
std::vector<Term> term_set_of(std::string_view lowered_query) {
    std::vector<std::string_view> texts;
    unicode_split_terms(lowered_query, texts);
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<Term> terms;
    terms.reserve(texts.size());
    for (std::string_view text : texts) terms.push_back(term_from(text));
    return terms;
}
