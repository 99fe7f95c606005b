// src/search.cpp: loc, which ranks the records of a collection against a free-text query.
//
// The records are matched as the walk finds them: each record's search text is lowered into
// one reused buffer, its terms counted and, when it qualifies, scored, so that only the
// Candidates are kept. The walk does this right after reading a record's dict and before
// serialising it, while the record is fresh in the cache. Nothing the caller can observe
// depends on it (lowering and scoring run no Python code and cannot fail, and a record is
// serialised whatever its match), so this gives the same results, failures included, as
// collecting every record first. Lowering a search text
// value by value, each followed by its space, gives the same text as lowering the joined
// text: the space is neither Cased nor Case_Ignorable, so the Final_Sigma context stops at it
// just as it stops at either end of a value.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binding.h"
#include "functions.h"
#include "record_collection.h"
#include "unicode.h"
#include "weight_table.h"

namespace {

const char* const kParameters[] = {"query", "database_input", "mapping", "field_name"};
const Signature kSignature{"loc", kParameters, 3};

// One qualifying record.
struct Candidate {
    OwnedRef json;             // the record JSON, an exact str, moved into the result
    std::uint64_t match_count;
    double distance;           // |query score - text score|: +0.0 or more, +inf, or NaN
};

// Bytes that may be read past the end of a text handed to `text_contains`.
constexpr std::size_t kSearchPadding = 16;

// A term of the TermSet, ready for the search: when the bytes after its first one are at most
// eight, they are also kept as one word (with the mask of the bytes that count), so that a
// candidate position is checked with one load and compare instead of a call to memcmp.
struct Term {
    std::string_view text;
    std::uint64_t rest = 0;       // text[1, m), in memory order
    std::uint64_t rest_mask = 0;  // ones over those bytes; 0 when there are more than eight
};

Term term_from(std::string_view text) {
    Term term{text};
    const std::size_t rest = text.size() - 1;
    if (rest <= 8) {
        unsigned char bytes[8] = {};
        unsigned char mask[8] = {};
        std::memcpy(bytes, text.data() + 1, rest);
        std::memset(mask, 0xFF, rest);
        std::memcpy(&term.rest, bytes, 8);
        std::memcpy(&term.rest_mask, mask, 8);
    }
    return term;
}

// True when the term occurs in `data` at `at`, given that its first byte does; reads at most
// the eight bytes after `at`.
bool term_rest_matches(const char* data, std::size_t at, const Term& term) {
    if (term.rest_mask == 0) return std::memcmp(data + at + 1, term.text.data() + 1, term.text.size() - 1) == 0;
    std::uint64_t word;
    std::memcpy(&word, data + at + 1, 8);
    return ((word ^ term.rest) & term.rest_mask) == 0;
}

// True when `term` occurs in `text` as a run of bytes. The kSearchPadding bytes after the text
// must be readable; their content does not matter.
//
// Search texts are short (a few hundred bytes) and terms shorter still, so the search filters
// sixteen start positions at a time on the term's first and last bytes, then compares the
// bytes in between where both match. The last block may reach into the padding; its start
// positions past the last possible one are masked off, so a match never uses padding bytes.
bool text_contains(std::string_view text, const Term& term) {
    const std::size_t n = text.size();
    const std::size_t m = term.text.size();
    if (m > n) return false;
    const char* const data = text.data();
    const std::size_t last_start = n - m;
#if defined(__SSE2__)
    const __m128i firsts = _mm_set1_epi8(term.text.front());
    const __m128i lasts = _mm_set1_epi8(term.text.back());
    for (std::size_t at = 0; at <= last_start; at += 16) {
        // Reads data[at, at + m + 15), which ends at most 15 bytes past the text.
        const __m128i starts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i ends = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + m - 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(starts, firsts), _mm_cmpeq_epi8(ends, lasts))));
        if (last_start - at < 15) mask &= (2u << (last_start - at)) - 1;
        while (mask != 0) {
            // A candidate is at most last_start, so its eight following bytes end within the
            // padding.
            if (term_rest_matches(data, at + static_cast<std::size_t>(std::countr_zero(mask)), term)) return true;
            mask &= mask - 1;
        }
    }
    return false;
#else
    return memmem(data, n, term.text.data(), m) != nullptr;
#endif
}

// The number of terms that occur in `text`, each counted once (padded as for text_contains).
std::uint64_t match_count(const std::vector<Term>& terms, std::string_view text) {
    std::uint64_t count = 0;
    for (const Term& term : terms) count += text_contains(text, term);
    return count;
}

// The distinct terms of the lowered query, as views into it.
std::vector<Term> term_set_of(std::string_view lowered_query) {
    std::vector<std::string_view> texts;
    unicode_split_terms(lowered_query, texts);
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    std::vector<Term> terms;
    terms.reserve(texts.size());
    for (std::string_view text : texts) terms.push_back(term_from(text));
    return terms;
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
            internal_failure("expected an ordering of two score distances, but there is none: one of them is NaN");
        }
    }
}

// Matches the records of the walk as it finds them and keeps the Candidates.
struct Matcher {
    const std::vector<Term>& terms;   // not empty
    const WeightTable& weights;
    double query_score;
    std::string lowered{};            // the search text of the record in hand, lowered and padded
    std::uint64_t count = 0;          // the match count of the record in hand
    double distance = 0.0;            // and its score distance, when the count is not 0
    std::vector<Candidate> candidates{};
};

// Lowers, matches and, when at least one term occurs, scores one search text; wants the record
// JSON when it qualifies.
bool matcher_examine(void* context, std::span<const std::string_view> pieces, bool spaced) {
    Matcher& matcher = *static_cast<Matcher*>(context);
    std::string& lowered = matcher.lowered;
    lowered.clear();
    for (std::string_view piece : pieces) {
        unicode_lower(piece, lowered);
        if (spaced) lowered.push_back(' ');
    }
    const std::size_t size = lowered.size();
    lowered.append(kSearchPadding, '\0');
    const std::string_view text(lowered.data(), size);
    matcher.count = match_count(matcher.terms, text);
    if (matcher.count == 0) return false;
    matcher.distance = std::fabs(matcher.query_score - positional_score(text, matcher.weights));
    return true;
}

// Keeps the record just examined as a Candidate.
void matcher_receive(void* context, OwnedRef json) {
    Matcher& matcher = *static_cast<Matcher*>(context);
    matcher.candidates.push_back({std::move(json), matcher.count, matcher.distance});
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

Result<OwnedRef> loc_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    PyObject* slots[4] = {};
    QV_CHECK(bind_arguments(kSignature, args, nargs, kwnames, slots));
    // The texts are views into the arguments' UTF-8 forms: the caller holds the arguments for
    // the whole call.
    auto query = text_view(slots[0]);
    if (!query) return Failed(reword("query", std::move(query).error()));
    auto weights = weight_table_from(slots[2]);
    if (!weights) return Failed(reword("mapping", std::move(weights).error()));
    std::optional<std::string_view> field_name;
    if (slots[3] != nullptr && slots[3] != Py_None) {
        auto field = text_view(slots[3]);
        if (!field) return Failed(reword("field_name", std::move(field).error()));
        field_name = *field;
    }

    // The query is prepared before the walk rather than after it: lowering, splitting and
    // scoring run no Python code and cannot fail, so no caller can tell the difference.
    std::string lowered_query;
    unicode_lower(*query, lowered_query);
    const std::vector<Term> terms = term_set_of(lowered_query);
    const double query_score = positional_score(lowered_query, *weights);

    Matcher matcher{terms, *weights, query_score};
    RecordSink sink{&matcher, matcher_examine, matcher_receive};
    if (terms.empty()) sink.examine = nullptr;  // no record can qualify, but every one is still collected
    process_item_full(slots[1], field_name, sink);

    std::vector<Candidate>& candidates = matcher.candidates;
    rank_candidates(candidates);
    return result_list(candidates);
}
