// src/unicode.h: Unicode 17.0 character data for texts held as UTF-8: lowering, term
// splitting at White_Space, and the character classes that quoted strings escape.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

/// Appends the lowercase form of `text` (valid UTF-8) to `out`: every character replaced by
/// its full default lowercase mapping, capital sigma by the Final_Sigma rule, no language
/// tailoring and no normalisation.
void unicode_lower(std::string_view text, std::string& out);

/// True for the 25 code points with the White_Space property.
bool unicode_is_white_space(char32_t c);

/// Appends to `terms` every maximal run of non-White_Space characters of `text` (valid
/// UTF-8), as views into `text`, in order; repeated terms are appended again.
void unicode_split_terms(std::string_view text, std::vector<std::string_view>& terms);

/// True when the quoted form of a string writes `c` as an escape: Grapheme_Extend characters
/// and those of general category Cc, Cf, Cs, Co, Cn, Zl, Zp, or Zs other than U+0020.
bool unicode_needs_hex_escape(char32_t c);

/// Decodes the character that starts at `text[at]` (valid UTF-8) and moves `at` past it.
inline char32_t utf8_next(std::string_view text, std::size_t& at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    char32_t c = bytes[at];
    if (c < 0x80) {
        at += 1;
        return c;
    }
    if (c < 0xE0) {
        c = ((c & 0x1F) << 6) | (bytes[at + 1] & 0x3F);
        at += 2;
    } else if (c < 0xF0) {
        c = ((c & 0x0F) << 12) | ((bytes[at + 1] & 0x3F) << 6) | (bytes[at + 2] & 0x3F);
        at += 3;
    } else {
        c = ((c & 0x07) << 18) | ((bytes[at + 1] & 0x3F) << 12) | ((bytes[at + 2] & 0x3F) << 6) | (bytes[at + 3] & 0x3F);
        at += 4;
    }
    return c;
}

/// Appends the UTF-8 form of the scalar value `c` to `out`.
inline void utf8_append(char32_t c, std::string& out) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}
