// src/scan_engine.h: the scanner's engine: reads its inputs in order, cuts them into segments of
// whole values for worker threads that read, match and score their records without the interpreter
// lock, keeps the matches in input order (the best K with a limit), and gives the ranked record
// JSON texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "json_records.h"
#include "scan_input.h"
#include "search_stages.h"

/// What a scan does beside its inputs.
struct ScanSettings {
    const SearchQuery* query = nullptr;
    JsonReadOptions reading;           ///< field_name points into the caller's text
    std::optional<std::size_t> limit;
    unsigned jobs = 1;                 ///< threads that read and match; 1 reads on the calling thread
    std::size_t read_size = 1 << 20;   ///< bytes read at a time, and the size of a segment
    PyObject* progress = nullptr;      ///< called with the count of input bytes read since its last call
};

class ScanSource;
struct KeptMatch;

/// What a scan found: its matches, ranked, and what their texts are made from.
struct ScanOutcome {
    ScanOutcome();
    ScanOutcome(const ScanOutcome&) = delete;
    ScanOutcome& operator=(const ScanOutcome&) = delete;
    ~ScanOutcome();

    std::vector<ScanInput> inputs;                     ///< the scan's inputs (bytes not kept)
    std::vector<std::unique_ptr<ScanSource>> sources;  ///< per input: open when its matches are read again
    std::vector<KeptMatch> matches;                    ///< best first
    JsonReadOptions reading;                           ///< as the scan read, its field name in `field_name`
    std::string field_name;
    std::uint64_t records = 0;     ///< records met (as loc's walk meets them)
    std::uint64_t searchable = 0;  ///< of which had a search text (a str value, or one in the field)
    std::optional<std::string> first_record;  ///< the record JSON of the first record met
    unsigned jobs = 1;                        ///< threads that make the texts, a batch at a time

    /// The record JSON of matches[i], a new str: made from the bytes kept with the match, or read
    /// again from its file (ValueError "NAME: the file changed while it was searched" when the file
    /// no longer holds the same record; OSError when it cannot be read). The texts are made a batch
    /// at a time from i on, on `jobs` threads without the interpreter lock, so asking in order is
    /// fastest; a batch is held until the next one is made.
    Result<OwnedRef> text(std::size_t i);

private:
    struct MadeText {
        std::string text;
        int error = 0;  // 0, -1 when the file changed, or the errno of a failed read
    };
    void make_text(std::size_t i, MadeText& made) const;
    void make_texts(std::size_t first);
    Failed changed(std::uint32_t input) const;

    std::mutex making_;  // held while a batch is made or read
    std::vector<MadeText> made_;
    std::size_t made_from_ = 0;
};

/// Scans every input in order (the interpreter lock held on entry and exit) and returns what it
/// found, ranked. Fails with OSError for an input that cannot be read, with ValueError for bad
/// input ("NAME: line L column C: invalid JSON: ..."), with the exception of `progress` or of a
/// signal handler (KeyboardInterrupt); ends the call with InternalFailure when the matches have no
/// order (a NaN distance).
Result<std::unique_ptr<ScanOutcome>> scan_inputs(std::span<const ScanInput> inputs, const ScanSettings& settings);
