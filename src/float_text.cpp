// src/float_text.cpp: a double's shortest round-trip digits laid out as text (see float_text.h).
// The digits come from std::to_chars, which gives the shortest form that reads back exactly.

#include "float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

void float_text_append(double value, const FloatTextLayout& layout, std::string& out) {
    if (value == 0) {
        out += std::signbit(value) ? "-0.0" : "0.0";
        return;
    }
    char chars[64];
    auto done = std::to_chars(chars, chars + sizeof chars, value, std::chars_format::scientific);
    std::string_view scientific(chars, static_cast<std::size_t>(done.ptr - chars));  // "-d.ddde+XX"
    if (scientific.front() == '-') {
        out += '-';
        scientific.remove_prefix(1);
    }
    // The point is dropped, leaving the significant digits, and the exponent is parsed as the
    // decimal power of the first digit; "1.2345e+03" gives digits "12345" (n 5) and exponent 3.
    const std::size_t e_at = scientific.find('e');
    char digits[32];
    int n = 0;
    for (char c : scientific.substr(0, e_at)) {
        if (c != '.') digits[n++] = c;
    }
    const std::string_view all(digits, static_cast<std::size_t>(n));
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e_at + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    if (exponent >= layout.positional_min && exponent <= layout.positional_max) {
        // Every digit lies before the point, so zeros pad up to it: 1e+02 gives "1", "00", ".0",
        // so "100.0".
        if (exponent >= n - 1) {
            out += all;
            out.append(static_cast<std::size_t>(exponent - n + 1), '0');
            out += ".0";
        } else if (exponent >= 0) {
            out += all.substr(0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out += all.substr(static_cast<std::size_t>(exponent + 1));
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += all;
        }
        return;
    }
    // Scientific form: with kReprFloatLayout, 1e-05 takes magnitude "5" padded to two digits,
    // "1e-05".
    out += all[0];
    if (n > 1) {
        out += '.';
        out += all.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const std::string magnitude = std::to_string(exponent < 0 ? -exponent : exponent);
    if (magnitude.size() < static_cast<std::size_t>(layout.exponent_min_digits)) {
        out.append(static_cast<std::size_t>(layout.exponent_min_digits) - magnitude.size(), '0');
    }
    out += magnitude;
}
