// src/json_numbers.cpp: numbers of the native JSON path (see json_numbers.h). The conversion is
// the C++ library's correctly rounded std::from_chars where it has one for double, otherwise
// strtod_l in the "C" locale (never the process's locale); repr's text is float_text's layout of
// the shortest digits.

#include "json_numbers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#if !(defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L)
#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>  // strtod_l
#endif
#endif

#include "float_text.h"

namespace {

// The decimal exponent of the first nonzero digit of the float `text` (1.5e3 gives 3, 0.02 gives
// -2), clamped far beyond a double's range; `zero` when every digit is 0.
std::int64_t decimal_magnitude(std::string_view text, bool& zero) {
    constexpr std::int64_t kFar = 1'000'000'000;
    std::size_t i = text.front() == '-' ? 1 : 0;
    std::int64_t magnitude = 0;
    bool found = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (!found && text[i] != '0') {
            found = true;
            magnitude = -1;  // counted up by the digits that follow
        }
        if (found) ++magnitude;
    }
    if (i < text.size() && text[i] == '.') {
        std::int64_t place = 0;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            --place;
            if (!found && text[i] != '0') {
                found = true;
                magnitude = place;
            }
        }
    }
    zero = !found;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        for (; i < text.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), kFar);
        if (negative) exponent = -exponent;
    }
    return magnitude + exponent;
}

}  // namespace

double json_float_value(std::string_view text) {
    const bool negative = text.front() == '-';
    double value = 0;
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        bool zero = false;
        value = decimal_magnitude(text, zero) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) value = -value;
    }
#else
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string terminated(text);
    value = strtod_l(terminated.c_str(), nullptr, c_locale);
#endif
    return value;
}

bool json_float_overflows(std::string_view text) {
    bool zero = false;
    const std::int64_t magnitude = decimal_magnitude(text, zero);
    if (zero || magnitude < 308) return false;
    if (magnitude > 308) return true;
    return std::isinf(json_float_value(text));
}

void json_number_append(std::string_view text, std::string& out) {
    if (text == "NaN" || text == "Infinity" || text == "-Infinity") {
        out += text;
        return;
    }
    if (text.find_first_of(".eE") == std::string_view::npos) {
        out += text == "-0" ? std::string_view("0") : text;
        return;
    }
    const double value = json_float_value(text);
    if (std::isinf(value)) {
        out += value < 0 ? "-Infinity" : "Infinity";
        return;
    }
    float_text_append(value, kReprFloatLayout, out);
}
