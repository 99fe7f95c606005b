// src/weight_messages.cpp: the descriptions inside the weight file reader's messages: the quoted
// form of a string, the text of a number, and the C library's text of an errno.

#include "weight_messages.h"

#include <charconv>
#include <cstring>

#include "float_text.h"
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
    std::string out;
    float_text_append(value, kMessageFloatLayout, out);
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
