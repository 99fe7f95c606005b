// src/float_text.h: a double's shortest round-trip digits laid out as text, positionally within a
// range of decimal exponents and in scientific form outside it; the layouts of the weight reader's
// messages and of Python's float repr are two settings of it.
#pragma once

#include <string>

/// Where the positional form is used, and how the scientific form writes its exponent.
struct FloatTextLayout {
    int positional_min;         ///< the smallest decimal exponent written positionally
    int positional_max;         ///< the largest one
    int exponent_min_digits;    ///< the scientific form's exponent has at least this many digits
};

/// The weight reader's messages: positional from 1e-5 to below 1e16, "1e-6", "1e+16".
inline constexpr FloatTextLayout kMessageFloatLayout{-5, 15, 1};
/// Python's repr of a float: positional from 1e-4 to below 1e16, "1e-05", "1e+16".
inline constexpr FloatTextLayout kReprFloatLayout{-4, 15, 2};

/// Appends the text of the finite `value` to `out`: the shortest digits that read back as it (the
/// first digit, then the others after a point), "-" for a negative value (-0.0 too), at least one
/// digit after the point in the positional form ("100.0", "0.0"), "d.ddde+XX" (no point for a
/// single digit) in the scientific one.
void float_text_append(double value, const FloatTextLayout& layout, std::string& out);
