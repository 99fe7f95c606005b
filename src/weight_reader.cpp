// src/weight_reader.cpp: the weight file reader, a JSON reader for exactly one object of texts to
// numbers, read through an 8192-byte buffer with exact line and column positions in its messages:
// the buffered bytes and their positions, the grammar, strings and numbers. The texts that its
// messages are made of are in weight_messages.cpp.
//
// How bytes are taken. The parser works on a pointer `p` into the buffer; `end` marks the end of
// the bytes read, and `*end` is always a NUL sentinel. Every byte class that the hot loops stop at
// (whitespace ends, string specials, non-digits) includes NUL, so the loops test no bound at all
// (the key and digit scans read eight bytes per step, with spare room after the buffer for the
// last word);
// only when a loop stops at `end` does it refill, out of line. A byte the parser has looked at is
// simply the byte at `p`.
//
// How positions are kept. A position is the count of bytes taken so far (a looked-at byte counts,
// end of file does not), split into a line and a column. Instead of counting per byte, the reader
// keeps the line number and the file offset where the current line starts; the column is computed
// from the offset when a message is made. Line feeds are only ever passed over by the whitespace
// loop, which counts them, and by the byte-at-a-time `take`, which counts them too: inside strings
// and numbers a line feed always stops the fast loops.

#include "weight_reader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "kernels.h"
#include "utf8.h"
#include "weight_messages.h"

#if QUORVEL_X86
#include <immintrin.h>

#include "utf8_avx2.h"
#endif

namespace {

constexpr std::size_t kBufferSize = 8192;
constexpr std::size_t kSpareRoom = 64;  // readable bytes after the sentinel

}  // namespace

// ---------------------------------------------------------------------------------------
// Reader state
// ---------------------------------------------------------------------------------------

struct ReaderState {
    ByteSource source;
    KeepReadingAfterSignal keep_reading;
    const unsigned char* p;        // the next byte to take, or the byte looked at
    const unsigned char* end;      // end of the bytes in the buffer; *end == 0
    std::uint64_t base = 0;        // file offset of buffer[0]
    std::uint64_t line = 1;
    std::uint64_t line_start = 0;  // file offset of the first byte of the current line
    int read_error = 0;            // errno of a failed read: reading stops for good
    bool stopped_by_signal = false;  // EINTR, and keep_reading said no: read_error is EINTR
    bool at_eof = false;
    std::string message;           // the reader message, once one is made
    std::string scratch;           // the decoded bytes of a string read the slow way
    // How many raw runs of keys the vector path has read since it last looked, and how many of
    // them were not ASCII; and whether it checks every short run for UTF-8, which pays when the
    // keys are ASCII or not at random (see fast_key).
    std::uint32_t key_runs = 0;
    std::uint32_t non_ascii_key_runs = 0;
    bool check_every_key_run = false;
    // The bytes read, the sentinel, and room for a vector-sized load that starts at the sentinel.
    unsigned char buffer[kBufferSize + kSpareRoom];
};

namespace {

void reader_init(ReaderState& st, ByteSource source, KeepReadingAfterSignal keep_reading) {
    st.source = source;
    st.keep_reading = keep_reading;
    std::memset(st.buffer, 0, sizeof st.buffer);
    st.p = st.end = st.buffer;
}

std::uint64_t reader_offset(const ReaderState& st, const unsigned char* at) {
    return st.base + static_cast<std::uint64_t>(at - st.buffer);
}

// Called when every byte of the buffer has been taken: reads the next chunk. False at end of file
// and after a read error (kept in `read_error`); the position does not move then. A read that a
// signal interrupted is tried again unless keep_reading says no: then it counts as a read error
// that also marks the reader as stopped, so that whatever the grammar makes of it is dropped.
[[gnu::noinline]] bool reader_refill(ReaderState& st) {
    if (st.at_eof || st.read_error != 0) return false;
    for (;;) {
        ssize_t got = st.source.read(st.source.context, st.buffer, kBufferSize);
        if (got > 0) {
            st.base = reader_offset(st, st.end);
            st.p = st.buffer;
            st.end = st.buffer + got;
            st.buffer[got] = 0;
            return true;
        }
        if (got == 0) {
            st.at_eof = true;
            return false;
        }
        const int error = errno;
        if (error == EINTR) {
            if (st.keep_reading()) continue;
            st.stopped_by_signal = true;
        }
        st.read_error = error;
        return false;
    }
}

// The byte at `p` without taking it, or -1 at end of file or after a read error.
inline int reader_peek(ReaderState& st) {
    if (st.p == st.end && !reader_refill(st)) return -1;
    return *st.p;
}

// Takes one byte, keeping the line count, or gives -1 at end of file or after a read error.
int reader_take(ReaderState& st) {
    if (st.p == st.end && !reader_refill(st)) return -1;
    int c = *st.p++;
    if (c == '\n') {
        ++st.line;
        st.line_start = reader_offset(st, st.p);
    }
    return c;
}

// ---------------------------------------------------------------------------------------
// Failures: each sets the message and returns false
// ---------------------------------------------------------------------------------------

[[gnu::cold]] bool reader_fail(ReaderState& st, std::string_view message) {
    std::uint64_t column = reader_offset(st, st.p) - st.line_start;
    st.message.assign(message);
    st.message += " at line ";
    st.message += std::to_string(st.line);
    st.message += " column ";
    st.message += std::to_string(column);
    return false;
}

// The failure at the byte that has just been looked at: it counts for the position.
[[gnu::cold]] bool reader_fail_at_byte(ReaderState& st, std::string_view message) {
    if (st.p != st.end) reader_take(st);
    return reader_fail(st, message);
}

// The failure when no byte came: a read error, if that was the reason, else `message`.
[[gnu::cold]] bool reader_fail_eof(ReaderState& st, std::string_view message) {
    if (st.read_error != 0) return reader_fail(st, os_error_text(st.read_error));
    return reader_fail(st, message);
}

// ---------------------------------------------------------------------------------------
// Whitespace
// ---------------------------------------------------------------------------------------

// Takes whitespace up to the next other byte, which is left at `p`. False at end of file or after
// a read error.
inline bool reader_skip_whitespace(ReaderState& st) {
    const unsigned char* p = st.p;
    for (;;) {
        unsigned c = *p;
        if (c > ' ') break;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '\n') {
            ++p;
            ++st.line;
            st.line_start = reader_offset(st, p);
        } else if (p != st.end) {
            break;  // another control byte
        } else {
            st.p = p;
            if (!reader_refill(st)) return false;
            p = st.p;
        }
    }
    st.p = p;
    return true;
}

// ---------------------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------------------

// Bytes at which the string loops stop: controls (the sentinel NUL among them), quote, backslash.
constexpr std::array<bool, 256> kStringStop = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes four bytes and reads them as hex digits.
bool reader_hex4(ReaderState& st, unsigned& unit) {
    if (st.end - st.p >= 4) {  // the usual case: four hex digits in the buffer, no line feed
        const int d0 = hex_value(st.p[0]), d1 = hex_value(st.p[1]), d2 = hex_value(st.p[2]), d3 = hex_value(st.p[3]);
        if ((d0 | d1 | d2 | d3) >= 0) {
            st.p += 4;
            unit = static_cast<unsigned>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
            return true;
        }
    }
    int bytes[4];
    for (int& byte : bytes) {
        byte = reader_take(st);
        if (byte < 0) return reader_fail_eof(st, kEofString);
    }
    unit = 0;
    for (int byte : bytes) {
        int digit = hex_value(byte);
        if (digit < 0) return reader_fail(st, kInvalidEscape);
        unit = unit * 16 + static_cast<unsigned>(digit);
    }
    return true;
}

// A `\u` escape, the `\u` taken: gives its character.
bool reader_unicode_escape(ReaderState& st, char32_t& character) {
    unsigned unit;
    if (!reader_hex4(st, unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return reader_fail(st, kLoneSurrogate);
    if (unit < 0xD800 || unit > 0xDFFF) {
        character = unit;
        return true;
    }
    int c = reader_take(st);
    if (c < 0) return reader_fail_eof(st, kEofString);
    if (c != '\\') return reader_fail(st, kEndOfHexEscape);
    c = reader_take(st);
    if (c < 0) return reader_fail_eof(st, kEofString);
    if (c != 'u') return reader_fail(st, kEndOfHexEscape);
    unsigned trail;
    if (!reader_hex4(st, trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return reader_fail(st, kLoneSurrogate);
    character = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
    return true;
}

// An escape, the backslash taken: gives its character.
bool reader_escape(ReaderState& st, char32_t& character) {
    int c = reader_take(st);
    switch (c) {
        case -1: return reader_fail_eof(st, kEofString);
        case '"': character = '"'; return true;
        case '\\': character = '\\'; return true;
        case '/': character = '/'; return true;
        case 'b': character = '\b'; return true;
        case 'f': character = '\f'; return true;
        case 'n': character = '\n'; return true;
        case 'r': character = '\r'; return true;
        case 't': character = '\t'; return true;
        case 'u': return reader_unicode_escape(st, character);
        default: return reader_fail(st, kInvalidEscape);
    }
}

// Reads the rest of a string whose opening quote has been taken, decoding it into the scratch
// buffer, and checks at the closing quote that the decoded bytes are valid UTF-8.
bool reader_string_to_scratch(ReaderState& st) {
    st.scratch.clear();
    for (;;) {
        const unsigned char* start = st.p;
        const unsigned char* q = start;
        while (!kStringStop[*q]) ++q;
        st.scratch.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(q - start));
        st.p = q;
        if (q == st.end) {
            if (!reader_refill(st)) return reader_fail_eof(st, kEofString);
            continue;
        }
        unsigned c = *q;
        if (c == '"') {
            ++st.p;
            if (!utf8_valid(reinterpret_cast<const unsigned char*>(st.scratch.data()), st.scratch.size())) {
                return reader_fail(st, kInvalidUnicode);
            }
            return true;
        }
        if (c < 0x20) return reader_fail_at_byte(st, kControlCharacter);
        ++st.p;  // the backslash
        char32_t character;
        if (!reader_escape(st, character)) return false;
        utf8_append(character, st.scratch);
    }
}

constexpr char32_t kNoCharacter = 0xFFFFFFFF;

// Reads the rest of a key, its opening quote taken, that holds an escape or goes on past the
// buffer: the same checks and messages as reader_string_to_scratch, without decoding it. The raw
// bytes between escapes are checked where they lie, by one run of the UTF-8 automaton that must be
// between characters at every escape: what an escape gives is a whole character, so the decoded
// key is valid exactly when that holds. Only the first character is kept: from its escape, or
// from its raw bytes, collected even when they straddle two chunks.
bool reader_key_in_place(ReaderState& st, char32_t& first) {
    Utf8CheckState state = kUtf8Between;
    bool valid = true;
    unsigned char lead[4];
    unsigned lead_size = 0, lead_length = 0;  // raw bytes of the first character: kept, needed
    first = kNoCharacter;
    bool first_known = false;
    for (;;) {
        const unsigned char* q = st.p;
        while (!kStringStop[*q]) {
            state = utf8_check_step(state, *q);
            ++q;
        }
        if (!first_known && q != st.p) {
            if (lead_length == 0) lead_length = utf8_sequence_length(*st.p);
            for (const unsigned char* r = st.p; r != q && lead_size < lead_length; ++r) lead[lead_size++] = *r;
            if (lead_size == lead_length) first_known = true;
        }
        st.p = q;
        if (q == st.end) {
            if (!reader_refill(st)) return reader_fail_eof(st, kEofString);
            continue;
        }
        const unsigned c = *q;
        if (c == '"') {
            ++st.p;
            if (!valid || !utf8_check_between(state)) return reader_fail(st, kInvalidUnicode);
            if (lead_size != 0) {
                std::size_t at = 0;
                first = utf8_next(std::string_view(reinterpret_cast<const char*>(lead), lead_size), at);
            }
            return true;
        }
        if (c < 0x20) return reader_fail_at_byte(st, kControlCharacter);
        ++st.p;  // the backslash
        if (!utf8_check_between(state)) valid = false;  // a character cut short by the escape
        state = kUtf8Between;
        char32_t character;
        if (!reader_escape(st, character)) return false;
        if (!first_known) {
            if (lead_size == 0) first = character;  // else the cut first character: invalid anyway
            first_known = true;
        }
    }
}

// Marks, with the high bit of its byte, the first byte of `word` (in memory order, little-endian)
// that stops a string: below 0x20, a quote or a backslash. Bytes after the first mark may be marked
// wrongly, which does not matter since only the first one is used.
inline std::uint64_t string_stop_bytes(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    std::uint64_t quotes = word ^ (kOnes * '"');
    std::uint64_t backslashes = word ^ (kOnes * '\\');
    std::uint64_t controls = (word - kOnes * 0x20) & ~word;
    quotes = (quotes - kOnes) & ~quotes;
    backslashes = (backslashes - kOnes) & ~backslashes;
    return (controls | quotes | backslashes) & kHighs;
}

// The first character of valid UTF-8 at `text`, which has at least four readable bytes, decoded
// without a branch on its length: its bytes' payloads are put together as if it had four, and the
// payloads of bytes beyond it are shifted out.
inline char32_t first_character(const unsigned char* text) {
    // By the lead byte's high nibble: the length, and the mask of its payload.
    constexpr std::uint8_t kLength[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    constexpr std::uint8_t kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t bytes;
    std::memcpy(&bytes, text, 4);
    const unsigned length = kLength[(bytes & 0xFF) >> 4];
    const std::uint32_t all = ((bytes & kLeadMask[length]) << 18) | (((bytes >> 8) & 0x3F) << 12) |
                              (((bytes >> 16) & 0x3F) << 6) | ((bytes >> 24) & 0x3F);
    return all >> (6 * (4 - length));
}

// Reads a key whose opening quote has been taken and gives its first character, or kNoCharacter
// for the empty key. A key without escapes that lies wholly in the buffer is checked at once;
// any other by reader_key_in_place.
bool reader_key(ReaderState& st, char32_t& first) {
    const unsigned char* start = st.p;
    const unsigned char* q = start;
    std::uint64_t seen = 0;  // the union of the key's bytes: ASCII keys need no UTF-8 check
    for (;;) {
        // Eight bytes at a time; the word may reach past the sentinel into the buffer's spare room,
        // but the sentinel, a NUL, stops the scan before anything beyond it counts.
        std::uint64_t word;
        std::memcpy(&word, q, 8);
        std::uint64_t stops = string_stop_bytes(word);
        if (stops != 0) {
            unsigned index = static_cast<unsigned>(std::countr_zero(stops)) / 8;  // little-endian
            seen |= word & ((std::uint64_t{1} << (index * 8)) - 1);
            q += index;
            break;
        }
        seen |= word;
        q += 8;
    }
    if (*q == '"' && q != st.end) {
        st.p = q + 1;
        std::size_t size = static_cast<std::size_t>(q - start);
        if ((seen & 0x8080808080808080ULL) != 0 && !utf8_valid(start, size)) return reader_fail(st, kInvalidUnicode);
        first = size == 0 ? kNoCharacter : first_character(start);
        return true;
    }
    st.p = start;
    return reader_key_in_place(st, first);
}

// ---------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------

// The doubles nearest to 10^0 .. 10^308 (the compiler rounds each literal correctly).
constexpr double kPowersOfTen[309] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23,
    1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31, 1e32, 1e33, 1e34, 1e35,
    1e36, 1e37, 1e38, 1e39, 1e40, 1e41, 1e42, 1e43, 1e44, 1e45, 1e46, 1e47,
    1e48, 1e49, 1e50, 1e51, 1e52, 1e53, 1e54, 1e55, 1e56, 1e57, 1e58, 1e59,
    1e60, 1e61, 1e62, 1e63, 1e64, 1e65, 1e66, 1e67, 1e68, 1e69, 1e70, 1e71,
    1e72, 1e73, 1e74, 1e75, 1e76, 1e77, 1e78, 1e79, 1e80, 1e81, 1e82, 1e83,
    1e84, 1e85, 1e86, 1e87, 1e88, 1e89, 1e90, 1e91, 1e92, 1e93, 1e94, 1e95,
    1e96, 1e97, 1e98, 1e99, 1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107,
    1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119,
    1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129, 1e130, 1e131,
    1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142, 1e143,
    1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155,
    1e156, 1e157, 1e158, 1e159, 1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167,
    1e168, 1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175, 1e176, 1e177, 1e178, 1e179,
    1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191,
    1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203,
    1e204, 1e205, 1e206, 1e207, 1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215,
    1e216, 1e217, 1e218, 1e219, 1e220, 1e221, 1e222, 1e223, 1e224, 1e225, 1e226, 1e227,
    1e228, 1e229, 1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249, 1e250, 1e251,
    1e252, 1e253, 1e254, 1e255, 1e256, 1e257, 1e258, 1e259, 1e260, 1e261, 1e262, 1e263,
    1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271, 1e272, 1e273, 1e274, 1e275,
    1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287,
    1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299,
    1e300, 1e301, 1e302, 1e303, 1e304, 1e305, 1e306, 1e307, 1e308,
};

// A digit may join the significand while the significand stays below 2^64.
constexpr std::uint64_t kSignificandLimit = 1844674407370955161ULL;  // floor((2^64 - 1) / 10)

inline bool digit_fits(std::uint64_t s, unsigned digit) {
    return s < kSignificandLimit || (s == kSignificandLimit && digit <= 5);
}

inline bool is_digit(unsigned c) { return c - '0' < 10; }

struct ParsedNumber {
    double value;
    std::uint64_t significand;
    bool negative;
    bool plain_integer;  // no fraction, no exponent, every digit kept
};

// Significand s times 10^x, by the weight file format's own steps: multiplied or divided by the
// nearest doubles to powers of ten, each step rounded. This is not the correctly rounded decimal
// conversion and must not become one: the file format defines its values this way.
bool scale_by_power_of_ten(std::uint64_t s, std::int64_t x, double& out) {
    double f = static_cast<double>(s);
    while (x > 308 || x < -308) {
        if (f == 0) {
            out = 0;
            return true;
        }
        if (x > 0) return false;
        f /= kPowersOfTen[308];
        x += 308;
    }
    if (x >= 0) {
        f *= kPowersOfTen[x];
        if (std::isinf(f)) return false;
    } else {
        f /= kPowersOfTen[-x];
    }
    out = f;
    return true;
}

// Calls `on_digit` with the value of each digit from `p` on, refilling the buffer as needed, and
// leaves `p` at the first byte that is not a digit (or at the end of the file).
template <class OnDigit>
[[gnu::always_inline]] inline void reader_digits(ReaderState& st, OnDigit&& on_digit) {
    const unsigned char* p = st.p;
    for (;;) {
        while (is_digit(*p)) on_digit(static_cast<unsigned>(*p++ - '0'));
        if (p != st.end) break;
        st.p = p;
        if (!reader_refill(st)) break;
        p = st.p;
    }
    st.p = p;
}

// The number of decimal digits at the start of the eight bytes of `word` (8 when all are). A byte is
// a digit when its high nibble is 3 and its low nibble at most 9 (adding 6 keeps the high nibble
// then). Carries between bytes only reach bytes after a byte that is not a digit.
inline unsigned leading_digits(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t other = ((word & (kOnes * 0xF0)) ^ (kOnes * 0x30)) |
                                (((word + kOnes * 0x06) & (kOnes * 0xF0)) ^ (kOnes * 0x30));
    const std::uint64_t marks = ((other + kOnes * 0x7F) | other) & (kOnes * 0x80);  // bytes not zero
    return marks == 0 ? 8 : static_cast<unsigned>(std::countr_zero(marks)) / 8;
}

// The value of the first `count` (1 to 8) digits of `word`, the first one most significant.
inline std::uint64_t digits_value(std::uint64_t word, unsigned count) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    // Digit values, moved to the last bytes so that zeros (leading zeros) come before them; the
    // borrows of bytes after the digits go out at the top.
    std::uint64_t value = (word - kOnes * '0') << (8 * (8 - count));
    value = value * 10 + (value >> 8);  // pairs of digits in every second byte
    constexpr std::uint64_t kPairs = 0x000000FF000000FFULL;
    return (((value & kPairs) * 0x000F424000000064ULL) + (((value >> 16) & kPairs) * 0x0000271000000001ULL)) >> 32;
}

constexpr std::uint64_t kPowersOfTenInt[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Takes the digits at `p` into the significand `s` eight at a time, while `digits` (those taken so
// far) stays within 19: up to 19 digits every one fits below 2^64, so no digit needs the fitting
// test. Stops at the first other byte (the sentinel at the end of the buffer among them) or where
// a digit might not fit, and gives the number of digits taken; reader_digits goes on from there.
inline unsigned reader_sure_digits(ReaderState& st, std::uint64_t& s, unsigned& digits) {
    const unsigned char* p = st.p;
    unsigned taken = 0;
    for (;;) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);  // at most 8 bytes past `end`, into the buffer's spare room
        const unsigned count = leading_digits(word);
        if (count == 0 || digits + count > 19) break;
        s = s * kPowersOfTenInt[count] + digits_value(word, count);
        digits += count;
        taken += count;
        p += count;
        if (count < 8) break;
    }
    st.p = p;
    return taken;
}

// True when the number's digits stopped at a read error rather than at a byte or the end of file.
inline bool reader_stopped_by_error(const ReaderState& st) { return st.p == st.end && st.read_error != 0; }

// Reads a number at `p` (a '-' or a digit). The byte after it is left looked at.
bool reader_number(ReaderState& st, ParsedNumber& number) {
    number.negative = *st.p == '-';
    if (number.negative) {
        ++st.p;
        int first = reader_peek(st);
        if (first < 0) return reader_fail_eof(st, kEofValue);
        if (!is_digit(static_cast<unsigned>(first))) return reader_fail_at_byte(st, kInvalidNumber);
    }
    std::uint64_t s = static_cast<unsigned>(*st.p++ - '0');
    std::int64_t x = 0;
    bool all_fitted = true;
    unsigned digits = 1;  // digits taken into the significand so far, at least
    if (s == 0) {
        int next = reader_peek(st);
        if (next >= 0 && is_digit(static_cast<unsigned>(next))) return reader_fail_at_byte(st, kInvalidNumber);
    } else {
        reader_sure_digits(st, s, digits);
        reader_digits(st, [&](unsigned digit) {
            ++digits;
            if (all_fitted && digit_fits(s, digit)) {
                s = s * 10 + digit;
            } else {
                all_fitted = false;  // from here on, digits only scale the significand
                ++x;
            }
        });
    }
    if (reader_stopped_by_error(st)) return reader_fail_eof(st, kEofValue);

    bool has_fraction_or_exponent = false;
    if (*st.p == '.' && st.p != st.end) {
        has_fraction_or_exponent = true;
        ++st.p;
        int c = reader_peek(st);
        if (c < 0) return reader_fail_eof(st, kEofValue);
        if (!is_digit(static_cast<unsigned>(c))) return reader_fail_at_byte(st, kInvalidNumber);
        bool fitting = true;
        x -= reader_sure_digits(st, s, digits);
        reader_digits(st, [&](unsigned digit) {
            if (fitting && digit_fits(s, digit)) {
                s = s * 10 + digit;
                --x;
            } else {
                fitting = false;  // from here on, digits are dropped
            }
        });
        if (reader_stopped_by_error(st)) return reader_fail_eof(st, kEofValue);
    }

    if ((*st.p == 'e' || *st.p == 'E') && st.p != st.end) {
        has_fraction_or_exponent = true;
        ++st.p;
        int c = reader_peek(st);
        bool exponent_negative = false;
        if (c == '+' || c == '-') {
            exponent_negative = c == '-';
            ++st.p;
            c = reader_peek(st);
        }
        if (c < 0) return reader_fail_eof(st, kEofValue);
        if (!is_digit(static_cast<unsigned>(c))) return reader_fail_at_byte(st, kInvalidNumber);
        std::uint32_t exponent = 0;
        bool overflowed = false;
        const bool may_overflow_to_zero = s == 0 || exponent_negative;
        const unsigned char* p = st.p;
        for (;;) {
            while (is_digit(*p)) {
                unsigned digit = *p - '0';
                if (!overflowed && (exponent > 214748364 || (exponent == 214748364 && digit > 7))) {
                    // Past 2^31 - 1: zero when it can only shrink the value, else out of range here.
                    if (!may_overflow_to_zero) {
                        st.p = p;
                        return reader_fail_at_byte(st, kOutOfRange);
                    }
                    overflowed = true;
                }
                if (!overflowed) exponent = exponent * 10 + digit;
                ++p;
            }
            if (p != st.end) break;
            st.p = p;
            if (!reader_refill(st)) break;
            p = st.p;
        }
        st.p = p;
        if (reader_stopped_by_error(st)) return reader_fail_eof(st, kEofValue);
        if (overflowed) {
            number.value = number.negative ? -0.0 : 0.0;
            number.significand = s;
            number.plain_integer = false;
            return true;
        }
        x = exponent_negative ? x - exponent : x + exponent;
        x = std::clamp<std::int64_t>(x, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max());
    }

    number.significand = s;
    number.plain_integer = all_fitted && !has_fraction_or_exponent;
    double magnitude;
    if (number.plain_integer) {
        magnitude = static_cast<double>(s);
    } else if (!scale_by_power_of_ten(s, x, magnitude)) {
        return reader_fail_at_byte(st, kOutOfRange);
    }
    number.value = number.negative ? -magnitude : magnitude;
    return true;
}

// ---------------------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------------------

// Takes the rest of `null`, `true` or `false`, the first letter taken.
bool reader_ident(ReaderState& st, std::string_view rest) {
    for (char expected : rest) {
        int c = reader_take(st);
        if (c < 0) return reader_fail_eof(st, kEofValue);
        if (c != static_cast<unsigned char>(expected)) return reader_fail(st, kExpectedIdent);
    }
    return true;
}

// Rejects the value that starts at `p` (a byte that is not whitespace) because it is not of the
// expected type; gives the error met while reading it instead, if any.
bool reader_fail_wrong_type(ReaderState& st, std::string_view expectation) {
    std::string description;
    switch (*st.p) {
        case 'n':
            ++st.p;
            if (!reader_ident(st, "ull")) return false;
            description = "null";
            break;
        case 't':
            ++st.p;
            if (!reader_ident(st, "rue")) return false;
            description = "boolean `true`";
            break;
        case 'f':
            ++st.p;
            if (!reader_ident(st, "alse")) return false;
            description = "boolean `false`";
            break;
        case '"':
            ++st.p;
            if (!reader_string_to_scratch(st)) return false;
            description = "string " + quoted_text(st.scratch);
            break;
        case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            ParsedNumber number;
            if (!reader_number(st, number)) return false;
            description = number_description(number.plain_integer, number.negative, number.significand, number.value);
            if (st.p != st.end) reader_take(st);  // the byte looked at after the number
            break;
        }
        case '[':
            reader_take(st);
            description = "sequence";
            break;
        case '{':
            reader_take(st);
            description = "map";
            break;
        default:
            return reader_fail_at_byte(st, kExpectedValue);
    }
    std::string message = "invalid type: " + description + ", expected ";
    message += expectation;
    return reader_fail(st, message);
}

}  // namespace

// First characters to weights, in order of first appearance, with the index of each character's
// entry in a flat table: one page of 256 indexes per block of 256 code points where some first
// character lies, made when the first one of them appears. Page 0 (ASCII and Latin-1) is always
// there.
constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
constexpr std::size_t kPageBits = 8;
using IndexPage = std::array<std::uint32_t, std::size_t{1} << kPageBits>;

struct FirstCharacterTable {
    std::vector<FirstCharacterWeight> weights;
    std::array<std::uint16_t, (0x10FFFF >> kPageBits) + 1> page_of;  // 0: no page, else page number + 1
    std::vector<IndexPage> pages;
};

namespace {

void reduction_init(FirstCharacterTable& reduction) {
    reduction.page_of.fill(0);
    reduction.page_of[0] = 1;
    reduction.pages.emplace_back().fill(kNoIndex);
}

// The entry of the scalar value `c`, made when it is new.
inline FirstCharacterWeight& reduction_entry(FirstCharacterTable& reduction, char32_t c) {
    std::uint16_t& page = reduction.page_of[c >> kPageBits];
    if (page == 0) [[unlikely]] {
        reduction.pages.emplace_back().fill(kNoIndex);
        page = static_cast<std::uint16_t>(reduction.pages.size());
    }
    std::uint32_t& index = reduction.pages[page - 1][c & ((1u << kPageBits) - 1)];
    if (index == kNoIndex) [[unlikely]] {
        index = static_cast<std::uint32_t>(reduction.weights.size());
        reduction.weights.push_back({c, 0.0});
    }
    return reduction.weights[index];
}

// ---------------------------------------------------------------------------------------
// The fast path
// ---------------------------------------------------------------------------------------
//
// Most entries look alike: a key, a colon, a short number, a comma, all inside the buffer. The
// fast path takes whole entries of that kind, from the opening quote of a key to the opening quote
// of the next one, without refilling and without making any message; the key is scanned a vector
// at a time, its escapes checked where they lie. It takes an entry only when every byte up to the
// next key's quote is one it knows how to take; on anything else (a bad escape, a control byte,
// invalid UTF-8, a number it does not read by itself, the end of the buffer, the last entry) it
// leaves the reader at the opening quote of that entry, untouched, and the exact reader takes it
// from there. What it reads it reads by the same rules, so values and positions are the same
// either way.

// A number of the usual kind at `p`, read by the exact reader's rules: at most 19 digits in all,
// no leading zero before another digit, a short exponent, and a value in range. Gives the byte
// after it, or nullptr when the number is of another kind (the exact reader then reads it).
[[gnu::always_inline]] inline const unsigned char* fast_number(const unsigned char* p, double& value) {
    const bool negative = *p == '-';
    p += negative;
    if (!is_digit(*p)) return nullptr;
    std::uint64_t s = 0;
    unsigned digits = 0;
    std::int64_t x = 0;
    const auto take_digits = [&]() -> unsigned {
        unsigned taken = 0;
        for (;;) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);  // within the buffer's spare room
            const unsigned count = leading_digits(word);
            if (count == 0) break;
            if (digits + count > 19) return ~0u;
            s = s * kPowersOfTenInt[count] + digits_value(word, count);
            digits += count;
            taken += count;
            p += count;
            if (count < 8) break;
        }
        return taken;
    };
    if (*p == '0') {
        ++p;
        digits = 1;
        if (is_digit(*p)) return nullptr;
    } else if (take_digits() == ~0u) {
        return nullptr;
    }
    bool plain_integer = true;
    if (*p == '.') {
        ++p;
        const unsigned taken = take_digits();
        if (taken == 0 || taken == ~0u) return nullptr;
        x -= taken;
        plain_integer = false;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool exponent_negative = false;
        if (*p == '+' || *p == '-') exponent_negative = *p++ == '-';
        if (!is_digit(*p)) return nullptr;
        std::int64_t exponent = 0;
        for (int i = 0; is_digit(*p); ++i, ++p) {
            if (i == 6) return nullptr;
            exponent = exponent * 10 + (*p - '0');
        }
        x = exponent_negative ? x - exponent : x + exponent;
        plain_integer = false;
    }
    double magnitude;
    if (plain_integer) {
        magnitude = static_cast<double>(s);
    } else if (!scale_by_power_of_ten(s, x, magnitude)) {
        return nullptr;
    }
    value = negative ? -magnitude : magnitude;
    return p;
}

// The per-family kernel of the vector path's key scan: the offset of the first byte of the block
// at `q` that ends a key in the fast path (a quote, a backslash or a control byte), or the block's
// size, and whether a byte before it is not ASCII.
struct KeyEnd {
    unsigned index;      // the stop's offset in the block, or the block's size
    bool non_ascii;
};

// The portable kernel: eight bytes, one 64-bit word.
[[gnu::always_inline]] inline KeyEnd key_end_portable(const unsigned char* q) {
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    const std::uint64_t stops = string_stop_bytes(word);
    const unsigned index = stops == 0 ? 8 : static_cast<unsigned>(std::countr_zero(stops)) / 8;
    // The bytes before the stop: those whose marks come below the first mark.
    const std::uint64_t before = stops == 0 ? ~std::uint64_t{0} : (stops & -stops) - 1;
    return {index, (word & before & 0x8080808080808080ULL) != 0};
}

#if QUORVEL_X86
// Sixteen bytes with SSE2, thirty-two with AVX2.
[[gnu::always_inline]] inline KeyEnd key_end_sse2(const unsigned char* q) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i quotes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslashes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const unsigned stops =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quotes, backslashes), controls)));
    const unsigned highs = static_cast<unsigned>(_mm_movemask_epi8(bytes));
    const unsigned index = stops == 0 ? 16 : static_cast<unsigned>(std::countr_zero(stops));
    const unsigned before = stops == 0 ? 0xFFFFu : (stops & -stops) - 1;
    return {index, (highs & before) != 0};
}

[[gnu::target("avx2")]] inline KeyEnd key_end_avx2(const unsigned char* q) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i quotes = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"'));
    const __m256i backslashes = _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\\'));
    const __m256i controls = _mm256_cmpeq_epi8(_mm256_min_epu8(bytes, _mm256_set1_epi8(0x1F)), bytes);
    const std::uint32_t stops = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(quotes, backslashes), controls)));
    const std::uint32_t highs = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    const unsigned index = stops == 0 ? 32 : static_cast<unsigned>(std::countr_zero(stops));
    const std::uint32_t before = stops == 0 ? 0xFFFFFFFFu : (stops & -stops) - 1;
    return {index, (highs & before) != 0};
}
#endif

// Whether the raw run of a key is valid UTF-8: in one AVX2 register when it is short.
inline bool run_valid_bytewise(const unsigned char* text, std::size_t size) { return utf8_valid(text, size); }

#if QUORVEL_X86
[[gnu::target("avx2")]] inline bool run_valid_avx2(const unsigned char* text, std::size_t size) {
    return size < 32 ? utf8_valid_short_avx2(text, size) : utf8_valid(text, size);
}
#endif

// Whitespace from `p` on, counting line feeds into `line` and `line_start` (file offsets).
[[gnu::always_inline]] inline const unsigned char* fast_whitespace(const ReaderState& st, const unsigned char* p,
                                                                  std::uint64_t& line, std::uint64_t& line_start) {
    for (;;) {
        const unsigned c = *p;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '\n') {
            ++p;
            ++line;
            line_start = reader_offset(st, p);
        } else {
            return p;
        }
    }
}

// Four hex digits at `r`, or false. A digit cut by the end of the buffer meets the sentinel first.
inline bool fast_hex4(const unsigned char* r, unsigned& unit) {
    const int d0 = hex_value(r[0]), d1 = hex_value(r[1]), d2 = hex_value(r[2]), d3 = hex_value(r[3]);
    if ((d0 | d1 | d2 | d3) < 0) return false;
    unit = static_cast<unsigned>((d0 << 12) | (d1 << 8) | (d2 << 4) | d3);
    return true;
}

// An escape whose backslash is just before `r`: gives its character and the byte after it, or
// nullptr for an escape that the exact reader must judge.
inline const unsigned char* fast_escape(const unsigned char* r, char32_t& character) {
    switch (*r) {
        case '"': character = '"'; return r + 1;
        case '\\': character = '\\'; return r + 1;
        case '/': character = '/'; return r + 1;
        case 'b': character = '\b'; return r + 1;
        case 'f': character = '\f'; return r + 1;
        case 'n': character = '\n'; return r + 1;
        case 'r': character = '\r'; return r + 1;
        case 't': character = '\t'; return r + 1;
        case 'u': break;
        default: return nullptr;
    }
    unsigned unit;
    if (!fast_hex4(r + 1, unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return nullptr;
    if (unit < 0xD800 || unit > 0xDFFF) {
        character = unit;
        return r + 5;
    }
    unsigned trail;
    if (r[5] != '\\' || r[6] != 'u' || !fast_hex4(r + 7, trail) || trail < 0xDC00 || trail > 0xDFFF) return nullptr;
    character = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
    return r + 11;
}

// A key whose opening quote is just before `start`, wholly in the buffer: gives its closing quote
// and its first character (kNoCharacter when empty), or nullptr. The raw runs between escapes are
// checked one by one: an escape gives a whole character, so the key is valid UTF-8 exactly when
// every run is.
//
// Whether a run needs the UTF-8 check at all is known from its bytes, but when the keys of a file
// are ASCII or not at random, that branch goes the wrong way half of the time; with kCheapCheck
// (a check of a short run that costs less than such a miss), the check is then made on every run
// instead (kCheckEveryRun, which fast_entries chooses from the mix of the runs read before); the
// runs and those that are not ASCII are counted into `runs` and `non_ascii_runs`.
template <KeyEnd (*kKeyEnd)(const unsigned char*), unsigned kVector, bool (*kRunValid)(const unsigned char*, std::size_t),
          bool kCheckEveryRun>
[[gnu::always_inline]] inline const unsigned char* fast_key(const ReaderState& st, const unsigned char* start,
                                                            char32_t& first, std::uint32_t& runs,
                                                            std::uint32_t& non_ascii_runs) {
    const unsigned char* run = start;
    const unsigned char* q = start;
    first = kNoCharacter;
    bool first_known = false;
    for (;;) {
        bool non_ascii = false;
        for (;;) {
            const KeyEnd stop = kKeyEnd(q);
            non_ascii |= stop.non_ascii;
            q += stop.index;
            if (stop.index != kVector) break;
        }
        if (q == st.end) return nullptr;
        const std::size_t size = static_cast<std::size_t>(q - run);
        ++runs;
        non_ascii_runs += non_ascii;
        if ((kCheckEveryRun || non_ascii) && !kRunValid(run, size)) return nullptr;
        if (!first_known && size != 0) {
            first = first_character(run);
            first_known = true;
        }
        if (*q == '"') return q;
        if (*q != '\\') return nullptr;  // a control byte
        char32_t character;
        q = fast_escape(q + 1, character);
        if (q == nullptr) return nullptr;
        if (!first_known) {
            first = character;
            first_known = true;
        }
        run = q;
    }
}

template <KeyEnd (*kKeyEnd)(const unsigned char*), unsigned kVector, bool (*kRunValid)(const unsigned char*, std::size_t),
          bool kCheckEveryRun>
[[gnu::always_inline]] inline void fast_entries_with(ReaderState& st, FirstCharacterTable& reduction) {
    std::uint32_t runs = 0, non_ascii_runs = 0;
    const unsigned char* p = st.p;  // the opening quote of the entry to take
    std::uint64_t line = st.line, line_start = st.line_start;
    for (;;) {
        char32_t first;
        const unsigned char* q = fast_key<kKeyEnd, kVector, kRunValid, kCheckEveryRun>(st, p + 1, first, runs, non_ascii_runs);
        if (q == nullptr) break;
        q = fast_whitespace(st, q + 1, line, line_start);
        if (*q != ':') break;
        q = fast_whitespace(st, q + 1, line, line_start);
        double value;
        q = fast_number(q, value);
        if (q == nullptr) break;
        q = fast_whitespace(st, q, line, line_start);
        if (*q != ',') break;
        q = fast_whitespace(st, q + 1, line, line_start);
        if (*q != '"' || q == st.end) break;
        // The entry is whole and the next one starts here: take it.
        if (first != kNoCharacter) reduction_entry(reduction, first).weight = value;
        p = q;
        st.p = p;
        st.line = line;
        st.line_start = line_start;
    }
    st.key_runs += runs;
    st.non_ascii_key_runs += non_ascii_runs;
}

// With kCheapCheck, every short run of a key is checked while between 1/16 and 15/16 of the last
// thousand or so were not ASCII.
template <KeyEnd (*kKeyEnd)(const unsigned char*), unsigned kVector, bool (*kRunValid)(const unsigned char*, std::size_t),
          bool kCheapCheck>
[[gnu::always_inline]] inline void fast_entries(ReaderState& st, FirstCharacterTable& reduction) {
    if (kCheapCheck && st.key_runs >= 1024) {
        const std::uint64_t runs = st.key_runs, non_ascii = st.non_ascii_key_runs;
        st.check_every_key_run = non_ascii * 16 > runs && non_ascii * 16 < runs * 15;
        st.key_runs = st.non_ascii_key_runs = 0;
    }
    if (kCheapCheck && st.check_every_key_run) {
        fast_entries_with<kKeyEnd, kVector, kRunValid, true>(st, reduction);
    } else {
        fast_entries_with<kKeyEnd, kVector, kRunValid, false>(st, reduction);
    }
}

bool reader_document(ReaderState& st, FirstCharacterTable& reduction, ReaderEntries fast) {
    if (!reader_skip_whitespace(st)) {
        if (st.read_error != 0) {
            st.message = os_error_text(st.read_error);
            return false;
        }
        return reader_fail(st, kEofValue);
    }
    if (*st.p != '{') return reader_fail_wrong_type(st, "a map");
    ++st.p;
    if (!reader_skip_whitespace(st)) return reader_fail_eof(st, kEofObject);
    if (*st.p == '}') {
        ++st.p;
    } else {
        if (*st.p != '"') return reader_fail_at_byte(st, kKeyMustBeString);
        for (;;) {
            if (fast != nullptr) fast(st, reduction);
            ++st.p;  // the opening quote
            char32_t first = kNoCharacter;
            if (!reader_key(st, first)) return false;
            if (!reader_skip_whitespace(st)) return reader_fail_eof(st, kEofObject);
            if (*st.p != ':') return reader_fail_at_byte(st, kExpectedColon);
            ++st.p;
            if (!reader_skip_whitespace(st)) return reader_fail_eof(st, kEofValue);
            unsigned c = *st.p;
            if (c != '-' && !is_digit(c)) return reader_fail_wrong_type(st, "f64");
            ParsedNumber number;
            if (!reader_number(st, number)) return false;
            if (first != kNoCharacter) reduction_entry(reduction, first).weight = number.value;

            if (!reader_skip_whitespace(st)) return reader_fail_eof(st, kEofObject);
            c = *st.p;
            if (c == '}') {
                ++st.p;
                break;
            }
            if (c != ',') return reader_fail_at_byte(st, kExpectedCommaOrEnd);
            ++st.p;
            if (!reader_skip_whitespace(st)) return reader_fail_eof(st, kEofValue);
            c = *st.p;
            if (c == '"') continue;
            return reader_fail_at_byte(st, c == '}' ? kTrailingComma : kKeyMustBeString);
        }
    }
    if (reader_skip_whitespace(st)) return reader_fail_at_byte(st, kTrailingCharacters);
    if (st.read_error != 0) {
        st.message = os_error_text(st.read_error);
        return false;
    }
    return true;
}

}  // namespace

void reader_entries_portable(ReaderState& st, FirstCharacterTable& reduction) {
    fast_entries<key_end_portable, 8, run_valid_bytewise, false>(st, reduction);
}

#if QUORVEL_X86
void reader_entries_sse2(ReaderState& st, FirstCharacterTable& reduction) {
    fast_entries<key_end_sse2, 16, run_valid_bytewise, false>(st, reduction);
}

[[gnu::target("avx2")]] void reader_entries_avx2(ReaderState& st, FirstCharacterTable& reduction) {
    fast_entries<key_end_avx2, 32, run_valid_avx2, true>(st, reduction);
}
#endif

std::expected<std::vector<FirstCharacterWeight>, ReadFailure> read_weights(ByteSource source,
                                                                          KeepReadingAfterSignal keep_reading,
                                                                          ReaderEntries entries) {
    ReaderState st;
    reader_init(st, source, keep_reading);
    FirstCharacterTable reduction;
    reduction_init(reduction);
    if (!reader_document(st, reduction, entries)) {
        if (st.stopped_by_signal) return std::unexpected(ReadFailure{{}, true});
        return std::unexpected(ReadFailure{std::move(st.message), false});
    }
    return std::move(reduction.weights);
}

std::expected<std::vector<FirstCharacterWeight>, ReadFailure> read_weight_file(int fd,
                                                                              KeepReadingAfterSignal keep_reading) {
    const auto read_descriptor = [](void* context, unsigned char* buffer, std::size_t size) {
        return ::read(*static_cast<const int*>(context), buffer, size);
    };
    return read_weights(ByteSource{read_descriptor, &fd}, keep_reading, process_kernels().reader_entries);
}
