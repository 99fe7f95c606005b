// src/term_search.h: the TermSet of a lowered query, the lowered and padded search texts, and the
// search of the terms in them, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "str_view.h"

/// Bytes that may be read past the end of a text handed to `text_contains` or `match_count`:
/// the caller pads every search text with this many bytes (their content does not matter).
inline constexpr std::size_t kSearchPadding = 32;

/// Lowers a search text given in pieces (the code points of str values, read in place) into
/// `lowered`, replacing what it held: each piece lowered, then followed by one space when
/// `spaced`; a piece that holds a surrogate is no text and is left out. Pads the text with
/// kSearchPadding bytes and returns it without them, ready for `match_count`.
std::string_view lower_search_text(std::span<const StrView> pieces, bool spaced, std::string& lowered);

/// The same for a search text given in pieces of UTF-8 text, each valid UTF-8 (a text with no
/// UTF-8 form, such as one holding a lone surrogate, is the caller's to leave out). Runs no Python
/// code.
std::string_view lower_search_text(std::span<const std::string_view> pieces, bool spaced, std::string& lowered);

/// A term of the TermSet, ready for the search: when the bytes after its first one are at most
/// eight, they are also kept as one word (with the mask of the bytes that count), so that a
/// candidate position is checked with one load and compare instead of a call to memcmp.
///
/// A longer term also carries its critical factorisation for the two-way search that bounds
/// the worst case: text = u v with u = text[0, split), and the period of the term (or a lower
/// bound of a period-free shift, see `periodic`).
struct Term {
    std::string_view text;
    std::uint64_t rest = 0;       ///< text[1, m), in memory order
    std::uint64_t rest_mask = 0;  ///< ones over those bytes; 0 when there are more than eight
    std::size_t split = 0;        ///< the critical position: the length of u
    std::size_t period = 1;       ///< the shift after a match of v but not of u
    bool periodic = false;        ///< u is a suffix of v's first `period` bytes: the term has that period
};

/// The distinct terms of the lowered query (maximal runs of non-White_Space characters), as
/// views into it.
std::vector<Term> term_set_of(std::string_view lowered_query);

/// True when `term` occurs in `text` as a run of bytes (padded: see kSearchPadding), searched with
/// the process's kernel family (kernel_family.h). Linear in the text's length whatever the term: hard cases go
/// on with `two_way_contains`.
bool text_contains(std::string_view text, const Term& term);

/// True when `term` occurs in `text`, by the two-way search alone: at most about 2n byte
/// comparisons and no extra memory. Needs no padding.
bool two_way_contains(std::string_view text, const Term& term);

/// The number of terms that occur in `text`, each counted once (padded: see kSearchPadding).
std::uint64_t match_count(const std::vector<Term>& terms, std::string_view text);
