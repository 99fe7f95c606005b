// src/json_text.h: what the JSON reader and the record writer share about JSON's text: white
// space, the hex digits of \u escapes, surrogates, and the decoding of a string's escapes.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool json_is_white_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline bool json_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

/// The value of the four hex digits at `p`, or -1 when one of them is not a hex digit.
inline int json_hex4(const unsigned char* p) {
    int value = 0;
    for (int i = 0; i < 4; ++i) {
        const unsigned c = p[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<int>(c - '0');
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            digit = static_cast<int>((c | 0x20) - 'a' + 10);
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

inline bool json_is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool json_is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

/// The character of the escape whose backslash is at `p` (a valid escape of a string whose closing
/// quote is at `end`), joining a high surrogate with the low one of a \u escape right after it as the
/// json module does; moves `p` past what it read. A surrogate left alone is returned as it is.
inline char32_t json_decode_escape(const unsigned char*& p, const unsigned char* end) {
    const unsigned char kind = p[1];
    if (kind != 'u') {
        p += 2;
        switch (kind) {
            case 'b': return '\b';
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            default: return kind;  // '"', '\\', '/'
        }
    }
    char32_t c = static_cast<char32_t>(json_hex4(p + 2));
    p += 6;
    if (json_is_high_surrogate(c) && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
        const int low = json_hex4(p + 2);
        if (low >= 0 && json_is_low_surrogate(static_cast<char32_t>(low))) {
            p += 6;
            return 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
        }
    }
    return c;
}
