// src/prefilter.h: the prefilter of loc's records, which finds from a record's raw text pieces,
// without lowering them, that no term can occur in its lowered search text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ratio>
#include <span>
#include <string>
#include <vector>

#include "str_view.h"
#include "term_search.h"
#include "unicode_tables.h"

/// A filter of candidate starts in texts of one width of code unit: start i
/// is a candidate when unit i is one of `first` and unit i + offset one of `last`, two values
/// each (the same one twice when there is one).
struct PrefilterPairs {
    bool possible;     ///< false when no text of this width can hold the term
    bool usable;       ///< the values cover every way the term can start (and end) in such texts
    std::size_t offset;  ///< the term's length less one: `last` filters its last character
    char32_t first[2];
    char32_t last[2];
};

/// One term, ready for the scans of raw texts.
struct PrefilterTerm {
    std::u32string chars;                          ///< the term's characters (lowered already)
    char32_t first_sources[kLowerMaxSources];  ///< the raw characters that lower to chars[0]
    std::size_t first_count;
    PrefilterPairs latin1;  ///< for strs of one byte per character: the first and last characters
    PrefilterPairs ucs2;    ///< for strs of two bytes per character: the same
    bool opaque_sensitive;  ///< holds a character of an opaque character's lowercase (i, k, U+0307)
};

/// Records that the prefilter looks at before it judges whether it pays (see prefilter_may_match).
inline constexpr std::size_t kPrefilterTrial = 256;

/// The share of the trial's records above which the prefilter retires (see prefilter_may_match).
using PrefilterMostPassed = std::ratio<2, 5>;

/// The terms of a TermSet for the prefilter, and the room in which it joins a record's pieces.
struct Prefilter {
    std::vector<PrefilterTerm> terms;
    std::size_t asked = 0;   ///< records looked at
    std::size_t passed = 0;  ///< of which a term may occur in
    bool retired = false;    ///< lets every record through without looking
    // The pieces of the record in hand, joined and padded, in the width of the widest piece.
    std::vector<std::uint8_t> units8{};
    std::vector<std::uint16_t> units16{};
    std::vector<std::uint32_t> units32{};
};

/// The prefilter of `terms` (lowered terms, see term_set_of).
Prefilter prefilter_of(const std::vector<Term>& terms);

/// False only when no term can occur in the lowered search text made of `pieces`: the lowered
/// pieces each followed by a space, or one piece alone (a term holds no space, so it never spans
/// two pieces either way). True says nothing: the record must be lowered and matched. The pieces
/// are the code points of strs, joined in the prefilter's own room; a surrogate among them is read
/// as any other character without case (a term never holds one).
///
/// Once it has looked at kPrefilterTrial records and passed more than PrefilterMostPassed of them,
/// it retires and says true for every later record unseen.
bool prefilter_may_match(Prefilter& prefilter, std::span<const StrView> pieces);
