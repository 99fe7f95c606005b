// src/search_stages.h: the stages of a search, named so that loc (search.cpp), the test module's
// timing of each stage and the file scanner run one and the same code: preparing the query,
// matching a record's search text, scoring it, and ranking the candidates. loc's walking stage,
// which finds the records and their search texts in Python objects, is the record walk
// (record_walk.h).
//
// Threads: no stage declared here runs Python code, touches a Python object or needs the
// interpreter lock. They read UTF-8 texts, StrViews (the code points of strs that the caller keeps
// alive and unchanged meanwhile), a WeightTable and the caller's own candidates. A prepared
// SearchQuery and its WeightTable are only read by the later stages, so any number of threads may
// match, count and score against one query at once, each with its own lowering buffer (and, for
// StrView pieces, its own SearchMatcher, whose prefilter keeps counts of what it saw). The term
// search runs the process's kernel family (kernel_family.h), chosen once per process.
//
// Errors: the stages cannot fail, except that anything that allocates may throw std::bad_alloc.
// Ranking reports "no order" as a value; each caller turns it into its own failure.
#pragma once

#include <algorithm>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "prefilter.h"
#include "str_view.h"
#include "term_search.h"
#include "weight_table.h"

// ---------------------------------------------------------------------------------------
// Preparing the query
// ---------------------------------------------------------------------------------------

/// A query ready for matching and scoring. Its terms are views into its own `lowered`, so it is
/// neither copied nor moved: declare it where it is used and fill it with search_query_prepare.
struct SearchQuery {
    std::string lowered;                   ///< the query's text, lowered
    std::vector<Term> terms;               ///< its distinct terms; none: no text can match
    double score = 0.0;                    ///< the positional score of `lowered`
    const WeightTable* weights = nullptr;  ///< the table that scores it and every text, borrowed

    SearchQuery() = default;
    SearchQuery(const SearchQuery&) = delete;
    SearchQuery& operator=(const SearchQuery&) = delete;
};

/// Prepares `query` from the query's text `text` (valid UTF-8) and the weights of the search,
/// replacing what it held: lowers the text, splits it into its distinct terms and scores it.
/// `weights` is borrowed and must outlive every later use of the query.
void search_query_prepare(SearchQuery& query, std::string_view text, const WeightTable& weights);

// ---------------------------------------------------------------------------------------
// Matching and scoring
// ---------------------------------------------------------------------------------------

/// What matching a search text gives when at least one term occurs in it.
struct SearchMatch {
    std::uint64_t count;  ///< the number of distinct terms that occur, 1 or more
    double distance;      ///< the score distance: +0.0 or more, +inf, or NaN
};

/// The number of the query's terms that occur in `lowered`, a lowered search text padded as
/// lower_search_text (term_search.h) pads it, each term counted once.
std::uint64_t search_count(const SearchQuery& query, std::string_view lowered);

/// The score distance of the lowered search text `lowered` (without its padding) from the query:
/// |query score - text score|, both positional scores under the query's WeightTable.
double search_score(const SearchQuery& query, std::string_view lowered);

/// Counts the terms in `lowered` (padded) and, when at least one occurs, scores it: nothing when
/// none occurs.
std::optional<SearchMatch> search_match_lowered(const SearchQuery& query, std::string_view lowered);

/// Matches a search text given in pieces of UTF-8 text, each valid UTF-8 (lowered and joined as
/// lower_search_text does it, each followed by a space when `spaced`), lowering into the caller's
/// buffer `lowered`. There is no prefilter for UTF-8 pieces (the one of prefilter.h reads the code
/// points of strs, and a UTF-8 form of it is not written yet): every text with a term to look for
/// is lowered and matched. Nothing when no term occurs (at once when the query has no term).
std::optional<SearchMatch> search_match_utf8(const SearchQuery& query, std::span<const std::string_view> pieces,
                                             bool spaced, std::string& lowered);

/// What matching the search texts of strs needs beside the query: the prefilter of its terms,
/// which rules most texts without a term out before they are lowered, and the buffer that the
/// text in hand is lowered into. One per thread; it keeps the query's address.
struct SearchMatcher {
    const SearchQuery* query;
    Prefilter prefilter;
    std::string lowered{};
};

/// A matcher for `query`, which must outlive it.
SearchMatcher search_matcher_of(const SearchQuery& query);

/// The prefilter stage: false when no term can occur in the search text made of `pieces` (the code
/// points of strs): there are none, or the prefilter rules them out from their raw code points.
/// True says nothing: the text must be lowered and matched.
bool search_prefilter(SearchMatcher& matcher, std::span<const StrView> pieces);

/// Matches a search text given in pieces of strs (see lower_search_text): the prefilter stage,
/// then lowering into the matcher's buffer, counting and scoring. Nothing when no term occurs.
std::optional<SearchMatch> search_match(SearchMatcher& matcher, std::span<const StrView> pieces, bool spaced);

// ---------------------------------------------------------------------------------------
// Ranking
// ---------------------------------------------------------------------------------------

/// The message of the failure of a ranking that finds no order (see search_rank).
inline constexpr std::string_view kSearchNoOrderMessage =
    "expected an ordering of two score distances, but there is none: one of them is NaN";

/// A candidate of the ranking: any type with a match count and a score distance, whatever else it
/// carries (a record's JSON for loc, an index or an offset for another caller).
template <class C>
concept SearchCandidate = requires(const C& candidate) {
    { candidate.match_count } -> std::convertible_to<std::uint64_t>;
    { candidate.distance } -> std::convertible_to<double>;
};

/// Sorts the candidates stably: more matched terms first, then the smaller distance, ties in the
/// order given. Distances are compared only between candidates with equal match counts, and a
/// NaN distance has no order with any other; so there is no ranking exactly when a NaN distance
/// shares its match count with another candidate. Then the result is false ("no order"), the
/// candidates are left in some order, and the caller fails (loc ends its call with
/// InternalFailure and kSearchNoOrderMessage). Moves the candidates, nothing else.
template <SearchCandidate C>
[[nodiscard]] bool search_rank(std::span<C> candidates) {
    // The sort places NaN after every number to stay a strict weak order; the check that follows
    // fails before that placement is ever seen (any correct sort compares each pair of neighbours
    // in its output).
    std::stable_sort(candidates.begin(), candidates.end(), [](const C& a, const C& b) {
        if (a.match_count != b.match_count) return a.match_count > b.match_count;
        const bool a_nan = std::isnan(a.distance);
        const bool b_nan = std::isnan(b.distance);
        if (a_nan || b_nan) return !a_nan && b_nan;
        return a.distance < b.distance;
    });
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const C& a = candidates[i - 1];
        const C& b = candidates[i];
        if (a.match_count == b.match_count && (std::isnan(a.distance) || std::isnan(b.distance))) return false;
    }
    return true;
}
