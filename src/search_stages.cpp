// src/search_stages.cpp: the stages of a search that run no Python code: preparing the query,
// matching, scoring (ranking is a template in the header).
//
// Lowering a search text piece by piece, each followed by its space, gives the same text as
// lowering the joined text: the space is neither Cased nor Case_Ignorable, so the Final_Sigma
// context stops at it just as it stops at either end of a piece.

#include "search_stages.h"

#include <cmath>

#include "unicode.h"

void search_query_prepare(SearchQuery& query, std::string_view text, const WeightTable& weights) {
    query.terms.clear();  // views into the text about to be replaced
    query.lowered.clear();
    unicode_lower(text, query.lowered);
    query.terms = term_set_of(query.lowered);
    query.score = positional_score(query.lowered, weights);
    query.weights = &weights;
}

std::uint64_t search_count(const SearchQuery& query, std::string_view lowered) {
    return match_count(query.terms, lowered);
}

double search_score(const SearchQuery& query, std::string_view lowered) {
    return std::fabs(query.score - positional_score(lowered, *query.weights));
}

std::optional<SearchMatch> search_match_lowered(const SearchQuery& query, std::string_view lowered) {
    const std::uint64_t count = search_count(query, lowered);
    if (count == 0) return std::nullopt;
    return SearchMatch{count, search_score(query, lowered)};
}

std::optional<SearchMatch> search_match_utf8(const SearchQuery& query, std::span<const std::string_view> pieces,
                                             bool spaced, std::string& lowered) {
    if (query.terms.empty()) return std::nullopt;
    return search_match_lowered(query, lower_search_text(pieces, spaced, lowered));
}

SearchMatcher search_matcher_of(const SearchQuery& query) { return SearchMatcher{&query, prefilter_of(query.terms)}; }

bool search_prefilter(SearchMatcher& matcher, std::span<const StrView> pieces) {
    return !pieces.empty() && prefilter_may_match(matcher.prefilter, pieces);
}

std::optional<SearchMatch> search_match(SearchMatcher& matcher, std::span<const StrView> pieces, bool spaced) {
    if (!search_prefilter(matcher, pieces)) return std::nullopt;
    return search_match_lowered(*matcher.query, lower_search_text(pieces, spaced, matcher.lowered));
}
