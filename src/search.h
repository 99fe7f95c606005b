// src/search.h: the steps of loc that follow the record walk, scoring a matched record and ranking
// the qualifying ones, for loc (search.cpp) and the test module's timing of each step.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "owned_ref.h"
#include "weight_table.h"

/// One qualifying record.
struct Candidate {
    OwnedRef json;             ///< the record JSON, an exact str, moved into the result
    std::uint64_t match_count;
    double distance;           ///< |query score - text score|: +0.0 or more, +inf, or NaN
};

/// The score distance of a record whose lowered search text is `text` (without its padding) from a
/// query whose score is `query_score`.
double score_distance(double query_score, std::string_view text, const WeightTable& weights);

/// Sorts the Candidates stably: more matched terms first, then the smaller distance. Ends the call
/// with InternalFailure when a NaN distance shares its match count with another Candidate, as two
/// such distances have no order.
void rank_candidates(std::vector<Candidate>& candidates);
