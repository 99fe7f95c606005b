// src/search.cpp: loc, which ranks the records of a collection against a free-text query.
//
// loc drives the record walk and matches each record as the walk finds it (search_stages.h): its
// search text is lowered into one reused buffer, its terms counted and, when it qualifies, scored,
// so that only the Candidates are kept. The match runs right after the walk has read the record's
// dict and before the record is serialised, while the record is fresh in the cache. Nothing the
// caller can observe depends on it (lowering and scoring run no Python code and cannot fail, and
// a record is serialised whatever its match), so this gives the same results, failures included,
// as collecting every record first.

#include "search.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding.h"
#include "functions.h"
#include "record_walk.h"
#include "search_stages.h"
#include "weight_table.h"

namespace {

// The parameters of loc, in order; the first three are required.
enum Parameter : std::size_t { kQuery, kDatabaseInput, kMapping, kFieldName, kParameterCount };
const char* const kParameters[kParameterCount] = {"query", "database_input", "mapping", "field_name"};
const Signature kSignature{"loc", kParameters, kFieldName};

// A new list of the Candidates' record JSONs, in order.
OwnedRef result_list(std::vector<Candidate>& candidates) {
    OwnedRef list = created(PyList_New(std::ssize(candidates)));
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), candidates[i].json.release());  // steals the str
    }
    return list;
}

}  // namespace

void rank_candidates(std::vector<Candidate>& candidates) {
    if (!search_rank(std::span(candidates))) throw_internal_failure(std::string(kSearchNoOrderMessage));
}

Result<OwnedRef> loc_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[kParameterCount] = {};
    QV_CHECK(bind_arguments(kSignature, args, nargs, kwnames, slots));
    // The texts are views into the arguments' UTF-8 forms: the caller holds the arguments for
    // the whole call.
    QV_TRY(const std::string_view query_text, converted_argument("query", text_view(slots[kQuery])));
    QV_TRY(const WeightTable weights, converted_argument("mapping", weight_table_from(slots[kMapping])));
    // The field name is compared with the records' keys by code points: the text rule only
    // checks it.
    std::optional<StrView> field_name;
    if (slots[kFieldName] != nullptr && slots[kFieldName] != Py_None) {
        QV_CHECK(converted_argument("field_name", text_view(slots[kFieldName])));
        field_name = str_view_of(slots[kFieldName]);
    }

    // The query is prepared before the walk rather than after it: preparing it runs no Python
    // code and cannot fail, so no caller can tell the difference.
    SearchQuery query;
    search_query_prepare(query, query_text, weights);

    // Without a term no record can qualify, but every one is still collected and serialised.
    SearchMatcher matcher = search_matcher_of(query);
    std::vector<Candidate> candidates;
    RecordWalk walk = record_walk_of(slots[kDatabaseInput], field_name, /*read_values=*/!query.terms.empty());
    for (;;) {
        QV_TRY(const bool found, record_walk_next(walk));
        if (!found) break;
        const std::optional<SearchMatch> match = search_match(matcher, walk.pieces, walk.spaced);
        QV_TRY(OwnedRef json, record_walk_serialise(walk));
        if (match) candidates.push_back({std::move(json), match->count, match->distance});
    }

    rank_candidates(candidates);
    return result_list(candidates);
}
