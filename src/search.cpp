// src/search.cpp: loc, which ranks the records of a collection against a free-text query.
//
// The records are matched as the walk finds them: each record's search text is lowered into
// one reused buffer, its terms counted and, when it qualifies, scored, so that only the
// Candidates are kept. Nothing the caller can observe happens between finding a record and
// ranking it (lowering and scoring run no Python code and cannot fail), so this gives the
// same results, failures included, as collecting every record first. Lowering a search text
// value by value, each followed by its space, gives the same text as lowering the joined
// text: the space is neither Cased nor Case_Ignorable, so the Final_Sigma context stops at it
// just as it stops at either end of a value.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Appends the lowercase form of one str of a search text. An all-ASCII str has only A to Z to
// change, a byte at a time, with no Final_Sigma context to look at.
void lower_piece(const TextPiece& piece, std::string& out) {
    if (!piece.ascii) {
        unicode_lower(piece.text, out);
        return;
    }
    const std::size_t start = out.size();
    out.resize_and_overwrite(start + piece.text.size(), [&](char* data, std::size_t size) {
        const auto* from = reinterpret_cast<const unsigned char*>(piece.text.data());
        auto* to = reinterpret_cast<unsigned char*>(data + start);
        for (std::size_t i = 0; i < piece.text.size(); ++i) {
            unsigned char c = from[i];
            to[i] = static_cast<unsigned char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
        }
        return size;
    });
}

// The number of terms that occur in `text` as a run of bytes, each counted once.
std::uint64_t match_count(const std::vector<std::string_view>& terms, std::string_view text) {
    std::uint64_t count = 0;
    for (std::string_view term : terms) {
        count += memmem(text.data(), text.size(), term.data(), term.size()) != nullptr;
    }
    return count;
}

// The distinct terms of the lowered query, as views into it.
std::vector<std::string_view> term_set_of(std::string_view lowered_query) {
    std::vector<std::string_view> terms;
    unicode_split_terms(lowered_query, terms);
    std::sort(terms.begin(), terms.end());
    terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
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

    std::string lowered_query;
    unicode_lower(*query, lowered_query);
    const std::vector<std::string_view> terms = term_set_of(lowered_query);
    const double query_score = positional_score(lowered_query, *weights);

    std::vector<Candidate> candidates;
    std::string lowered;  // the search text of the record in hand, lowered
    auto match_record = [&](RecordEntry& entry) {
        if (terms.empty()) return;  // no record can qualify, but every one is still collected
        lowered.clear();
        for (const TextPiece& piece : entry.pieces) {
            lower_piece(piece, lowered);
            if (entry.spaced) lowered.push_back(' ');
        }
        std::uint64_t count = match_count(terms, lowered);
        if (count == 0) return;
        double distance = std::fabs(query_score - positional_score(lowered, *weights));
        candidates.push_back({std::move(entry.json), count, distance});
    };
    process_item_full(slots[1], field_name, record_sink(match_record));

    rank_candidates(candidates);
    return result_list(candidates);
}
