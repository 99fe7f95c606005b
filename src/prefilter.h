// src/prefilter.h: the prefilter of loc's records, which finds from a record's raw text pieces,
// without lowering them, that no term can occur in its lowered search text.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "str_view.h"
#include "term_search.h"

/// The most raw characters that lower to one character (kLowerMaxSources in unicode_tables.h).
inline constexpr std::size_t kPrefilterMaxSources = 4;

/// One term, ready for the scans of raw texts.
struct PrefilterTerm {
    std::u32string chars;                       ///< the term's characters (lowered already)
    char32_t first_sources[kPrefilterMaxSources];  ///< the raw characters that lower to chars[0]
    std::size_t first_count;
    /// Texts of one byte per character: whether every character of the term has a source below
    /// U+0100, and the sources below U+0100 of the first and last characters, two each (the
    /// same one twice when there is one). `latin1_pairs` is false when one of them has more
    /// than two, so that the scan cannot filter on them.
    bool latin1_possible;
    bool latin1_pairs;
    unsigned char latin1_first[2];
    unsigned char latin1_last[2];
    /// UTF-8 texts: the lead bytes of the first character's sources, two (repeated when they
    /// share one), or `utf8_pair` false when they have more than two.
    bool utf8_pair;
    unsigned char utf8_first[2];
    bool ascii;  ///< every character is ASCII: a match in UTF-8 takes as many bytes
    bool opaque_sensitive;  ///< holds a character of an opaque character's lowercase (i, k, U+0307)
};

/// The terms of a TermSet for the prefilter.
struct Prefilter {
    std::vector<PrefilterTerm> terms;
};

/// The prefilter of `terms` (lowered terms, see term_set_of).
Prefilter prefilter_of(const std::vector<Term>& terms);

/// False only when no term can occur in the lowered search text made of `pieces`: the lowered
/// pieces each followed by a space, or one piece alone (a term holds no space, so it never spans
/// two pieces either way). True says nothing: the record must be lowered and matched. The pieces
/// are the code points of strs without surrogates.
bool prefilter_may_match(const Prefilter& prefilter, std::span<const StrView> pieces);

/// The same for pieces given as valid UTF-8.
bool prefilter_may_match(const Prefilter& prefilter, std::span<const std::string_view> pieces);
