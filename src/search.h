// src/search.h: loc's candidates and their ranking, which ends loc's call when there is no order,
// for loc (search.cpp) and the test module's timing of each of its stages (search_stages.h).
#pragma once

#include <cstdint>
#include <vector>

#include "owned_ref.h"

/// One qualifying record.
struct Candidate {
    OwnedRef json;             ///< the record JSON, an exact str, moved into the result
    std::uint64_t match_count;
    double distance;           ///< |query score - text score|: +0.0 or more, +inf, or NaN
};

/// Ranks the Candidates (search_rank, search_stages.h): ends the call with InternalFailure when a
/// NaN distance shares its match count with another Candidate, as two such distances have no order.
void rank_candidates(std::vector<Candidate>& candidates);
