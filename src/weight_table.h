// src/weight_table.h: loc's WeightTable (character to weight), built from its `mapping`
// argument, and the position-weighted score of a text. (load_mapping keeps no WeightTable: its
// reader reduces the file's keys to first characters itself, weight_reader.h.)
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "failure.h"

/// A map from character to weight; an absent character weighs +0.0. Characters below U+0800
/// (those of one or two UTF-8 bytes: ASCII, Latin, Greek, Cyrillic and more) sit in a direct
/// table, all others in an open-addressing hash table sized before it is filled.
struct WeightTable {
    static constexpr char32_t kDirectLimit = 0x800;
    static constexpr char32_t kNoKey = 0xFFFFFFFF;  // not a Unicode scalar value

    std::vector<double> direct;   ///< kDirectLimit weights, +0.0 where none was given
    std::vector<char32_t> keys;   ///< slots of the hash table; kNoKey marks a free slot
    std::vector<double> weights;  ///< the weight of each slot's key
    std::size_t hashed = 0;       ///< characters in the hash table
    bool any_weight = false;      ///< some weight is not a zero (NaN counts as not zero)
};

/// Converts `mapping` (a dict of one-character str to anything the host converts to float)
/// into a WeightTable, visiting the items in the dict's own order, key then value. Fails with
/// the TypeError "... cannot be converted to 'PyDict'" for a non-dict, the TypeError "...
/// cannot be converted to 'PyString'" for a non-str key, the host's encoding error for a key
/// holding a lone surrogate, the ValueError "expected a string of length 1", or the host's
/// error for a value it cannot convert. The caller rewords the failure for "mapping". A dict
/// changed by a value's conversion ends the call with InternalFailure.
Result<WeightTable> weight_table_from(PyObject* mapping);

/// The sum, from +0.0 and in character order, of ((i as a double) * 0.1) * weight(c_i), the
/// positions i counted from 1 over the characters of `text` (valid UTF-8). Every step is one
/// IEEE double operation in that order.
double positional_score(std::string_view text, const WeightTable& table);
