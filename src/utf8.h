// src/utf8.h: UTF-8, the one form in which the module holds text: decoding a character forwards
// and backwards, encoding one, and the strict validator (no overlong forms, no surrogates, nothing
// above U+10FFFF).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

/// The character (below U+0800) of the two-byte sequence `lead`, `next` (valid UTF-8).
inline char32_t utf8_two_byte(unsigned lead, unsigned next) { return ((lead & 0x1Fu) << 6) | (next & 0x3Fu); }

/// Decodes the character that ends just before `text[end]` (valid UTF-8) and moves `end` back to
/// its first byte.
inline char32_t utf8_previous(std::string_view text, std::size_t& end) {
    std::size_t at = end - 1;
    while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    end = at;
    return utf8_next(text, at);
}

/// Writes the UTF-8 form of the scalar value `c` at `p` (room for 4 bytes) and returns its end.
inline char* utf8_put(char* p, char32_t c) {
    if (c < 0x80) {
        *p++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *p++ = static_cast<char>(0xE0 | (c >> 12));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return p;
}

/// Appends the UTF-8 form of the scalar value `c` to `out`.
inline void utf8_append(char32_t c, std::string& out) {
    char bytes[4];
    out.append(bytes, utf8_put(bytes, c));
}

// ---------------------------------------------------------------------------------------
// Validation
// ---------------------------------------------------------------------------------------

// Strict UTF-8 as an automaton with one table step per byte. The states are numbered so that
// state * 6 is a bit offset: the table row of a byte packs, in the 6-bit field at each state's
// offset, the offset of the state that the byte leads to. A step is then one shift and one mask,
// without a branch, which keeps the chain of dependent operations per byte short.
namespace utf8_detail {

enum State : int {
    kAccept = 0,  // between characters
    kReject = 1,
    kNeed1 = 2,  // one more continuation byte, any
    kNeed2 = 3,
    kNeed3 = 6,
    kAfterE0 = 4,  // second byte A0-BF: no overlong three-byte forms
    kAfterED = 5,  // second byte 80-9F: no surrogates
    kAfterF0 = 7,  // second byte 90-BF: no overlong four-byte forms
    kAfterF4 = 8,  // second byte 80-8F: nothing above U+10FFFF
};

constexpr int next_state(int state, unsigned byte) {
    const bool cont80 = byte >= 0x80 && byte <= 0x8F, cont90 = byte >= 0x90 && byte <= 0x9F,
               contA0 = byte >= 0xA0 && byte <= 0xBF, cont = cont80 || cont90 || contA0;
    switch (state) {
        case kAccept:
            if (byte < 0x80) return kAccept;
            if (byte >= 0xC2 && byte <= 0xDF) return kNeed1;
            if (byte == 0xE0) return kAfterE0;
            if (byte == 0xED) return kAfterED;
            if (byte >= 0xE1 && byte <= 0xEF) return kNeed2;
            if (byte == 0xF0) return kAfterF0;
            if (byte >= 0xF1 && byte <= 0xF3) return kNeed3;
            if (byte == 0xF4) return kAfterF4;
            return kReject;
        case kNeed1: return cont ? kAccept : kReject;
        case kNeed2: return cont ? kNeed1 : kReject;
        case kNeed3: return cont ? kNeed2 : kReject;
        case kAfterE0: return contA0 ? kNeed1 : kReject;
        case kAfterED: return cont80 || cont90 ? kNeed1 : kReject;
        case kAfterF0: return cont90 || contA0 ? kNeed2 : kReject;
        case kAfterF4: return cont80 ? kNeed2 : kReject;
        default: return kReject;
    }
}

inline constexpr std::array<std::uint64_t, 256> kRows = [] {
    std::array<std::uint64_t, 256> rows{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (int state = kAccept; state <= kAfterF4; ++state) {
            rows[byte] |= static_cast<std::uint64_t>(next_state(state, byte) * 6) << (state * 6);
        }
    }
    return rows;
}();

// The state (as its bit offset) after `byte`, from the state `offset`.
inline std::uint64_t step(std::uint64_t offset, unsigned char byte) { return (kRows[byte] >> offset) & 63; }

// The same step without the mask: the low six bits of the result are the next state's offset,
// the bits above are left over from the row. A shift on the target uses only the low six bits of
// its count, so the compiler drops the mask on the count, and a chain of steps costs one shift per
// byte; the state is read with `& 63` at the end.
inline std::uint64_t step_unmasked(std::uint64_t state, unsigned char byte) { return kRows[byte] >> (state & 63); }

}  // namespace utf8_detail

/// The validator a byte at a time, for text that comes in pieces: start from kUtf8Between and feed
/// every byte to utf8_check_step; utf8_check_between tells whether the bytes so far are valid and
/// end between characters. Once they are invalid, no byte makes them valid again.
using Utf8CheckState = std::uint64_t;
inline constexpr Utf8CheckState kUtf8Between = utf8_detail::kAccept;

inline Utf8CheckState utf8_check_step(Utf8CheckState state, unsigned char byte) {
    return utf8_detail::step_unmasked(state, byte);
}

inline bool utf8_check_between(Utf8CheckState state) { return (state & 63) == utf8_detail::kAccept; }

/// The length of the sequence that the lead byte `lead` starts (1 for a byte that starts none).
inline unsigned utf8_sequence_length(unsigned char lead) {
    if (lead < 0xC0) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return lead < 0xF8 ? 4 : 1;
}

/// True when [text, text + size) is valid UTF-8 (strict).
inline bool utf8_valid(const unsigned char* text, std::size_t size) {
    Utf8CheckState state = kUtf8Between;
    for (std::size_t i = 0; i < size; ++i) state = utf8_check_step(state, text[i]);
    return utf8_check_between(state);
}

/// The length of the longest valid prefix of [text, text + size) that ends between characters.
/// When it is shorter than `size`, `bad` receives the length of the maximal invalid part that
/// starts there (1 to 3 bytes: the start of a sequence that went wrong or was cut short, or one
/// byte that starts none), which a repair replaces with one U+FFFD; otherwise `bad` is 0.
inline std::size_t utf8_valid_prefix(const unsigned char* text, std::size_t size, std::size_t& bad) {
    using namespace utf8_detail;
    std::size_t character_start = 0;
    std::uint64_t state = kAccept;
    for (std::size_t i = 0; i < size; ++i) {
        state = step(state, text[i]);
        if (state == kAccept) {
            character_start = i + 1;
        } else if (state == kReject * 6) {
            // The byte that broke the sequence starts the next part, unless it was the first.
            bad = i == character_start ? 1 : i - character_start;
            return character_start;
        }
    }
    bad = size - character_start;
    return character_start;
}

/// Appends `bytes` to `out` with each maximal invalid part replaced by U+FFFD.
inline void utf8_append_repaired(std::string_view bytes, std::string& out) {
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t valid = utf8_valid_prefix(text + at, bytes.size() - at, bad);
        out.append(bytes.data() + at, valid);
        at += valid;
        if (bad != 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            at += bad;
        }
    }
}
