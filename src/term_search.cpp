// src/term_search.cpp: the TermSet of a lowered query, the lowered and padded search texts, and
// the search of the terms in them.

#include "term_search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "block_word.h"
#include "kernel_family.h"
#include "target_arch.h"
#include "unicode.h"

#if QUORVEL_X86
#include "block_avx2.h"
#include "block_sse2.h"
#endif
#if QUORVEL_AARCH64
#include "block_neon.h"
#endif

namespace {

// Verification work that text_contains allows itself before it hands the rest of a text to the
// two-way search: kVerifyPerByte bytes compared per byte of text scanned so far, plus
// kVerifyTerms lengths of the term. Ordinary terms in ordinary texts stay far below it.
constexpr std::size_t kVerifyPerByte = 4;
constexpr std::size_t kVerifyTerms = 2;

// The start of the maximal suffix of `x` under the byte order (`reversed`: under the reverse
// order), and the period of that suffix.
std::pair<std::size_t, std::size_t> maximal_suffix(std::string_view x, bool reversed) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(x.data());
    const std::size_t m = x.size();
    std::size_t start = 0;   // the suffix found so far, x[start, m)
    std::size_t at = 1;      // the candidate suffix x[at, m) being compared with it...
    std::size_t offset = 0;  // ...up to this many bytes so far
    std::size_t period = 1;
    while (at + offset < m) {
        const unsigned char a = bytes[at + offset];
        const unsigned char b = bytes[start + offset];
        if (a == b) {
            if (offset + 1 == period) {
                at += period;
                offset = 0;
            } else {
                ++offset;
            }
        } else if ((a < b) != reversed) {
            // The candidate is smaller: every suffix starting up to its mismatch is too.
            at += offset + 1;
            offset = 0;
            period = at - start;
        } else {
            // The candidate is greater: it is the new maximal suffix.
            start = at;
            ++at;
            offset = 0;
            period = 1;
        }
    }
    return {start, period};
}

// Sets the critical factorisation of the term for the two-way search (Crochemore and Perrin, 1991;
// see two_way_contains): the later of the two maximal suffixes (under both byte orders) starts v,
// and its period is the term's period when u repeats at that distance.
void term_factorise(Term& term) {
    const std::string_view x = term.text;
    const auto [forward_start, forward_period] = maximal_suffix(x, false);
    const auto [reverse_start, reverse_period] = maximal_suffix(x, true);
    const bool forward = forward_start > reverse_start;
    term.split = forward ? forward_start : reverse_start;
    term.period = forward ? forward_period : reverse_period;
    // The period of v is at most its length, so x[period, period + split) lies within x.
    term.periodic = std::memcmp(x.data(), x.data() + term.period, term.split) == 0;
    if (!term.periodic) term.period = std::max(term.split, x.size() - term.split) + 1;
}

Term term_from(std::string_view text) {
    Term term{text};
    term_factorise(term);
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

// The start positions at, at + 1, ... (one bit each, lowest first) of a block of `Block`
// (block_word.h) at which `data` holds `first` and, m - 1 bytes further on, `last`. Reads
// data[at, at + m + Block::kBytes - 1).
template <class Block>
[[gnu::always_inline]] inline unsigned candidates(const char* data, std::size_t at, std::size_t m, char first, char last) {
    const auto starts = Block::equal8(Block::load(data + at), static_cast<std::uint8_t>(first));
    const auto ends = Block::equal8(Block::load(data + at + m - 1), static_cast<std::uint8_t>(last));
    return Block::bits(Block::both(starts, ends));
}

// text_contains with the start positions taken a block of `Block` at a time.
template <class Block>
[[gnu::always_inline]] inline bool blocks_contain(std::string_view text, const Term& term) {
    constexpr std::size_t kBlock = Block::kBytes;
    static_assert(kBlock <= kSearchPadding);
    const std::size_t n = text.size();
    const std::size_t m = term.text.size();
    if (m > n) return false;
    const char* const data = text.data();
    const std::size_t last_start = n - m;
    std::size_t verified = 0;  // bytes of memcmp calls so far, a whole term each
    for (std::size_t at = 0; at <= last_start; at += kBlock) {
        // Reads data[at, at + m + kBlock - 1), which ends at most kBlock - 1 bytes past the text.
        unsigned mask = candidates<Block>(data, at, m, term.text.front(), term.text.back());
        if (last_start - at < kBlock - 1) mask &= (2u << (last_start - at)) - 1;
        while (mask != 0) {
            // A candidate is at most last_start, so its eight following bytes end within the
            // padding.
            const std::size_t candidate = at + static_cast<std::size_t>(std::countr_zero(mask));
            if (term.rest_mask == 0) {
                verified += m;
                if (verified > kVerifyPerByte * candidate + kVerifyTerms * m) {
                    // Every start before the candidate has been ruled out.
                    return two_way_contains(text.substr(candidate), term);
                }
            }
            if (term_rest_matches(data, candidate, term)) return true;
            mask &= mask - 1;
        }
    }
    return false;
}

bool text_contains_portable(std::string_view text, const Term& term) {
    return blocks_contain<WordBlock>(text, term);
}

#if QUORVEL_X86
bool text_contains_sse2(std::string_view text, const Term& term) { return blocks_contain<Sse2Block>(text, term); }

[[gnu::target("avx2")]] bool text_contains_avx2(std::string_view text, const Term& term) {
    return blocks_contain<Avx2Block>(text, term);
}
#endif

#if QUORVEL_AARCH64
bool text_contains_neon(std::string_view text, const Term& term) { return blocks_contain<NeonBlock>(text, term); }
#endif

using TextContains = bool (*)(std::string_view text, const Term& term);

// The term search's kernel of each family.
constexpr auto kTextContains = KernelRow<TextContains>{}
    .with(KernelFamily::portable, text_contains_portable)
#if QUORVEL_X86
    .with(KernelFamily::sse2, text_contains_sse2)
    .with(KernelFamily::avx2, text_contains_avx2)
#endif
#if QUORVEL_AARCH64
    .with(KernelFamily::neon, text_contains_neon)
#endif
    ;

}  // namespace

// True when `term` occurs in `text` as a run of bytes. The kSearchPadding bytes after the text
// must be readable; their content does not matter.
//
// Search texts are short (a few hundred bytes) and terms shorter still, so the search filters a
// block of start positions at a time (eight in the portable kernel, sixteen with SSE2 or NEON,
// thirty-two with AVX2) on the term's first and last bytes, then compares the bytes in between
// where both match. The last block may reach into the padding; its start positions past the last
// possible one are masked off, so a match never uses padding bytes. Terms of more than nine bytes
// are compared with memcmp, and those calls are counted: a term that begins and ends like a
// periodic text is a candidate at nearly every position and can be compared far into each. Once
// the bytes compared (counted as whole terms) pass a small multiple of the text scanned, the rest
// of the text goes to the two-way search, so the time stays linear.
bool text_contains(std::string_view text, const Term& term) { return process_kernel(kTextContains)(text, term); }

// The two-way search, after M. Crochemore and D. Perrin, "Two-way string-matching" (Journal of the
// ACM 38(3), 1991): with the term split as u v at its critical position, each attempt compares v
// from left to right, and only when all of v matches, u from right to left. A mismatch in v at
// offset i shifts by i + 1 (no shorter shift can align the bytes compared so far); a mismatch in u
// shifts by the period. For a periodic term, after a
// shift by the period, the prefix of the term that the previous attempt matched is known to
// match again (`memory`) and is not compared twice. Every text byte is compared a bounded
// number of times, so the search takes at most about 2n comparisons.
bool two_way_contains(std::string_view text, const Term& term) {
    const auto* y = reinterpret_cast<const unsigned char*>(text.data());
    const auto* x = reinterpret_cast<const unsigned char*>(term.text.data());
    const std::size_t n = text.size();
    const std::size_t m = term.text.size();
    if (m > n) return false;
    const std::size_t split = term.split;
    const std::size_t period = term.period;
    if (term.periodic) {
        std::size_t memory = 0;  // x[0, memory) is known to match at this attempt
        for (std::size_t j = 0; j <= n - m;) {
            std::size_t i = std::max(split, memory);
            while (i < m && x[i] == y[i + j]) ++i;
            if (i < m) {
                j += i - split + 1;
                memory = 0;
                continue;
            }
            i = split;
            while (i > memory && x[i - 1] == y[i - 1 + j]) --i;
            if (i <= memory) return true;
            j += period;
            memory = m - period;
        }
    } else {
        for (std::size_t j = 0; j <= n - m;) {
            std::size_t i = split;
            while (i < m && x[i] == y[i + j]) ++i;
            if (i < m) {
                j += i - split + 1;
                continue;
            }
            i = split;
            while (i > 0 && x[i - 1] == y[i - 1 + j]) --i;
            if (i == 0) return true;
            j += period;
        }
    }
    return false;
}

namespace {

// Lowers a piece onto the end of `out`: false, leaving `out` as it was, for a str piece that holds
// a surrogate (no text); a UTF-8 piece is valid text by the caller's word.
bool lower_piece(const StrView& piece, std::string& out) { return unicode_lower(piece, out); }
bool lower_piece(std::string_view piece, std::string& out) {
    unicode_lower(piece, out);
    return true;
}

// The pieces lowered one after the other into `lowered`, each followed by a space when `spaced`,
// then the padding.
template <class Piece>
std::string_view lower_pieces(std::span<const Piece> pieces, bool spaced, std::string& lowered) {
    lowered.clear();
    for (const Piece& piece : pieces) {
        if (!lower_piece(piece, lowered)) continue;  // no text, not part of the search text
        // Written in place rather than pushed: some standard libraries keep push_back out of line.
        if (spaced) {
            lowered.resize_and_overwrite(lowered.size() + 1, [](char* text, std::size_t size) noexcept {
                text[size - 1] = ' ';
                return size;
            });
        }
    }
    const std::size_t size = lowered.size();
    lowered.append(kSearchPadding, '\0');
    return std::string_view(lowered.data(), size);
}

}  // namespace

std::string_view lower_search_text(std::span<const StrView> pieces, bool spaced, std::string& lowered) {
    return lower_pieces(pieces, spaced, lowered);
}

std::string_view lower_search_text(std::span<const std::string_view> pieces, bool spaced, std::string& lowered) {
    return lower_pieces(pieces, spaced, lowered);
}

// The number of terms that occur in `text`, each counted once (padded as for text_contains).
std::uint64_t match_count(const std::vector<Term>& terms, std::string_view text) {
    const auto contains = process_kernel(kTextContains);
    std::uint64_t count = 0;
    for (const Term& term : terms) count += contains(text, term);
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
