// src/unicode.cpp: PLACEHOLDER until the generated Unicode tables land: lowers ASCII only
// and escapes only ASCII controls. The whitespace test is complete.

#include "unicode.h"

void unicode_lower(std::string_view text, std::string& out) {
    for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
}

bool unicode_is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void unicode_split_terms(std::string_view text, std::vector<std::string_view>& terms) {
    std::size_t at = 0, start = 0;
    bool in_term = false;
    while (at < text.size()) {
        std::size_t here = at;
        char32_t c = utf8_next(text, at);
        if (unicode_is_white_space(c)) {
            if (in_term) terms.push_back(text.substr(start, here - start));
            in_term = false;
        } else if (!in_term) {
            in_term = true;
            start = here;
        }
    }
    if (in_term) terms.push_back(text.substr(start));
}

bool unicode_needs_hex_escape(char32_t c) { return c < 0x20 || c == 0x7F; }
