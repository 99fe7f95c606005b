// src/scan_kept.h: the matches a scan keeps, each a small fixed record (where the record is, its
// match count and score distance), and their ranking as loc ranks its candidates: more matched
// terms first, then the smaller distance, ties in input order; bounded to the best K with a limit.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "search_stages.h"

/// One matched record: which input, where its bytes are in that input's (decompressed) stream,
/// and its match. `bytes` holds the record's own `length` bytes when the input cannot be read again
/// (standard input, gzip, a bytes object); it is null for a regular file, read again at the end.
struct KeptMatch {
    std::uint64_t match_count;
    double distance;
    std::uint32_t input;
    std::uint64_t offset;
    std::uint64_t length;
    std::unique_ptr<char[]> bytes{};
};

/// How many matches had each match count, and whether one of them had a NaN distance: a ranking
/// has no order exactly when a NaN distance shares its match count with another match, which a
/// bounded ranking must know of the matches it drops too.
struct CountCensus {
    struct Entry {
        std::uint64_t matches = 0;
        bool nan = false;
    };
    std::map<std::uint64_t, Entry> by_count;

    void add(std::uint64_t count, double distance) {
        Entry& entry = by_count[count];
        ++entry.matches;
        entry.nan = entry.nan || std::isnan(distance);
    }
    void add(const CountCensus& other) {
        for (const auto& [count, entry] : other.by_count) {
            Entry& mine = by_count[count];
            mine.matches += entry.matches;
            mine.nan = mine.nan || entry.nan;
        }
    }
    /// True when the matches seen so far have an order.
    bool ordered() const {
        for (const auto& [count, entry] : by_count) {
            if (entry.nan && entry.matches > 1) return false;
        }
        return true;
    }
};

/// The matches kept so far, in input order until ranked. With a limit K, `trim` ranks them and
/// keeps the best K whenever they reach twice that many, so that memory stays bounded by K; the
/// ranking is stable, and the matches appended later come later in the input, so ties stay in
/// input order.
struct KeptMatches {
    std::vector<KeptMatch> matches;
    CountCensus census;
    std::optional<std::size_t> limit;

    void add(KeptMatch match) {
        census.add(match.match_count, match.distance);
        matches.push_back(std::move(match));
        if (limit && matches.size() >= 2 * *limit + 2) trim();
    }
    /// Takes over the matches of a later part of the input (kept by another KeptMatches).
    void add_all(KeptMatches&& later) {
        census.add(later.census);
        for (KeptMatch& match : later.matches) matches.push_back(std::move(match));
        later.matches.clear();
        if (limit && matches.size() >= 2 * *limit + 2) trim();
    }
    /// Ranks the matches and keeps the best `limit` (all without one). The order among matches
    /// whose ranking has no order is unspecified: `census.ordered()` tells.
    void trim() {
        (void)search_rank(std::span<KeptMatch>(matches));
        if (limit && matches.size() > *limit) matches.resize(*limit);
    }
};
