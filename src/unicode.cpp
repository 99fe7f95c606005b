// src/unicode.cpp: lowering, term splitting at White_Space and the character class of quoted
// strings, over UTF-8 texts, using the generated tables of unicode_tables.cpp.

#include "unicode.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "swar.h"
#include "unicode_tables.h"
#include "utf8.h"

namespace {

// The bytes that lower_span takes at a time, and the slack that lowering keeps after the room for
// the growth bound: the last span of a text is padded to a whole one, and reads and writes three
// bytes past it.
constexpr std::size_t kLowerSpan = 64;
constexpr std::size_t kLowerSlack = kLowerSpan + 3;

// ---------------------------------------------------------------------------------------
// Byte and ASCII helpers
// ---------------------------------------------------------------------------------------

// Copies the UTF-8 sequence of `length` (2 to 4) bytes at `from` to `p`; returns its end. A
// copy of known size per case, where a call of memcpy would cost more than the copy.
inline char* lower_copy_sequence(char* p, const unsigned char* from, std::size_t length) {
    p[0] = static_cast<char>(from[0]);
    p[1] = static_cast<char>(from[1]);
    if (length > 2) p[2] = static_cast<char>(from[2]);
    if (length > 3) p[3] = static_cast<char>(from[3]);
    return p + length;
}

inline char lower_ascii(unsigned char byte) {
    return static_cast<char>(static_cast<unsigned>(byte - 'A') < 26u ? byte + 0x20 : byte);
}

// Lowers the eight bytes at bytes[at] as ASCII and stores all eight at `p`, then moves `at` and
// `p` past those that are ASCII, up to the first that is not: true when all eight were. (The
// bytes stored past that one are overwritten later; the caller's room covers them.)
inline bool lower_ascii_word(const unsigned char* bytes, std::size_t& at, char*& p) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    const std::uint64_t high = word & kHighBits;
    const std::uint64_t lowered = swar_lower_ascii(word & ~kHighBits);
    std::memcpy(p, &lowered, 8);
    const unsigned ascii = swar_first_marked_byte(high);
    p += ascii;
    at += ascii;
    return high == 0;
}

// ---------------------------------------------------------------------------------------
// Lowering
// ---------------------------------------------------------------------------------------

// Writes `lowercase`, a full mapping, at `p` in UTF-8 and returns the end of what it wrote.
inline char* lower_put_mapping(char* p, CharLowercase lowercase) {
    if (lowercase.several == nullptr) return utf8_put(p, lowercase.first);
    for (unsigned i = 0; i < lowercase.several->length; ++i) p = utf8_put(p, lowercase.several->chars[i]);
    return p;
}

// Writes `lowercase`, the full mapping of `c`, at `p` and returns the end of what it wrote. A
// character that maps to itself is copied from `sequence`, its UTF-8 form of `length` bytes.
inline char* lower_put(char* p, CharLowercase lowercase, char32_t c, const unsigned char* sequence,
                       std::size_t length) {
    if (lowercase.several == nullptr && lowercase.first == c) return lower_copy_sequence(p, sequence, length);
    return lower_put_mapping(p, lowercase);
}

// The Final_Sigma condition for the capital sigma at text[at, after): going backwards, past
// any Case_Ignorable characters, there is a Cased character; going forwards, past any
// Case_Ignorable characters, there is no Cased character. Both scans read the original text.
bool lower_is_final_sigma(std::string_view text, std::size_t at, std::size_t after) {
    unsigned before = kCaseClassIgnorable;
    while (at > 0 && (before & kCaseClassIgnorable)) before = unicode_case_class(utf8_previous(text, at));
    if (before != kCaseClassCased) return false;  // nothing found, or found but not Cased
    while (after < text.size()) {
        unsigned next = unicode_case_class(utf8_next(text, after));
        if (!(next & kCaseClassIgnorable)) return !(next & kCaseClassCased);
    }
    return true;
}

// The kLowerUtf8Pairs entry of the lead byte `lead` and the byte after it.
inline std::uint32_t lower_utf8_pair(unsigned lead, unsigned second) {
    return kLowerUtf8Pairs[((lead & 0x3Fu) << 6) | (second & 0x3Fu)];
}

// Lowers the `Words` * 8 bytes of text[at...], read at `from` (the text itself, or a padded copy
// of its end), when no character that starts in them needs the general path (nearly always: only
// the capital sigma, handled here, and rare characters whose lowercase has another length or
// several characters do), and returns where the next character starts. Otherwise it returns 0,
// having kept nothing, and sets `blocked` past the lead byte of the character that stopped it.
//
// The words are lowered as ASCII and stored first; then each character of two or three bytes
// writes its own bytes over them, its first byte alone and then its last two (which is its first
// two again for a character of two bytes). The characters are found from a mask of their lead
// bytes, in one loop over all the words, and lowered without a branch on their length: two and
// three bytes come mixed, and a branch on either would often go the wrong way. `from` holds three
// bytes past the words (a character that starts in the last byte is read as four bytes), and `p`
// has room for as many.
template <unsigned Words>
inline std::size_t lower_span(std::string_view text, std::size_t at, const unsigned char* from, char* p,
                              std::size_t& blocked) {
    static_assert(Words * 8 <= 64);
    std::uint64_t words[Words];
    std::uint64_t high = 0;
    for (unsigned i = 0; i < Words; ++i) {
        std::memcpy(&words[i], from + 8 * i, 8);
        const std::uint64_t lowered = swar_lower_ascii(words[i] & ~kHighBits);
        std::memcpy(p + 8 * i, &lowered, 8);
        high |= words[i] & kHighBits;
    }
    if (high == 0) return at + 8 * Words;
    std::uint64_t starts = 0;  // bit i set where text[at + i] is a lead byte, 11xxxxxx
    for (unsigned i = 0; i < Words; ++i) {
        const std::uint64_t word = words[i];
        starts |= static_cast<std::uint64_t>(swar_gather_byte_marks(word & (word << 1) & kHighBits)) << (8 * i);
    }
    std::uint64_t sigmas = 0;  // bit i set where text[at + i] starts a capital sigma
    while (starts != 0) {
        const unsigned offset = static_cast<unsigned>(std::countr_zero(starts));
        starts &= starts - 1;
        std::uint32_t sequence;  // the character's bytes, its lead byte lowest
        std::memcpy(&sequence, from + offset, 4);
        // The difference of a character of two bytes, or the block of one of three, selected by
        // masks rather than a branch: a character of two bytes reads block 0, all 0. A lead byte
        // of four bytes has kLowerUtf8General in its pair entry, which no block number has.
        const std::uint32_t pair = lower_utf8_pair(sequence, sequence >> 8);
        const std::uint32_t three = (sequence >> 5) & 1;  // 1110xxxx rather than 110xxxxx
        const std::uint32_t all_if_three = 0u - three;
        const std::uint32_t block = pair & all_if_three & 0xFFu;
        std::uint32_t entry = (pair & ~all_if_three) | kLowerUtf8[(block << 6) | ((sequence >> 16) & 0x3Fu)];
        if ((entry | pair) & kLowerUtf8General) {
            if ((sequence & 0xFFFFu) != (0xCEu | 0xA3u << 8)) {  // not the capital sigma, U+03A3
                blocked = at + offset + 1;
                return 0;
            }
            sigmas |= std::uint64_t{1} << offset;  // σ for now; ς after the loop where final
            entry = (0xCE ^ 0xCF) | (0xA3 ^ 0x83) << 8;
        }
        const std::uint32_t lowered = sequence ^ entry;
        std::uint16_t last_two = static_cast<std::uint16_t>(lowered >> (all_if_three & 8));
        p[offset] = static_cast<char>(lowered);
        std::memcpy(p + offset + three, &last_two, 2);
    }
    while (sigmas != 0) {  // kept out of the loop above, which then needs fewer registers
        const unsigned offset = static_cast<unsigned>(std::countr_zero(sigmas));
        sigmas &= sigmas - 1;
        if (lower_is_final_sigma(text, at + offset, at + offset + 2)) p[offset + 1] = static_cast<char>(0x82);
    }
    // A character that starts in the last two bytes may end after them.
    const unsigned char* const after = from + 8 * Words;
    const std::size_t one_more = (after[0] & 0xC0) == 0x80;
    return at + 8 * Words + one_more + (one_more & ((after[1] & 0xC0) == 0x80));
}

// Writes the lowercase form of `text` at `out`, which has room for the largest possible growth and
// kLowerSlack bytes more, and returns the number of bytes written.
//
// Spans of kLowerSpan bytes go to lower_span, the last one padded. Where it cannot take one, ASCII
// goes eight bytes at a time; when a word of eight holds a non-ASCII byte, its ASCII bytes before
// that one are written from the same word (all eight are stored and only those are kept: the room
// left is at least the growth bound times the eight bytes still to read). Then comes a run of
// non-ASCII characters: those of two and three bytes take their lowercase from kLowerUtf8Pairs and
// kLowerUtf8, the others (and the capital sigma and İ) take the general path.
std::size_t lower_into(std::string_view text, char* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    char* p = out;
    std::size_t at = 0;
    std::size_t blocked = 0;  // no span is tried before this: the general path is needed there
    while (at < size) {
        if (at >= blocked) {
            std::size_t next;
            if (size - at >= kLowerSpan + 3) {
                next = lower_span<kLowerSpan / 8>(text, at, bytes + at, p, blocked);
            } else {
                // The end of the text, padded with NUL bytes (which lower to themselves) to a whole
                // span and the three bytes after it; the padding is lowered too, into the slack
                // kept after the room, and then dropped.
                unsigned char padded[kLowerSpan + 3] = {};
                std::memcpy(padded, bytes + at, size - at);
                next = lower_span<kLowerSpan / 8>(text, at, padded, p, blocked);
                if (next > size) next = size;
            }
            if (next != 0) {
                p += next - at;
                at = next;
                continue;
            }
        }
        if (size - at >= 8) {
            if (lower_ascii_word(bytes, at, p)) continue;
        } else if (bytes[at] < 0x80) {
            *p++ = lower_ascii(bytes[at++]);
            continue;
        }

        // A run of characters of two to four bytes starts at `at`: lower it up to the next ASCII
        // byte, without going back to the word loop for each character.
        do {
            const unsigned lead = bytes[at];
            if (lead < 0xE0) {  // two bytes: Latin letters with diacritics, Greek, Cyrillic...
                const unsigned second = bytes[at + 1];
                const std::uint32_t entry = lower_utf8_pair(lead, second);
                if (!(entry & kLowerUtf8General)) {
                    p[0] = static_cast<char>(lead ^ (entry & 0xFFu));
                    p[1] = static_cast<char>(second ^ (entry >> 8));
                    p += 2;
                    at += 2;
                    continue;
                }
            } else if (lead < 0xF0) {  // three bytes: Vietnamese letters, CJK, symbols...
                const unsigned second = bytes[at + 1], third = bytes[at + 2];
                const std::uint32_t entry = kLowerUtf8[(lower_utf8_pair(lead, second) << 6) | (third & 0x3Fu)];
                if (!(entry & kLowerUtf8General)) {
                    p[0] = static_cast<char>(lead ^ (entry & 0xFFu));
                    p[1] = static_cast<char>(second ^ ((entry >> 8) & 0xFFu));
                    p[2] = static_cast<char>(third ^ (entry >> 16));
                    p += 3;
                    at += 3;
                    continue;
                }
            }
            const std::size_t first = at;
            const char32_t c = utf8_next(text, at);
            if (c == kCapitalSigma) {
                p = utf8_put(p, lower_is_final_sigma(text, first, at) ? kSmallFinalSigma : kSmallSigma);
                continue;
            }
            p = lower_put(p, unicode_lower_char(c), c, bytes + first, at - first);
        } while (at < size && bytes[at] >= 0x80);
    }
    return static_cast<std::size_t>(p - out);
}

}  // namespace

// Reserves room for the largest growth that lowering allows and the slack of the padded last span,
// lowers into it and cuts `out` to what was written; when the caller reuses `out`, this allocates
// nothing once it is big enough.
void unicode_lower(std::string_view text, std::string& out) {
    const std::size_t start = out.size();
    const std::size_t room =
        (text.size() * kLowerGrowthNumerator + kLowerGrowthDenominator - 1) / kLowerGrowthDenominator;
    out.resize_and_overwrite(start + room + kLowerSlack,
                             [&](char* buffer, std::size_t) noexcept { return start + lower_into(text, buffer + start); });
}

bool unicode_is_white_space(char32_t c) { return unicode_in_bounds(kWhiteSpaceBounds, c); }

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

bool unicode_needs_hex_escape(char32_t c) { return unicode_in_bounds(kHexEscapeBounds, c); }

// ---------------------------------------------------------------------------------------
// Lowering a str in place
// ---------------------------------------------------------------------------------------
//
// A str keeps its code points one, two or four bytes each (Latin-1, UCS-2, UCS-4). They are read
// where they are and lowered into UTF-8 from the same tables as UTF-8 text: the tables of byte
// differences are indexed by UTF-8 bytes, which for a code point c of two UTF-8 bytes (below
// U+0800) gives the index c itself in kLowerUtf8Pairs, and for one of three gives the block at
// 0x800 + (c >> 6) and then the entry c & 0x3F in it.

namespace {

// The most UTF-8 bytes that lowering makes of one code point of a str of each width: a Latin-1
// character lowers to a Latin-1 character, a character of the Basic Multilingual Plane to at most
// three bytes (İ, U+0130, to two characters of three bytes together), any other to four.
constexpr std::size_t lower_units_bound(unsigned kind) { return kind == 1 ? 2 : kind == 2 ? 3 : 4; }

// Past that room: a code point is written as four bytes, of which it keeps only as many as its
// lowercase has; in Latin-1, a word of eight bytes is stored whole while only its ASCII bytes are
// kept, which the room of the eight covers.
constexpr std::size_t kLowerUnitsSlack = 3;

// The Final_Sigma condition for the capital sigma at units[at], scanning code points as
// lower_is_final_sigma scans UTF-8.
template <typename Unit>
bool lower_units_is_final_sigma(const Unit* units, std::size_t length, std::size_t at) {
    unsigned before = kCaseClassIgnorable;
    for (std::size_t back = at; back > 0 && (before & kCaseClassIgnorable);) before = unicode_case_class(units[--back]);
    if (before != kCaseClassCased) return false;  // nothing found, or found but not Cased
    for (std::size_t after = at + 1; after < length; ++after) {
        const unsigned next = unicode_case_class(units[after]);
        if (!(next & kCaseClassIgnorable)) return !(next & kCaseClassCased);
    }
    return true;
}

// Writes the lowercase of units[at] at `p` from the full mapping, the capital sigma by its
// context; returns the end of what it wrote. Kept out of line: it is the rare path, and where the
// compiler weighed inlining it, the block loop of Latin-1 was no longer unrolled: Latin-1 text
// lowered in place took 22% more time (throughput 0.82 of this build's, the median of nine
// interleaved runs of `make bench-lowering`, its Latin-1 row, column "in place", GCC 12, x86-64).
template <typename Unit>
[[gnu::noinline]] char* lower_unit_general(const Unit* units, std::size_t length, std::size_t at, char* p) {
    const char32_t c = units[at];
    if (c == kCapitalSigma) {
        return utf8_put(p, lower_units_is_final_sigma(units, length, at) ? kSmallFinalSigma : kSmallSigma);
    }
    return lower_put_mapping(p, unicode_lower_char(c));
}

// Writes the lowercase of units[at] at `p`, which has room for four bytes, and returns the end of
// what it kept. Below kLowerPageLimit (the alphabets with case, and ASCII) one entry gives the
// UTF-8 bytes and their count; the other characters of three UTF-8 bytes are patched from the
// table of byte differences. Sets `surrogate` when the code point is one (all lie above the page,
// so the test costs the common characters nothing); what it writes for one is of no use.
template <typename Unit>
inline char* lower_unit(const Unit* units, std::size_t length, std::size_t at, char* p, bool& surrogate) {
    const std::uint32_t c = units[at];
    if (c < kLowerPageLimit) [[likely]] {
        const std::uint32_t entry = kLowerPage[c];
        if (entry & kLowerPageGeneral) [[unlikely]] return lower_unit_general(units, length, at, p);
        std::memcpy(p, &entry, 4);
        return p + (entry >> 24);
    }
    if (sizeof(Unit) == 4 && c >= 0x10000) return lower_unit_general(units, length, at, p);
    surrogate |= (c & 0xF800) == 0xD800;
    const std::uint32_t difference = kLowerUtf8[(kLowerUtf8Pairs[0x800 | (c >> 6)] << 6) | (c & 0x3F)];
    if (difference & kLowerUtf8General) return lower_unit_general(units, length, at, p);
    const std::uint32_t bytes = (0xE0 | (c >> 12)) | ((0x80 | ((c >> 6) & 0x3F)) << 8) | ((0x80 | (c & 0x3F)) << 16);
    const std::uint32_t lowered = bytes ^ difference;
    std::memcpy(p, &lowered, 4);
    return p + 3;
}

// Writes the lowercase form of the `length` code points at `units` at `out`, which has room for
// lower_units_bound bytes per code point and kLowerUnitsSlack bytes more, and returns the number of
// bytes written; sets `surrogate` when one of them is a surrogate. One code point at a time, ASCII
// too: a word-at-a-time path for runs of ASCII made mixed text slower (its test fails often in such
// text, and a wrong guess costs more than the eight table lookups it saves; `make bench-lowering`
// shows it, its rows of two and four bytes per code point).
template <typename Unit>
std::size_t lower_units_into(const Unit* units, std::size_t length, char* out, bool& surrogate) {
    char* p = out;
    for (std::size_t at = 0; at < length; ++at) p = lower_unit(units, length, at, p, surrogate);
    return static_cast<std::size_t>(p - out);
}

// Lowers the `Words` * 8 code points of Latin-1 at units[at] to `p` and returns the end of what it
// kept. ASCII only: eight at a time as in UTF-8 text. Otherwise every character takes its UTF-8
// bytes from kLowerPage, stored as four and kept as one or two, without a branch on the kind of
// character: in Latin-1 text ASCII and other letters alternate within words, and a branch on
// either would often go the wrong way. (The lowercase of a character of Latin-1 is one of Latin-1
// again, so none takes the general path: the test for it is never true.)
template <unsigned Words>
inline char* lower_latin1_block(const std::uint8_t* units, std::size_t length, std::size_t at, char* p) {
    std::uint64_t words[Words];
    std::uint64_t high = 0;
    for (unsigned i = 0; i < Words; ++i) {
        std::memcpy(&words[i], units + at + 8 * i, 8);
        high |= words[i] & kHighBits;
    }
    if (high == 0) {
        for (unsigned i = 0; i < Words; ++i) {
            const std::uint64_t lowered = swar_lower_ascii(words[i]);
            std::memcpy(p + 8 * i, &lowered, 8);
        }
        return p + 8 * Words;
    }
    for (std::size_t i = at; i < at + 8 * Words; ++i) {
        const std::uint32_t entry = kLowerPage[units[i]];
        if (entry & kLowerPageGeneral) [[unlikely]] {
            p = lower_unit_general(units, length, i, p);
            continue;
        }
        std::memcpy(p, &entry, 4);
        p += entry >> 24;
    }
    return p;
}

// The same for Latin-1: blocks of sixteen code points, then one of eight, then one at a time.
// Blocks of sixteen are faster than of eight or thirty-two on text of one non-ASCII letter in
// sixteen: fewer tests of the whole block, and a shorter rest (throughput 0.78 of this build's with
// blocks of eight, 0.93 with blocks of thirty-two first: the median of nine interleaved runs of
// `make bench-lowering`, its Latin-1 row, column "in place", GCC 12, x86-64). Kept out of line:
// inlined into unicode_lower, it once made the code for wider strs there slower; on GCC 12 the same
// runs (its rows of two and four bytes per code point) now show no difference beyond the noise.
[[gnu::noinline]] std::size_t lower_latin1_into(const std::uint8_t* units, std::size_t length, char* out) {
    char* p = out;
    std::size_t at = 0;
    for (; length - at >= 16; at += 16) p = lower_latin1_block<2>(units, length, at, p);
    if (length - at >= 8) {
        p = lower_latin1_block<1>(units, length, at, p);
        at += 8;
    }
    bool surrogate = false;  // never, in Latin-1
    for (; at < length; ++at) p = lower_unit(units, length, at, p, surrogate);
    return static_cast<std::size_t>(p - out);
}

template <typename Unit>
bool units_have_surrogate(const Unit* units, std::size_t length) {
    bool found = false;
    for (std::size_t i = 0; i < length; ++i) found |= (units[i] & ~static_cast<Unit>(0x7FF)) == 0xD800;
    return found;
}

// The same for two bytes per code point, four at a time: a code point is a surrogate when its top
// five bits are 11011, so that its lane of (word & F800...) ^ D800... is zero; the borrow test then
// finds a zero lane, exactly (it can err only in lanes above a zero one).
bool units_have_surrogate(const std::uint16_t* units, std::size_t length) {
    constexpr std::uint64_t kTop = kEveryUnit16 * 0xF800, kSurrogate = kEveryUnit16 * 0xD800;
    std::uint64_t zero_lanes = 0;
    std::size_t at = 0;
    for (; length - at >= 4; at += 4) {
        std::uint64_t word;
        std::memcpy(&word, units + at, 8);
        zero_lanes |= swar_first_zero_units16((word & kTop) ^ kSurrogate);
    }
    bool found = zero_lanes != 0;
    for (; at < length; ++at) found |= (units[at] & 0xF800) == 0xD800;
    return found;
}

}  // namespace

bool unicode_lower(const StrView& text, std::string& out) {
    const std::size_t start = out.size();
    const std::size_t room = text.length * lower_units_bound(text.kind) + kLowerUnitsSlack;
    bool surrogate = false;
    out.resize_and_overwrite(start + room, [&](char* buffer, std::size_t) noexcept {
        char* const at = buffer + start;
        std::size_t written;
        switch (text.kind) {
            case 1: written = lower_latin1_into(static_cast<const std::uint8_t*>(text.data), text.length, at); break;
            case 2:
                written = lower_units_into(static_cast<const std::uint16_t*>(text.data), text.length, at, surrogate);
                break;
            default:
                written = lower_units_into(static_cast<const std::uint32_t*>(text.data), text.length, at, surrogate);
                break;
        }
        return surrogate ? start : start + written;
    });
    return !surrogate;
}

bool unicode_wide_has_surrogate(const StrView& text) {
    if (text.kind == 2) return units_have_surrogate(static_cast<const std::uint16_t*>(text.data), text.length);
    return units_have_surrogate(static_cast<const std::uint32_t*>(text.data), text.length);
}
