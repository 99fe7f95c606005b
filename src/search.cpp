// src/search.cpp: loc, which ranks the records of a collection against a free-text query.
//
// loc drives the record walk and matches each record as the walk finds it: its search text is
// lowered into one reused buffer, its terms counted and, when it qualifies, scored, so that
// only the Candidates are kept. The match runs right after the walk has read the record's dict
// and before the record is serialised, while the record is fresh in the cache. Nothing the
// caller can observe depends on it (lowering and scoring run no Python code and cannot fail,
// and a record is serialised whatever its match), so this gives the same results, failures
// included, as collecting every record first.
//
// Lowering a search text value by value, each followed by its space, gives the same text as
// lowering the joined text: the space is neither Cased nor Case_Ignorable, so the Final_Sigma
// context stops at it just as it stops at either end of a value.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding.h"
#include "functions.h"
#include "prefilter.h"
#include "record_walk.h"
#include "search.h"
#include "term_search.h"
#include "unicode.h"
#include "weight_table.h"

namespace {

// The parameters of loc, in order; the first three are required.
enum Parameter : std::size_t { kQuery, kDatabaseInput, kMapping, kFieldName, kParameterCount };
const char* const kParameters[kParameterCount] = {"query", "database_input", "mapping", "field_name"};
const Signature kSignature{"loc", kParameters, kFieldName};

// What loc needs to match a record.
struct Matcher {
    const std::vector<Term>& terms;   // not empty
    Prefilter& prefilter;             // of the same terms
    const WeightTable& weights;
    double query_score;
    std::string lowered{};            // the search text of the record in hand, lowered and padded
};

// A qualifying record's match count and score distance.
struct Match {
    std::uint64_t count;
    double distance;
};

// Lowers, matches and, when at least one term occurs, scores one search text given in pieces
// (each followed by a space when `spaced`). Nothing when no term occurs; the prefilter rules out
// most such texts from their raw pieces, before anything is lowered.
std::optional<Match> match_search_text(Matcher& matcher, std::span<const StrView> pieces, bool spaced) {
    if (!prefilter_may_match(matcher.prefilter, pieces)) return std::nullopt;
    const std::string_view text = lower_search_text(pieces, spaced, matcher.lowered);
    const std::uint64_t count = match_count(matcher.terms, text);
    if (count == 0) return std::nullopt;
    return Match{count, score_distance(matcher.query_score, text, matcher.weights)};
}

// A new list of the Candidates' record JSONs, in order.
OwnedRef result_list(std::vector<Candidate>& candidates) {
    OwnedRef list = created(PyList_New(std::ssize(candidates)));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), candidates[i].json.release());  // steals the str
    }
    return list;
}

}  // namespace

double score_distance(double query_score, std::string_view text, const WeightTable& weights) {
    return std::fabs(query_score - positional_score(text, weights));
}

// Sorts the Candidates stably: more matched terms first, then the smaller distance. Distances
// are compared only between Candidates with equal match counts, and a NaN distance has no
// order with any other; so the ranking fails exactly when a NaN distance shares its match
// count with another Candidate (any correct sort compares each pair of neighbours in its
// output). The sort itself places NaN after every number to stay a strict weak order; the
// check that follows fails before that placement is ever seen.
void rank_candidates(std::vector<Candidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.match_count != b.match_count) return a.match_count > b.match_count;
        bool a_nan = std::isnan(a.distance);
        bool b_nan = std::isnan(b.distance);
        if (a_nan || b_nan) return !a_nan && b_nan;
        return a.distance < b.distance;
    });
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const Candidate& a = candidates[i - 1];
        const Candidate& b = candidates[i];
        if (a.match_count == b.match_count && (std::isnan(a.distance) || std::isnan(b.distance))) {
            throw_internal_failure("expected an ordering of two score distances, but there is none: one of them is NaN");
        }
    }
}

Result<OwnedRef> loc_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[kParameterCount] = {};
    QV_CHECK(bind_arguments(kSignature, args, nargs, kwnames, slots));
    // The texts are views into the arguments' UTF-8 forms: the caller holds the arguments for
    // the whole call.
    QV_TRY(const std::string_view query, converted_argument("query", text_view(slots[kQuery])));
    QV_TRY(const WeightTable weights, converted_argument("mapping", weight_table_from(slots[kMapping])));
    // The field name is compared with the records' keys by code points: the text rule only
    // checks it.
    std::optional<StrView> field_name;
    if (slots[kFieldName] != nullptr && slots[kFieldName] != Py_None) {
        QV_CHECK(converted_argument("field_name", text_view(slots[kFieldName])));
        field_name = str_view_of(slots[kFieldName]);
    }

    // The query is prepared before the walk rather than after it: lowering, splitting and
    // scoring run no Python code and cannot fail, so no caller can tell the difference.
    std::string lowered_query;
    unicode_lower(query, lowered_query);
    const std::vector<Term> terms = term_set_of(lowered_query);
    const double query_score = positional_score(lowered_query, weights);

    // Without a term no record can qualify, but every one is still collected and serialised.
    Prefilter prefilter = prefilter_of(terms);
    Matcher matcher{terms, prefilter, weights, query_score};
    std::vector<Candidate> candidates;
    RecordWalk walk(slots[kDatabaseInput], field_name, /*read_values=*/!terms.empty());
    for (;;) {
        QV_TRY(const bool found, walk.next());
        if (!found) break;
        // An empty search text holds no term: only records with pieces are matched.
        std::optional<Match> match;
        if (!walk.pieces().empty()) match = match_search_text(matcher, walk.pieces(), walk.spaced());
        QV_TRY(OwnedRef json, walk.serialise());
        if (match) candidates.push_back({std::move(json), match->count, match->distance});
    }

    rank_candidates(candidates);
    return result_list(candidates);
}
