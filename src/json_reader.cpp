// src/json_reader.cpp: the sequential JSON reader of the native search path (json_records.h).
//
// It reads an input's items one after another as the command's reading path reads them (the
// json module's scanner: its grammar, its error messages and their positions), with a stack of its
// own instead of recursion, and finds the records of each item as loc's walk would: a list is
// walked into, an object met there is a record unless a key of it holds a lone surrogate. While an
// object that may be a record is read, its keys and str values are noted (as views into the input,
// or into a scratch buffer when they hold escapes); when it closes, its search text is gathered
// from them in the order of the dict json.loads would make. Numbers are only checked, never
// converted, but near the edge of a double's range.
//
// Strings are scanned eight bytes at a time for the bytes that end a run of plain text (quote,
// backslash, control character, or a byte above 0x7F, whose UTF-8 sequence is then checked).
//
// Speed, one thread, on the generated city catalog (289 bytes a record, alternate names in many
// scripts): about 690 MB/s finding every record with all its str values, 790 MB/s with one field
// (python benchmarks/bench_json_records.py, on the development machine).

#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "json_numbers.h"
#include "json_records.h"
#include "json_text.h"
#include "swar.h"
#include "utf8.h"

namespace {

constexpr std::string_view kExpectingValue = "Expecting value";
constexpr std::string_view kExpectingName = "Expecting property name enclosed in double quotes";
constexpr std::string_view kExpectingColon = "Expecting ':' delimiter";
constexpr std::string_view kExpectingComma = "Expecting ',' delimiter";
constexpr std::string_view kUnterminated = "Unterminated string";
constexpr std::string_view kControlCharacter = "Invalid control character";
constexpr std::string_view kInvalidEscape = "Invalid \\escape";
constexpr std::string_view kInvalidUnicodeEscape = "Invalid \\uXXXX escape";
constexpr std::string_view kTrailingCommaObject = "Illegal trailing comma before end of object";
constexpr std::string_view kTrailingCommaArray = "Illegal trailing comma before end of array";
constexpr std::string_view kListElement = "Expecting ',' or ']' after an element of a list";
constexpr std::string_view kTooDeep = "nested too deeply";
constexpr std::string_view kExtraData = "Extra data";

// Where a string's text is: in the input (`scratch` false) or in the reader's scratch buffer.
struct TextRef {
    std::size_t at = 0;
    std::size_t size = 0;
    bool scratch = false;
};

// A member of the object being read as a possible record.
struct Member {
    TextRef key;
    TextRef value;
    bool value_is_text = false;  // the value is a str without a lone surrogate
    std::uint64_t summary = 0;   // key_summary of the key
};

struct FoundRecord {
    std::uint64_t begin;
    std::uint64_t end;
    std::size_t first_piece;
    std::size_t piece_count;
};

// A container open on the reader's stack.
enum Frame : unsigned char {
    kWalkedList,  // a list that loc walks into: its objects are records
    kPlainList,   // a list inside an object: passed over
    kRecord,      // the object being read as a possible record
    kPlainObject, // any other object
};

enum class Outcome { kOk, kNeedMore, kFailed };

}  // namespace

struct JsonReaderState {
    JsonReadOptions options;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t offset = 0;
    JsonBytesEnd bytes_end = JsonBytesEnd::kInputEnd;
    std::size_t at = 0;
    JsonPlace place{};
    bool value_seen = false;  // one_value: the value has been read
    bool failed = false;
    std::uint64_t resume = 0;
    JsonFailure failure;

    // The records of the item read last, and their search texts.
    std::vector<FoundRecord> records;
    std::size_t next_record = 0;
    std::vector<TextRef> pieces;
    std::string scratch;
    std::vector<std::string_view> views;

    // The item being read.
    std::vector<Frame> stack;
    std::vector<Member> members;
    std::uint64_t record_begin = 0;
    bool record_key_surrogate = false;
    std::unordered_map<std::string_view, std::size_t> last_of_key;

    bool more_may_follow() const { return bytes_end == JsonBytesEnd::kMore; }
    std::string_view text(const TextRef& ref) const {
        return ref.scratch ? std::string_view(scratch.data() + ref.at, ref.size)
                           : std::string_view(reinterpret_cast<const char*>(data) + ref.at, ref.size);
    }
};

namespace {

// ---------------------------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------------------------

// Python's UTF-8 decoder's reason for the bytes at `at`, which are not valid UTF-8; empty when they
// are, or when they are only cut short by the end of bytes that more may follow.
std::string_view utf8_fault_reason(const JsonReaderState& s, std::size_t at) {
    Utf8CheckState state = kUtf8Between;
    for (std::size_t i = at; i < s.size; ++i) {
        state = utf8_check_step(state, s.data[i]) & 63;
        if (state == utf8_detail::kReject * 6) return i == at ? "invalid start byte" : "invalid continuation byte";
        if (utf8_check_between(state)) return {};
    }
    return s.more_may_follow() ? std::string_view{} : "unexpected end of data";
}

Outcome fail_not_utf8(JsonReaderState& s, std::size_t at, std::string_view reason) {
    s.failed = true;
    s.failure = JsonFailure{JsonFailure::Kind::kNotUtf8, s.offset + at, s.offset + at, std::string(reason)};
    return Outcome::kFailed;
}

// A JSON fault `message` at `fault` in the item that starts at `item_start`. The decoding path
// meets bad UTF-8 before any JSON fault at or just after it, so the bytes there are checked first.
// When the bytes to check reach past the end of those given and more may follow, the answer waits
// for them (kNeedMore).
Outcome fail(JsonReaderState& s, std::size_t item_start, std::size_t fault, std::string_view message) {
    constexpr std::size_t kWindow = 16;
    // A sequence that starts in the window has all its bytes (four at most) before the answer.
    if (s.more_may_follow() && fault + kWindow + 3 > s.size) return Outcome::kNeedMore;
    const std::size_t window_end = std::min(s.size, fault + kWindow);
    for (std::size_t i = fault; i < window_end; ++i) {
        if (s.data[i] < 0x80) continue;
        const std::string_view reason = utf8_fault_reason(s, i);
        if (!reason.empty()) return fail_not_utf8(s, i, reason);
        i += utf8_sequence_length(s.data[i]) - 1;
    }
    s.failed = true;
    s.failure = JsonFailure{JsonFailure::Kind::kJson, s.offset + item_start, s.offset + fault, std::string(message)};
    return Outcome::kFailed;
}

// ---------------------------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------------------------

// The marks of the bytes of `word` that end a run of plain string text: a string's stops, and the
// bytes above 0x7F. Exact up to the first mark, which is the only one used.
inline std::uint64_t string_stops(std::uint64_t word) { return swar_string_stops(word) | (word & kHighBits); }

struct StringScan {
    std::size_t end = 0;         // one past the closing quote
    bool escaped = false;        // holds an escape
    bool lone_surrogate = false; // holds an escape of a surrogate that is not half of a pair
};

// Scans the string whose opening quote is at `quote`, as the json module's scanner does.
Outcome scan_string(JsonReaderState& s, std::size_t item_start, std::size_t quote, StringScan& scan) {
    const unsigned char* data = s.data;
    const std::size_t size = s.size;
    std::size_t i = quote + 1;
    for (;;) {
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, data + i, 8);
            const std::uint64_t stops = string_stops(word);
            if (stops != 0) {
                i += swar_first_marked_byte(stops);
                goto stop;
            }
            i += 8;
        }
        while (i < size && data[i] >= 0x20 && data[i] < 0x80 && data[i] != '"' && data[i] != '\\') ++i;
    stop:
        if (i >= size) {
            if (s.more_may_follow()) return Outcome::kNeedMore;
            return fail(s, item_start, quote, kUnterminated);
        }
        const unsigned char c = data[i];
        if (c == '"') {
            scan.end = i + 1;
            return Outcome::kOk;
        }
        if (c < 0x20) return fail(s, item_start, i, kControlCharacter);
        if (c >= 0x80) {
            // A run of characters above U+007F, each checked as a strict UTF-8 sequence.
            Utf8CheckState state = kUtf8Between;
            std::size_t lead = i;
            for (;;) {
                const bool between = utf8_check_between(state);
                if (i >= size) {
                    if (between) break;
                    if (s.more_may_follow()) return Outcome::kNeedMore;
                    return fail_not_utf8(s, lead, "unexpected end of data");
                }
                if (between) {
                    if (data[i] < 0x80) break;
                    lead = i;
                }
                state = utf8_check_step(state, data[i]) & 63;
                if (state == utf8_detail::kReject * 6) return fail_not_utf8(s, lead, utf8_fault_reason(s, lead));
                ++i;
            }
            continue;
        }
        // A backslash.
        scan.escaped = true;
        if (i + 1 >= size) {
            if (s.more_may_follow()) return Outcome::kNeedMore;
            return fail(s, item_start, quote, kUnterminated);
        }
        const unsigned char kind = data[i + 1];
        if (kind != 'u') {
            switch (kind) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    i += 2;
                    continue;
                default:
                    return fail(s, item_start, i, kInvalidEscape);
            }
        }
        // \uXXXX: before 3.14 the json module wants a character after the four digits, even to
        // read them (and the six of a second half); from 3.14 on, the digits alone.
        const std::size_t after = s.options.escape_at_end_wording ? 0 : 1;
        if (i + 6 + after > size) {
            if (s.more_may_follow()) return Outcome::kNeedMore;
            return fail(s, item_start, i + 1, kInvalidUnicodeEscape);
        }
        const int unit = json_hex4(data + i + 2);
        if (unit < 0) return fail(s, item_start, i + 1, kInvalidUnicodeEscape);
        i += 6;
        if (json_is_low_surrogate(static_cast<char32_t>(unit))) {
            scan.lone_surrogate = true;
        } else if (json_is_high_surrogate(static_cast<char32_t>(unit))) {
            if (i + 6 >= size && s.more_may_follow()) return Outcome::kNeedMore;
            if (i + 6 + after <= size && data[i] == '\\' && data[i + 1] == 'u') {
                const int low = json_hex4(data + i + 2);
                if (low < 0) return fail(s, item_start, i + 1, kInvalidUnicodeEscape);
                if (json_is_low_surrogate(static_cast<char32_t>(low))) {
                    i += 6;
                    continue;
                }
            }
            scan.lone_surrogate = true;
        }
    }
}

// The escapes of the string between `quote` and `close` decoded into the scratch buffer.
[[gnu::noinline]] TextRef decoded_text(JsonReaderState& s, std::size_t quote, std::size_t close) {
    const std::size_t at = s.scratch.size();
    const unsigned char* p = s.data + quote + 1;
    const unsigned char* end = s.data + close;
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && *p != '\\') ++p;
        s.scratch.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p < end) utf8_append(json_decode_escape(p, end), s.scratch);
    }
    return TextRef{at, s.scratch.size() - at, true};
}

// The text of the string (without its quotes) that `scan` scanned from `quote`: a view into the
// input, or its escapes decoded into the scratch buffer. Only for a string without a lone
// surrogate, whose text is then valid UTF-8.
inline TextRef string_text(JsonReaderState& s, std::size_t quote, const StringScan& scan) {
    const std::size_t close = scan.end - 1;
    if (!scan.escaped) return TextRef{quote + 1, close - quote - 1, false};
    return decoded_text(s, quote, close);
}

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// A cheap summary of a key's text, equal for equal texts: its length and its first, middle and
// last bytes. Keys are compared in full only when their summaries are equal.
std::uint64_t key_summary(std::string_view key) {
    if (key.empty()) return 0;
    const auto byte = [&](std::size_t at) { return static_cast<std::uint64_t>(static_cast<unsigned char>(key[at])); };
    return key.size() << 24 | byte(0) << 16 | byte(key.size() / 2) << 8 | byte(key.size() - 1);
}

// True when two members of the record in hand have the same key.
bool has_repeated_key(JsonReaderState& s) {
    const std::vector<Member>& members = s.members;
    for (std::size_t i = 1; i < members.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (members[j].summary == members[i].summary && s.text(members[j].key) == s.text(members[i].key)) {
                return true;
            }
        }
    }
    return false;
}

// The search text of the record whose members are in hand, in the dict's order, into `pieces`.
void close_record(JsonReaderState& s, std::size_t end) {
    if (s.record_key_surrogate) return;  // not a record
    const std::size_t first = s.pieces.size();
    const std::vector<Member>& members = s.members;
    if (s.options.field_name) {
        const Member* last = nullptr;
        for (const Member& member : members) {
            if (s.text(member.key) == *s.options.field_name) last = &member;
        }
        if (last != nullptr && last->value_is_text) s.pieces.push_back(last->value);
    } else if (!has_repeated_key(s)) {
        for (const Member& member : members) {
            if (member.value_is_text) s.pieces.push_back(member.value);
        }
    } else {
        // A key met again keeps the place of its first occurrence and takes its last value.
        s.last_of_key.clear();
        for (std::size_t i = 0; i < members.size(); ++i) s.last_of_key[s.text(members[i].key)] = i;
        for (std::size_t i = 0; i < members.size(); ++i) {
            auto found = s.last_of_key.find(s.text(members[i].key));
            if (found == s.last_of_key.end()) continue;  // placed already, at its first occurrence
            const Member& last = members[found->second];
            if (last.value_is_text) s.pieces.push_back(last.value);
            s.last_of_key.erase(found);
        }
    }
    s.records.push_back({s.record_begin, s.offset + end, first, s.pieces.size() - first});
}

// ---------------------------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------------------------

// Skips JSON white space from `i`.
inline std::size_t skip_white_space(const JsonReaderState& s, std::size_t i) {
    while (i < s.size && json_is_white_space(s.data[i])) ++i;
    return i;
}

// Matches the literal `word` at `i`: kOk when it is there whole, kNeedMore when the bytes end in
// the middle of it and more may follow, kFailed (nothing set) otherwise.
Outcome match_literal(const JsonReaderState& s, std::size_t i, std::string_view word) {
    const std::size_t available = std::min(word.size(), s.size - i);
    if (std::memcmp(s.data + i, word.data(), available) != 0) return Outcome::kFailed;
    if (available == word.size()) return Outcome::kOk;
    return s.more_may_follow() ? Outcome::kNeedMore : Outcome::kFailed;
}

// Reads the number at `i` as the json module's scanner does (an optional minus, an integer part,
// a fraction only when a digit follows the point, an exponent only when a digit follows the `e`
// and its sign), and checks it: an integer's digits against the limit, a float's range.
Outcome scan_number(JsonReaderState& s, std::size_t item_start, std::size_t& i) {
    const unsigned char* data = s.data;
    const std::size_t size = s.size;
    const bool more = s.more_may_follow();
    const std::size_t start = i;
    std::size_t at = i;
    if (data[at] == '-') {
        ++at;
        if (at >= size) return more ? Outcome::kNeedMore : fail(s, item_start, start, kExpectingValue);
    }
    const std::size_t digits_start = at;
    if (data[at] >= '1' && data[at] <= '9') {
        ++at;
        while (at < size && json_is_digit(data[at])) ++at;
    } else if (data[at] == '0') {
        ++at;
    } else {
        return fail(s, item_start, start, kExpectingValue);
    }
    const std::size_t integer_end = at;
    bool is_float = false;
    bool has_exponent = false;
    // Each look past the number must see a byte, or know that none follows.
    if (at >= size) {
        if (more) return Outcome::kNeedMore;
    } else if (data[at] == '.') {
        if (at + 1 >= size) {
            if (more) return Outcome::kNeedMore;
        } else if (json_is_digit(data[at + 1])) {
            is_float = true;
            at += 2;
            while (at < size && json_is_digit(data[at])) ++at;
            if (at >= size && more) return Outcome::kNeedMore;
        }
    }
    if (at < size && (data[at] == 'e' || data[at] == 'E')) {
        const std::size_t e_at = at;
        std::size_t k = at + 1;
        if (k >= size && more) return Outcome::kNeedMore;
        if (k + 1 < size && (data[k] == '-' || data[k] == '+')) ++k;
        else if (k + 1 >= size && k < size && (data[k] == '-' || data[k] == '+') && more) return Outcome::kNeedMore;
        const std::size_t exponent_digits = k;
        while (k < size && json_is_digit(data[k])) ++k;
        if (k >= size && more) return Outcome::kNeedMore;
        if (k > exponent_digits) {
            is_float = true;
            has_exponent = true;
            at = k;
        } else {
            at = e_at;
        }
    }
    i = at;
    const std::string_view text(reinterpret_cast<const char*>(data) + start, at - start);
    if (!is_float) {
        const std::size_t digits = integer_end - digits_start;
        const std::size_t limit = s.options.int_max_str_digits;
        if (limit != 0 && digits > limit) {
            const std::string message = "Exceeds the limit (" + std::to_string(limit) +
                                        " digits) for integer string conversion: value has " +
                                        std::to_string(digits) +
                                        " digits; use sys.set_int_max_str_digits() to increase the limit";
            return fail(s, item_start, item_start, message);
        }
        return Outcome::kOk;
    }
    // Without an exponent, only an integer part of more than 308 digits can reach the edge.
    const bool may_overflow = has_exponent || integer_end - digits_start > 308;
    if (!s.options.allow_non_finite && may_overflow && json_float_overflows(text)) {
        return fail(s, item_start, start, kJsonNumberTooLarge);
    }
    return Outcome::kOk;
}

// Reads the item that starts at `start` (no white space before it) to its end (`end`), noting the
// records it holds. `base_depth`: the containers around it (the top-level list, or none).
Outcome read_item(JsonReaderState& s, std::size_t start, std::size_t base_depth, std::size_t& end) {
    const unsigned char* data = s.data;
    const std::size_t size = s.size;
    const bool more = s.more_may_follow();
    s.records.clear();
    s.next_record = 0;
    s.pieces.clear();
    s.scratch.clear();
    s.stack.clear();
    std::vector<Frame>& stack = s.stack;
    std::size_t i = start;
    std::size_t comma = 0;
    StringScan scan;

value:
    if (i >= size) return more ? Outcome::kNeedMore : fail(s, start, i, kExpectingValue);
    switch (data[i]) {
        case '"': {
            scan = StringScan{};
            if (const Outcome o = scan_string(s, start, i, scan); o != Outcome::kOk) return o;
            if (!stack.empty() && stack.back() == kRecord) {
                Member& member = s.members.back();
                if (!scan.lone_surrogate && (!s.options.field_name || s.text(member.key) == *s.options.field_name)) {
                    member.value = string_text(s, i, scan);
                    member.value_is_text = true;
                }
            }
            i = scan.end;
            goto after_value;
        }
        case '{': {
            if (base_depth + stack.size() + 1 > kJsonMaxDepth) return fail(s, start, start, kTooDeep);
            const bool record = stack.empty() || stack.back() == kWalkedList;
            stack.push_back(record ? kRecord : kPlainObject);
            if (record) {
                s.record_begin = s.offset + i;
                s.members.clear();
                s.record_key_surrogate = false;
            }
            i = skip_white_space(s, i + 1);
            if (i >= size && more) return Outcome::kNeedMore;
            if (i < size && data[i] == '}') {
                ++i;
                goto close_object;
            }
            goto object_key;
        }
        case '[': {
            if (base_depth + stack.size() + 1 > kJsonMaxDepth) return fail(s, start, start, kTooDeep);
            const bool walked = stack.empty() || stack.back() == kWalkedList;
            stack.push_back(walked ? kWalkedList : kPlainList);
            i = skip_white_space(s, i + 1);
            if (i >= size && more) return Outcome::kNeedMore;
            if (i < size && data[i] == ']') {
                ++i;
                stack.pop_back();
                goto after_value;
            }
            goto value;
        }
        case 'n':
        case 't':
        case 'f': {
            const std::string_view word = data[i] == 'n' ? "null" : data[i] == 't' ? "true" : "false";
            const Outcome o = match_literal(s, i, word);
            if (o == Outcome::kNeedMore) return o;
            if (o == Outcome::kFailed) return fail(s, start, i, kExpectingValue);
            i += word.size();
            goto after_value;
        }
        case 'N':
        case 'I': {
            const std::string_view word = data[i] == 'N' ? "NaN" : "Infinity";
            const Outcome o = match_literal(s, i, word);
            if (o == Outcome::kNeedMore) return o;
            if (o == Outcome::kFailed) return fail(s, start, i, kExpectingValue);
            if (!s.options.allow_non_finite) {
                return fail(s, start, i, data[i] == 'N' ? kJsonNaN : kJsonInfinity);
            }
            i += word.size();
            goto after_value;
        }
        case '-':
            if (i + 1 < size && data[i + 1] == 'I') {
                const Outcome o = match_literal(s, i, "-Infinity");
                if (o == Outcome::kNeedMore) return o;
                if (o == Outcome::kFailed) return fail(s, start, i, kExpectingValue);
                if (!s.options.allow_non_finite) return fail(s, start, i, kJsonMinusInfinity);
                i += 9;
                goto after_value;
            }
            [[fallthrough]];
        default:
            if (const Outcome o = scan_number(s, start, i); o != Outcome::kOk) return o;
            goto after_value;
    }

after_value:
    if (stack.empty()) {
        end = i;
        return Outcome::kOk;
    }
    i = skip_white_space(s, i);
    if (i >= size && more) return Outcome::kNeedMore;
    {
        const bool in_list = stack.back() == kWalkedList || stack.back() == kPlainList;
        const unsigned char closing = in_list ? ']' : '}';
        if (i < size && data[i] == closing) {
            ++i;
            if (!in_list) goto close_object;
            stack.pop_back();
            goto after_value;
        }
        if (i >= size || data[i] != ',') return fail(s, start, i, kExpectingComma);
        comma = i;
        i = skip_white_space(s, i + 1);
        if (i >= size && more) return Outcome::kNeedMore;
        if (s.options.trailing_comma_wording && i < size && data[i] == closing) {
            return fail(s, start, comma, in_list ? kTrailingCommaArray : kTrailingCommaObject);
        }
        if (in_list) goto value;
        goto object_key;
    }

object_key:
    if (i >= size || data[i] != '"') return fail(s, start, i, kExpectingName);
    scan = StringScan{};
    if (const Outcome o = scan_string(s, start, i, scan); o != Outcome::kOk) return o;
    if (stack.back() == kRecord) {
        if (scan.lone_surrogate) {
            s.record_key_surrogate = true;
            s.members.emplace_back();
        } else {
            Member& member = s.members.emplace_back();
            member.key = string_text(s, i, scan);
            if (!s.options.field_name) member.summary = key_summary(s.text(member.key));
        }
    }
    i = skip_white_space(s, scan.end);
    if (i >= size && more) return Outcome::kNeedMore;
    if (i >= size || data[i] != ':') return fail(s, start, i, kExpectingColon);
    i = skip_white_space(s, i + 1);
    goto value;

close_object:
    if (stack.back() == kRecord) close_record(s, i);
    stack.pop_back();
    goto after_value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

JsonReader::JsonReader(const JsonReadOptions& options) : state_(std::make_unique<JsonReaderState>()) {
    state_->options = options;
}
JsonReader::JsonReader(JsonReader&&) noexcept = default;
JsonReader& JsonReader::operator=(JsonReader&&) noexcept = default;
JsonReader::~JsonReader() = default;

void JsonReader::start(std::string_view bytes, std::uint64_t offset, JsonBytesEnd bytes_end, JsonPlace place) {
    JsonReaderState& s = *state_;
    s.data = reinterpret_cast<const unsigned char*>(bytes.data());
    s.size = bytes.size();
    s.offset = offset;
    s.bytes_end = bytes_end;
    s.place = place;
    s.at = 0;
    s.resume = offset;
    s.records.clear();
    s.next_record = 0;
}

namespace {

// The status of a failure found between items: kNeedMore while more bytes may decide it.
JsonReadStatus failed(Outcome outcome) {
    return outcome == Outcome::kNeedMore ? JsonReadStatus::kNeedMore : JsonReadStatus::kFailed;
}

// Reads on to the next item with records, or to the end of the bytes.
JsonReadStatus read_next_item(JsonReaderState& s) {
    using Kind = JsonPlace::Kind;
    const bool more = s.more_may_follow();
    if (s.offset == 0 && s.at == 0) {
        // A byte order mark at the input's start is no character of the text.
        const std::string_view mark = "\xEF\xBB\xBF";
        const std::string_view head(reinterpret_cast<const char*>(s.data), std::min<std::size_t>(s.size, 3));
        if (more && head.size() < 3 && mark.starts_with(head)) return JsonReadStatus::kNeedMore;
        if (head == mark) s.at = 3;
    }
    for (;;) {
        std::size_t i = skip_white_space(s, s.at);
        s.at = i;
        s.resume = s.offset + i;
        const bool at_end = i >= s.size;
        std::size_t base_depth = 0;
        switch (s.place.kind) {
            case Kind::kTopLevel:
                if (at_end) {
                    if (s.options.one_value && !s.value_seen && s.bytes_end == JsonBytesEnd::kInputEnd) {
                        return failed(fail(s, i, i, kExpectingValue));
                    }
                    return more ? JsonReadStatus::kNeedMore : JsonReadStatus::kDone;
                }
                if (s.options.one_value && s.value_seen) return failed(fail(s, i, i, kExtraData));
                if (s.data[i] == '[' && !s.options.one_value) {
                    s.place = JsonPlace{Kind::kListOpened, s.offset + i};
                    s.at = i + 1;
                    continue;
                }
                break;
            case Kind::kListOpened:
            case Kind::kListAfterElement:
            case Kind::kListAfterComma:
                if (at_end) {
                    if (s.bytes_end == JsonBytesEnd::kInputEnd) {
                        s.failed = true;
                        s.failure = JsonFailure{JsonFailure::Kind::kListNotClosed, s.place.list_start,
                                                s.place.list_start, "the list that starts here is not closed"};
                        return JsonReadStatus::kFailed;
                    }
                    return more ? JsonReadStatus::kNeedMore : JsonReadStatus::kDone;
                }
                if (s.place.kind == Kind::kListAfterElement) {
                    if (s.data[i] == ',') {
                        s.place.kind = Kind::kListAfterComma;
                        s.at = i + 1;
                        continue;
                    }
                    if (s.data[i] != ']') return failed(fail(s, i, i, kListElement));
                }
                if (s.data[i] == ']' && s.place.kind != Kind::kListAfterComma) {
                    s.place = JsonPlace{};
                    s.at = i + 1;
                    continue;
                }
                base_depth = 1;
                break;
        }
        std::size_t end = 0;
        switch (read_item(s, i, base_depth, end)) {
            case Outcome::kNeedMore:
                s.records.clear();
                return JsonReadStatus::kNeedMore;
            case Outcome::kFailed:
                s.records.clear();
                return JsonReadStatus::kFailed;
            case Outcome::kOk:
                break;
        }
        s.at = end;
        s.resume = s.offset + end;
        s.value_seen = true;
        if (s.place.kind != Kind::kTopLevel) s.place.kind = Kind::kListAfterElement;
        if (!s.records.empty()) return JsonReadStatus::kRecord;
    }
}

}  // namespace

JsonReadStatus JsonReader::next(JsonRecord& record) {
    JsonReaderState& s = *state_;
    if (s.failed) return JsonReadStatus::kFailed;
    if (s.next_record >= s.records.size()) {
        const JsonReadStatus status = read_next_item(s);
        if (status != JsonReadStatus::kRecord) return status;
    }
    const FoundRecord& found = s.records[s.next_record++];
    s.views.clear();
    for (std::size_t k = 0; k < found.piece_count; ++k) s.views.push_back(s.text(s.pieces[found.first_piece + k]));
    record.begin = found.begin;
    record.end = found.end;
    record.pieces = s.views;
    return JsonReadStatus::kRecord;
}

std::uint64_t JsonReader::resume_offset() const noexcept { return state_->resume; }
JsonPlace JsonReader::place() const noexcept { return state_->place; }
const JsonFailure& JsonReader::failure() const noexcept { return state_->failure; }

// ---------------------------------------------------------------------------------------------
// Positions and messages
// ---------------------------------------------------------------------------------------------

void json_advance_position(JsonTextPosition& position, std::string_view bytes, bool at_input_start) {
    if (at_input_start && bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++position.column;
        }
    }
}

std::string json_failure_text(const JsonFailure& failure, JsonTextPosition item_start, JsonTextPosition fault) {
    switch (failure.kind) {
        case JsonFailure::Kind::kNotUtf8:
            return "line " + std::to_string(fault.line) + ": not UTF-8 text (" + failure.message + ")";
        case JsonFailure::Kind::kListNotClosed:
            return "line " + std::to_string(item_start.line) + ": invalid JSON: " + failure.message;
        case JsonFailure::Kind::kJson:
            break;
    }
    if (fault.line == item_start.line) {
        return "line " + std::to_string(fault.line) + " column " + std::to_string(fault.column) +
               ": invalid JSON: " + failure.message;
    }
    return "line " + std::to_string(item_start.line) + ": invalid JSON: " + failure.message + " (line " +
           std::to_string(fault.line) + " column " + std::to_string(fault.column) + ")";
}
