// src/json_records.h: the exact JSON reader and record writer of the native search path, plain C++
// over bytes (no Python objects, no interpreter lock). The reader reads the top-level values of an
// input one after another, as the command's reading path does, and reports every record that loc
// would find in them with its search text; the writer gives a record's JSON exactly as json.dumps
// writes the dict that json.loads makes of the record's bytes.
//
// Terms used below:
// - The *input* is the whole byte stream of one file (after gzip), numbered from offset 0. A
//   UTF-8 byte order mark at offset 0 is passed over; it is no character of the text.
// - An *item* is what the command's reading path hands loc one at a time: a top-level value, or,
//   when a top-level value is a list, each element of that list (the list itself is no item).
// - A *record* is an object met by loc's walk of an item: a list is walked into, element by
//   element, at any depth; an object whose keys are all texts without a lone surrogate is a record
//   and is never walked into (objects inside it are no records); an object with a key that holds a
//   lone surrogate (an unpaired \ud800-\udfff escape) is passed over whole, with all it holds;
//   every other value is passed over.
// - Positions are byte offsets into the input. Turning one into a line and column is the
//   caller's (json_advance_position); columns count characters, as Python's do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

/// How the input is read. The same options must be given to the reader and to the writer.
struct JsonReadOptions {
    /// Accept NaN, Infinity, -Infinity and numbers beyond the range of a double (read as
    /// infinities), as json.loads does. When false (strict JSON, the default), each of them is a
    /// failure at its first byte: "NaN is not a JSON number", "Infinity is not a JSON number",
    /// "-Infinity is not a JSON number", "Number too large for a double".
    bool allow_non_finite = false;
    /// The interpreter's limit on the digits of an integer (sys.get_int_max_str_digits()): an
    /// integer with more digits than this (its sign not counted) fails as json.loads fails on it
    /// ("Exceeds the limit (N digits) for integer string conversion: value has M digits; use
    /// sys.set_int_max_str_digits() to increase the limit", at the item's start). 0: no limit.
    std::size_t int_max_str_digits = 0;
    /// The json module's wording of 3.13 and later: a comma before the closing bracket of an object
    /// or a list nested in an item is "Illegal trailing comma before end of object" (or "array")
    /// at the comma; before 3.13, "Expecting property name enclosed in double quotes" (or
    /// "Expecting value") after it. The top-level list of an input has its own wording either way.
    bool trailing_comma_wording = false;
    /// The json module's reading of 3.14 and later (PY_VERSION_HEX >= 0x030E0000): a \uXXXX
    /// escape (or a surrogate pair of two) whose digits reach the end of the input is read, and
    /// the string is then "Unterminated string"; before 3.14, such an escape is "Invalid \uXXXX
    /// escape" at its 'u', or a high surrogate left alone.
    bool escape_at_end_wording = false;
    /// With a field name (UTF-8; the caller keeps the bytes alive), a record's search text is that
    /// field's value alone; without one, all its str values.
    std::optional<std::string_view> field_name;
    /// The input is one JSON value, as json.loads reads a document: white space around it, and
    /// anything after it a failure, "Extra data", at its first byte. A top-level list is then
    /// one item, read whole (and the input is given whole, from offset 0). When false, any number
    /// of values.
    bool one_value = false;
};

/// The most containers (lists and objects) nested in one another that the reader accepts, the
/// input's top-level list counting as the first: as deep as loc walks. One more is a failure,
/// "nested too deeply", at the item's start.
inline constexpr std::size_t kJsonMaxDepth = 100'000;

/// Why reading stopped on bad input.
struct JsonFailure {
    enum class Kind {
        kJson,           ///< not JSON: `message` at `fault`, in the item that starts at `item_start`
        kNotUtf8,        ///< not UTF-8 at `fault`; `message` is the decoder's reason
        kListNotClosed,  ///< the input ended inside its top-level list, opened at `item_start`
    };
    Kind kind = Kind::kJson;
    std::uint64_t item_start = 0;  ///< the first byte of the item (for kListNotClosed, the '[')
    std::uint64_t fault = 0;       ///< the byte where the fault is (kListNotClosed: the '[')
    /// The json module's message without its trailing " at" or " starting at" ("Expecting value",
    /// "Unterminated string", "Invalid \\escape", ...), the reading path's own ("Expecting ',' or
    /// ']' after an element of a list", "nested too deeply"), a strict-JSON one (see
    /// JsonReadOptions), or, for kNotUtf8, Python's UTF-8 decoder's reason ("invalid start byte",
    /// "invalid continuation byte", "unexpected end of data").
    std::string message;
};

/// A line and column, both counted from 1, as the command reports them: lines end at "\n" only,
/// columns count characters (code points), the byte order mark at the input's start not counted.
struct JsonTextPosition {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
};

/// Moves `position` over `bytes`, the input's bytes from the position on (UTF-8; a byte that
/// starts no character counts as one). `at_input_start`: `bytes` starts at offset 0, where a byte
/// order mark is passed over.
void json_advance_position(JsonTextPosition& position, std::string_view bytes, bool at_input_start);

/// The command's one-line description of `failure`, without the file name in front:
/// "line 3 column 7: invalid JSON: Expecting value", "line 3: invalid JSON: Unterminated string
/// (line 9 column 1)" (a fault on a later line than its item's start), "line 2: not UTF-8 text
/// (invalid start byte)", "line 1: invalid JSON: the list that starts here is not closed".
/// `item_start` and `fault` are the positions of the failure's two offsets (for kNotUtf8 only the
/// fault's line is used, counted in lines of the raw bytes).
std::string json_failure_text(const JsonFailure& failure, JsonTextPosition item_start, JsonTextPosition fault);

/// Where the reader stands between two items: what the bytes that follow may hold.
struct JsonPlace {
    enum class Kind {
        kTopLevel,          ///< between top-level values (and at the input's start)
        kListOpened,        ///< just after the '[' of a top-level list: an element or ']'
        kListAfterElement,  ///< after an element of the top-level list: ',' or ']'
        kListAfterComma,    ///< after a ',' of the top-level list: an element
    };
    Kind kind = Kind::kTopLevel;
    std::uint64_t list_start = 0;  ///< in the top-level list: the offset of its '['
};

/// A record that the reader found: its bytes are input[begin, end), from its '{' to one past its
/// '}'. `pieces` is its search text in pieces, each valid UTF-8 and no lone surrogate in any:
/// - without a field name, the values of the dict that json.loads makes that are str, in the
///   dict's order (a key met twice keeps the place of its first occurrence and takes the value of
///   its last), unescaped; a str that holds a lone surrogate is no text and is left out. The
///   search text is each piece followed by one space.
/// - with a field name, that key's value (its last occurrence) alone, when it is a str without a
///   lone surrogate; otherwise no piece.
/// Views into the input or into the reader's own buffer: valid until the reader's next call.
struct JsonRecord {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::span<const std::string_view> pieces;
};

/// What JsonReader::next found.
enum class JsonReadStatus {
    kRecord,    ///< a record, in the JsonRecord given
    kNeedMore,  ///< (JsonBytesEnd::kMore) the bytes end inside an item, or between items: give them
                ///< again from `resume_offset`, with more
    kDone,      ///< (the other two) the bytes given are read (at the input's end: the input is, and
                ///< it was valid)
    kFailed,    ///< bad input: see `failure`; the reader reads nothing more
};

/// What follows the bytes given to the reader.
enum class JsonBytesEnd {
    kMore,          ///< more bytes of the input, unseen: an item that reaches the end gives kNeedMore
    kItemBoundary,  ///< more bytes, but these end between two items (a worker's segment): an item is
                    ///< read as the bytes hold it, and the end inside the top-level list is kDone.
                    ///< A failure may then differ from the input's (an item cut by a wrong boundary,
                    ///< bad UTF-8 in the 20 bytes after a fault): to report one exactly, read again
                    ///< from the failed item's start with kMore.
    kInputEnd,      ///< the input's end: an item cut short there, or an unclosed top-level list, fails
};

struct JsonReaderState;

/// The sequential reader. One thread at a time uses a reader; readers share nothing, so each
/// worker thread has its own.
///
///     JsonReader reader(options);
///     reader.start(bytes, 0, JsonBytesEnd::kInputEnd, JsonPlace{});
///     JsonRecord record;
///     for (JsonReadStatus status; (status = reader.next(record)) == JsonReadStatus::kRecord;) ...
///
/// The records of an item are reported only once the whole item has been read and found valid,
/// in loc's walk order; an item that fails reports none of them. Items are read in input order,
/// and the first fault met reading the input from its start is the failure (a UTF-8 fault is met
/// at its first byte; a JSON fault where the reader stands when it finds it: "Unterminated string"
/// at the input's end, though its position is the string's start), except that bad UTF-8 in the
/// 16 bytes from a JSON fault's position on is reported in its place, as the command's reading
/// path, which decodes ahead of its JSON, reports it. (That path reports bad UTF-8 anywhere in
/// the text it has decoded, up to a megabyte ahead, before a JSON fault: a position that depends
/// on its read size, which this reader does not follow.)
class JsonReader {
public:
    explicit JsonReader(const JsonReadOptions& options);
    JsonReader(JsonReader&&) noexcept;
    JsonReader& operator=(JsonReader&&) noexcept;
    ~JsonReader();

    /// Gives the reader `bytes`, the input's bytes from offset `offset` on, the reader standing at
    /// `place` before them (JsonPlace{} at the input's start; a worker given a segment cut at an
    /// item boundary passes the place there). `bytes_end` says what follows them. The bytes must
    /// stay alive and unchanged until the next `start`. A byte order mark is passed over only at
    /// offset 0.
    void start(std::string_view bytes, std::uint64_t offset, JsonBytesEnd bytes_end, JsonPlace place);

    /// Reads on to the next record. After kNeedMore, `resume_offset()` and `place()` say where to
    /// `start` again (the bytes before are read; a top-level number or literal that ends exactly at
    /// the end of the bytes is unfinished too, as more digits may follow). After kDone, `place()` is
    /// the place at the end of the bytes.
    JsonReadStatus next(JsonRecord& record);

    /// After kNeedMore: the offset of the first byte not read yet (the unfinished item's first
    /// byte; white space before it is read).
    std::uint64_t resume_offset() const noexcept;
    /// Where the reader stands: after kNeedMore, at `resume_offset()`; after kDone, at the end.
    JsonPlace place() const noexcept;
    /// After kFailed: the failure.
    const JsonFailure& failure() const noexcept;

private:
    std::unique_ptr<JsonReaderState> state_;
};

/// The record JSON of `value`, the bytes of one JSON value that the reader read without a failure
/// (with the same options): appended to `out`, byte for byte the text that json.dumps (every
/// option at its default) writes for what json.loads makes of them: ", " and ": " between items,
/// escapes for '"', '\\', \n, \r, \t, \b, \f, every other character below U+0020 and every one
/// above U+007E as \u with four lowercase hex digits (a surrogate pair above U+FFFF; a lone
/// surrogate as itself), keys in the order of the dict (a key met twice at the place of its first
/// occurrence, with the value of its last), integers in decimal ("-0" as "0", big ones in full),
/// other numbers as repr writes the float json.loads makes (shortest round-trip digits,
/// positional from 1e-4 up to below 1e16, otherwise d.ddde+XX; "Infinity", "-Infinity", "NaN").
/// Returns false, and leaves `out` with whatever was appended, when `value` is not one valid value
/// (never the case for bytes the reader accepted).
bool json_write_record(std::string_view value, const JsonReadOptions& options, std::string& out);
