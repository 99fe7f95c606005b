// src/weight_reader.cpp: the weight file reader, a JSON reader for exactly one object of texts to
// numbers, read through an 8192-byte buffer with exact line and column positions in its messages.
// This is the exact reader, which takes any document byte by byte where it must: whitespace,
// strings and keys, and the grammar of the document. Its numbers are in reader_numbers.cpp; the
// usual entries go by the vector path (reader_vector_path.cpp), which hands anything else back to
// it. The buffered bytes, their positions, refills and failures are in reader_state.cpp (how bytes
// and positions are kept is told in reader_state.h); the texts of its messages are in
// weight_messages.cpp.

#include "weight_reader.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "block_word.h"
#include "first_character_table.h"
#include "reader_numbers.h"
#include "reader_state.h"
#include "reader_tokens.h"
#include "reader_vector_path.h"
#include "utf8.h"
#include "weight_messages.h"

namespace {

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

// Takes four bytes and reads them as hex digits.
bool reader_hex4(ReaderState& st, unsigned& unit) {
    if (st.end - st.p >= 4 && hex4_at(st.p, unit)) {  // the usual case: four hex digits in the buffer
        st.p += 4;
        return true;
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
    if (is_trailing_surrogate(unit)) return reader_fail(st, kLoneSurrogate);
    if (!is_leading_surrogate(unit)) {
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
    if (!is_trailing_surrogate(trail)) return reader_fail(st, kLoneSurrogate);
    character = character_of_surrogates(unit, trail);
    return true;
}

// An escape, the backslash taken: gives its character.
bool reader_escape(ReaderState& st, char32_t& character) {
    const int c = reader_take(st);
    if (c < 0) return reader_fail_eof(st, kEofString);
    if (c == 'u') return reader_unicode_escape(st, character);
    character = kEscapedCharacter[static_cast<unsigned char>(c)];
    if (character == kNoCharacter) return reader_fail(st, kInvalidEscape);
    return true;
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

// Reads a key whose opening quote has been taken and gives its first character, or kNoCharacter
// for the empty key. A key without escapes that lies wholly in the buffer is checked at once;
// any other by reader_key_in_place.
bool reader_key(ReaderState& st, char32_t& first) {
    const unsigned char* start = st.p;
    bool non_ascii = false;  // ASCII keys need no UTF-8 check
    const unsigned char* q = key_run_end<WordBlock>(start, non_ascii);
    if (*q == '"' && q != st.end) {
        st.p = q + 1;
        std::size_t size = static_cast<std::size_t>(q - start);
        if (non_ascii && !utf8_valid(start, size)) return reader_fail(st, kInvalidUnicode);
        first = size == 0 ? kNoCharacter : first_character(start);
        return true;
    }
    st.p = start;
    return reader_key_in_place(st, first);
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

// The document, its usual entries taken by `entries` where it is not null.
bool reader_document(ReaderState& st, FirstCharacterTable& table, ReaderEntries entries) {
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
            if (entries != nullptr) entries(st, table);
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
            if (first != kNoCharacter) first_character_entry(table, first).weight = number.value;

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

std::expected<std::vector<FirstCharacterWeight>, ReadFailure> read_weights(ByteSource source,
                                                                          KeepReadingAfterSignal keep_reading,
                                                                          ReaderWay way) {
    // The state, which holds the 8 KB read buffer, and the table, whose page index takes 8.5 KB,
    // live on the heap: a call may come in on a thread with little stack left.
    const std::unique_ptr<ReaderState> state = std::make_unique_for_overwrite<ReaderState>();
    ReaderState& st = *state;
    reader_init(st, source, keep_reading);
    const std::unique_ptr<FirstCharacterTable> table_owner = std::make_unique_for_overwrite<FirstCharacterTable>();
    FirstCharacterTable& table = *table_owner;
    first_character_table_init(table);
    const ReaderEntries entries = way == ReaderWay::vector_path ? reader_vector_path() : nullptr;
    if (!reader_document(st, table, entries)) {
        if (st.stopped_by_signal) return std::unexpected(ReadFailure{{}, true});
        return std::unexpected(ReadFailure{std::move(st.message), false});
    }
    return std::move(table.weights);
}

std::expected<std::vector<FirstCharacterWeight>, ReadFailure> read_weight_file(int fd,
                                                                              KeepReadingAfterSignal keep_reading) {
    const auto read_descriptor = [](void* context, unsigned char* buffer, std::size_t size) {
        return ::read(*static_cast<const int*>(context), buffer, size);
    };
    return read_weights(ByteSource{read_descriptor, &fd}, keep_reading, ReaderWay::vector_path);
}
