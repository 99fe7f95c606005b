// src/weight_messages.cpp: the descriptions inside the weight file reader's messages: the quoted
// form of a string, the text of a number, and the C library's text of an errno.

#include "weight_messages.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "unicode.h"
#include "utf8.h"

namespace {

// strerror_r comes in two forms: the XSI one returns a status, the GNU one the text.
[[maybe_unused]] const char* strerror_text(int status, const char* buffer) {
    return status == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char* strerror_text(const char* text, const char*) { return text; }

}  // namespace

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = utf8_next(text, at);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                if (unicode_needs_hex_escape(c)) {
                    char digits[8];
                    auto done = std::to_chars(digits, digits + sizeof digits, static_cast<std::uint32_t>(c), 16);
                    out += "\\u{";
                    out.append(digits, done.ptr);
                    out += "}";
                } else {
                    utf8_append(c, out);
                }
        }
    }
    out += "\"";
    return out;
}

std::string float_text(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char chars[64];
    auto done = std::to_chars(chars, chars + sizeof chars, value, std::chars_format::scientific);
    std::string_view scientific(chars, static_cast<std::size_t>(done.ptr - chars));  // "-d.ddde+XX"
    std::string out;
    if (scientific.front() == '-') {
        out += '-';
        scientific.remove_prefix(1);
    }
    std::size_t e_at = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e_at)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e_at + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    const int n = static_cast<int>(digits.size());
    if (exponent >= -5 && exponent <= 15) {
        if (exponent >= n - 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent - n + 1), '0');
            out += ".0";
        } else if (exponent >= 0) {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        } else {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    return out;
}

std::string number_description(bool plain_integer, bool negative, std::uint64_t significand, double value) {
    constexpr std::uint64_t kMostNegative = 1ULL << 63;
    if (plain_integer && (!negative || (significand != 0 && significand <= kMostNegative))) {
        return "integer `" + std::string(negative ? "-" : "") + std::to_string(significand) + "`";
    }
    return "floating point `" + float_text(value) + "`";
}

std::string os_error_text(int error) {
    char buffer[256] = "";
    const char* text = strerror_text(strerror_r(error, buffer, sizeof buffer), buffer);
    std::string out;
    utf8_append_repaired(text, out);
    out += " (os error ";
    out += std::to_string(error);
    out += ")";
    return out;
}
