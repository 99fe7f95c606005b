// tests/fuzz/fuzz_json_records.cpp: a libFuzzer target for the native JSON reader and record writer
// (`make fuzz`).
//
// The first byte of an input picks the options (non-finite numbers allowed, the field name, the
// json module's wordings, an integer digit limit, one value); the rest is read as an input. The oracle:
// - reading it whole and reading it in pieces of several sizes, given again from the resume offset
//   after every kNeedMore, give the same records (ranges and search texts) or the same failure;
// - every record's bytes lie inside the input, start with '{' and end with '}';
// - the writer accepts every record, and what it writes reads back as exactly one record with the
//   same search text, which the writer writes again unchanged.
// The sanitizers watch memory and undefined behaviour meanwhile.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json_records.h"

namespace {

struct Found {
    std::uint64_t begin;
    std::uint64_t end;
    std::vector<std::string> pieces;
    bool operator==(const Found&) const = default;
};

struct Reading {
    std::vector<Found> records;
    bool failed = false;
    JsonFailure failure;
};

bool same(const Reading& a, const Reading& b) {
    if (a.records != b.records || a.failed != b.failed) return false;
    if (!a.failed) return true;
    return a.failure.kind == b.failure.kind && a.failure.item_start == b.failure.item_start &&
           a.failure.fault == b.failure.fault && a.failure.message == b.failure.message;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "fuzz_json_records: %s\n", what);
    std::abort();
}

// Reads `data` with the bytes given `step` at a time (0: all at once).
Reading read(std::string_view data, const JsonReadOptions& options, std::size_t step) {
    Reading reading;
    JsonReader reader(options);
    if (step == 0) step = data.size() + 1;
    std::size_t given_end = std::min(step, data.size());
    auto give = [&](std::uint64_t from, JsonPlace place) {
        const JsonBytesEnd end = given_end == data.size() ? JsonBytesEnd::kInputEnd : JsonBytesEnd::kMore;
        reader.start(data.substr(from, given_end - from), from, end, place);
    };
    give(0, JsonPlace{});
    JsonRecord record;
    for (;;) {
        switch (reader.next(record)) {
            case JsonReadStatus::kDone:
                return reading;
            case JsonReadStatus::kFailed:
                reading.failed = true;
                reading.failure = reader.failure();
                return reading;
            case JsonReadStatus::kNeedMore:
                if (given_end == data.size()) broken("kNeedMore at the input's end");
                if (reader.resume_offset() > given_end) broken("a resume offset past the bytes given");
                given_end = std::min(given_end + step, data.size());
                give(reader.resume_offset(), reader.place());
                break;
            case JsonReadStatus::kRecord: {
                Found found{record.begin, record.end, {}};
                for (std::string_view piece : record.pieces) found.pieces.emplace_back(piece);
                reading.records.push_back(std::move(found));
                break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    const unsigned settings = bytes[0];
    const std::string data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    static const char* const kFields[] = {nullptr, "a", "name", "\xC3\xA9"};
    JsonReadOptions options;
    options.allow_non_finite = (settings & 1) != 0;
    options.trailing_comma_wording = (settings & 2) != 0;
    options.int_max_str_digits = (settings & 4) != 0 ? 640 : 0;
    options.one_value = (settings & 8) != 0;
    options.escape_at_end_wording = (settings & 64) != 0;
    if (const char* field = kFields[(settings >> 4) & 3]) options.field_name = field;

    const Reading whole = read(data, options, 0);
    if (!options.one_value) {  // one value is read whole only
        for (const std::size_t step : {1, 3, 17}) {
            if (!same(read(data, options, step), whole)) broken("reading in pieces gave another result");
        }
    }
    for (const Found& found : whole.records) {
        if (found.begin >= found.end || found.end > data.size() || data[found.begin] != '{' ||
            data[found.end - 1] != '}') {
            broken("a record outside the input, or not an object");
        }
        std::string written;
        if (!json_write_record(std::string_view(data).substr(found.begin, found.end - found.begin), options, written)) {
            broken("the writer refused a record the reader accepted");
        }
        JsonReadOptions again = options;
        again.one_value = false;
        const Reading reread = read(written, again, 0);
        if (reread.failed || reread.records.size() != 1 || reread.records[0].begin != 0 ||
            reread.records[0].end != written.size() || reread.records[0].pieces != found.pieces) {
            broken("the record JSON does not read back as the record");
        }
        std::string rewritten;
        if (!json_write_record(written, options, rewritten) || rewritten != written) {
            broken("the record JSON is not written back unchanged");
        }
    }
    return 0;
}
