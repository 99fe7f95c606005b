// src/weight_table.cpp: loc's WeightTable, built from its `mapping` argument, and the
// position-weighted score of a text.

#include "weight_table.h"

#include <bit>

#include "binding.h"
#include "dict_walk.h"
#include "utf8.h"

namespace {

// Fibonacci hashing: deterministic, and spreads neighbouring code points (the letters of one
// script) over the whole table.
std::size_t slot_of(char32_t c, std::size_t mask) {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(c) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// Room for `count` characters at or above the direct table's limit, at most half full.
void weight_table_reserve(WeightTable& table, std::size_t count) {
    std::size_t slots = std::bit_ceil(count * 2 < 8 ? std::size_t{8} : count * 2);
    table.keys.assign(slots, WeightTable::kNoKey);
    table.weights.assign(slots, 0.0);
}

// Inserts or replaces the weight of `c`.
void weight_table_put(WeightTable& table, char32_t c, double weight) {
    if (weight != 0.0) table.any_weight = true;  // NaN too
    if (c < WeightTable::kDirectLimit) {
        table.direct[c] = weight;
        return;
    }
    const std::size_t mask = table.keys.size() - 1;
    std::size_t at = slot_of(c, mask);
    while (table.keys[at] != WeightTable::kNoKey && table.keys[at] != c) at = (at + 1) & mask;
    if (table.keys[at] == WeightTable::kNoKey) {
        table.keys[at] = c;
        ++table.hashed;
    }
    table.weights[at] = weight;
}

// The weight of the value of one item: a float directly, anything else through the host.
Result<double> weight_from(PyObject* value) {
    if (PyFloat_CheckExact(value)) return PyFloat_AS_DOUBLE(value);
    double weight = PyFloat_AsDouble(value);
    if (weight == -1.0 && PyErr_Occurred()) return fetch_failure_or_throw();
    return weight;
}

// The one character of a key.
Result<char32_t> character_from(PyObject* key) {
    QV_TRY(std::string_view text, text_view(key));
    std::size_t at = 0;
    char32_t c = text.empty() ? 0 : utf8_next(text, at);
    if (text.empty() || at != text.size()) return fail(PyExc_ValueError, "expected a string of length 1");
    return c;
}

// The weight of `c`: +0.0 when the table has none.
double weight_of(const WeightTable& table, char32_t c) {
    if (c < WeightTable::kDirectLimit) return table.direct[c];
    if (table.hashed == 0) return 0.0;
    const std::size_t mask = table.keys.size() - 1;
    for (std::size_t at = slot_of(c, mask);; at = (at + 1) & mask) {
        if (table.keys[at] == c) return table.weights[at];
        if (table.keys[at] == WeightTable::kNoKey) return 0.0;
    }
}

}  // namespace

Result<WeightTable> weight_table_from(PyObject* mapping) {
    if (!PyDict_Check(mapping)) return wrong_type(mapping, "PyDict");
    WeightTable table;
    table.direct.assign(WeightTable::kDirectLimit, 0.0);
    // Every item may need the hash table: size it for all of them, so that it never grows.
    weight_table_reserve(table, static_cast<std::size_t>(PyDict_GET_SIZE(mapping)));
    DictWalk walk{mapping};
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (dict_walk_next(walk, &key, &value)) {
        QV_TRY(char32_t c, character_from(key));
        // The value's own conversion code may drop it from the dict: hold it meanwhile.
        OwnedRef held = OwnedRef::borrow(value);
        QV_TRY(double weight, weight_from(held.get()));
        weight_table_put(table, c, weight);
    }
    return table;
}


// Every character's product is added, a zero included: p * (+-0.0) is a zero for every finite
// position p, and adding a zero leaves the sum unchanged unless the sum is -0.0, which it never
// is (it starts at +0.0, and x + y rounds to -0.0 only when both are -0.0). So adding the zero
// products gives the same bits as skipping them, without a branch per character. The
// position is counted in every case, whitespace included.
double positional_score(std::string_view text, const WeightTable& table) {
    double sum = 0.0;
    if (!table.any_weight) return sum;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const double* direct = table.direct.data();
    const std::size_t size = text.size();
    // The position as a double, counted up by 1.0: exact up to 2^53, so it equals the count
    // converted to a double, without a conversion per character.
    double position = 0.0;
    std::size_t at = 0;
    while (at < size) {
        position = position + 1.0;
        const unsigned char byte = bytes[at];
        double weight;
        if (byte < 0x80) {
            weight = direct[byte];
            at += 1;
        } else if (byte < 0xE0) {
            weight = direct[utf8_two_byte(byte, bytes[at + 1])];
            at += 2;
        } else if (table.hashed == 0) {
            at += byte < 0xF0 ? 3 : 4;  // no weight at or above U+0800
            continue;
        } else {
            weight = weight_of(table, utf8_next(text, at));
        }
        double p = position;
        p = p * 0.1;
        const double t = p * weight;
        sum = sum + t;
    }
    return sum;
}
