// src/scan_engine.cpp: the scanner's engine (scan_engine.h).
//
// Each input is read a block at a time on the calling thread and cut into segments of about a
// block, each ending after a line break (or, in a long line, after a '}' or ','). Worker threads
// read the segments at once, without the interpreter lock, each from the place (between top-level
// values, or inside the input's top-level list) where the last checked segment ended: a guess,
// which is right whenever the cuts fall between items of the same kind. The calling thread then
// takes the segments in input order and keeps the result of one only when the segment starts
// exactly where the checked input ends, at the place the worker assumed, so every kept result is
// the one a single reader reading the input from its start would give: a wrong guess is read again
// from the true place, and a segment whose last item goes on past its end is joined to the bytes
// that follow and read again from that item's start, on the calling thread (the joined bytes are
// read again only when they have doubled, so an item of any size is read a bounded number of
// times over). A failure is reported only from a checked read, so it is the first fault of the
// input, as the sequential read finds it.

#include "scan_engine.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "scan_kept.h"
#include "scan_source.h"

namespace {

// One segment of an input and what reading it gave.
struct Segment {
    std::uint32_t input = 0;
    std::uint64_t offset = 0;  // of bytes[0] in the input
    std::string bytes;
    bool input_end = false;    // the segment ends where the input ends
    JsonPlace assumed;         // the place the read started from
    bool unread = false;       // not read: it will be joined to an item cut short before it

    JsonReadStatus status = JsonReadStatus::kDone;  // kDone, kNeedMore or kFailed
    JsonPlace end_place;
    std::uint64_t resume_offset = 0;
    JsonFailure failure;
    JsonTextPosition advance;  // json_advance_position over the bytes, from line 1 column 1
    KeptMatches kept;
    std::uint64_t records = 0;     // records met
    std::uint64_t searchable = 0;  // of which with a search text
    std::optional<std::string> first_record;  // the bytes of the first record met
    std::exception_ptr error;  // thrown while reading (std::bad_alloc)
    bool done = false;         // read (under the pool's lock)
};

bool same_place(const JsonPlace& a, const JsonPlace& b) {
    return a.kind == b.kind && (a.kind == JsonPlace::Kind::kTopLevel || a.list_start == b.list_start);
}

// json_advance_position over `bytes` from line 1 column 1: its line breaks counted a block at a
// time, and only the characters after the last one counted one by one.
JsonTextPosition advance_over(std::string_view bytes, bool at_input_start) {
    JsonTextPosition position;
    const std::size_t last_break = bytes.rfind('\n');
    if (last_break == std::string_view::npos) {
        json_advance_position(position, bytes, at_input_start);
        return position;
    }
    position.line += static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.begin() + last_break + 1, '\n'));
    json_advance_position(position, bytes.substr(last_break + 1), false);
    return position;
}

// What reading a segment needs, shared by every thread (read only).
struct ReadContext {
    const ScanSettings& settings;
    bool spaced;               // no field name: each piece followed by a space
    std::vector<bool> keeps_bytes;  // per input: matches keep their bytes (the input is read once)
};

// What a thread keeps from one segment to the next.
struct ReaderScratch {
    explicit ReaderScratch(const JsonReadOptions& read_options) : options(read_options), reader(read_options) {}
    const JsonReadOptions& options;
    JsonReader reader;
    bool failed = false;  // the reader failed, and reads nothing more: a new one is made
    std::string lowered;
};

// Reads a segment from its assumed place, matching and scoring each record. Runs on any thread,
// without the interpreter lock; throws std::bad_alloc.
void read_segment(Segment& segment, const ReadContext& context, ReaderScratch& scratch) {
    const SearchQuery& query = *context.settings.query;
    const bool keep_bytes = context.keeps_bytes[segment.input];
    segment.kept = KeptMatches{};
    segment.kept.limit = context.settings.limit;
    segment.records = 0;
    segment.searchable = 0;
    segment.first_record.reset();
    if (scratch.failed) {
        scratch.reader = JsonReader(scratch.options);
        scratch.failed = false;
    }
    JsonReader& reader = scratch.reader;
    // A segment's end is a guess: an item cut there is read again with the bytes that follow.
    reader.start(segment.bytes, segment.offset, segment.input_end ? JsonBytesEnd::kInputEnd : JsonBytesEnd::kMore,
                 segment.assumed);
    JsonRecord record;
    for (;;) {
        const JsonReadStatus status = reader.next(record);
        if (status == JsonReadStatus::kRecord) {
            ++segment.records;
            if (!segment.first_record) {
                segment.first_record.emplace(segment.bytes, record.begin - segment.offset, record.end - record.begin);
            }
            if (record.pieces.empty()) continue;
            ++segment.searchable;
            if (query.terms.empty()) continue;
            const std::optional<SearchMatch> match =
                search_match_utf8(query, record.pieces, context.spaced, scratch.lowered);
            if (!match) continue;
            KeptMatch kept{match->count, match->distance, segment.input, record.begin, record.end - record.begin};
            if (keep_bytes) {
                kept.bytes = std::make_unique_for_overwrite<char[]>(kept.length);
                std::memcpy(kept.bytes.get(), segment.bytes.data() + (record.begin - segment.offset), kept.length);
            }
            segment.kept.add(std::move(kept));
            continue;
        }
        segment.status = status;
        if (status == JsonReadStatus::kFailed) {
            segment.failure = reader.failure();
            scratch.failed = true;
        } else {
            segment.end_place = reader.place();
            if (status == JsonReadStatus::kNeedMore) segment.resume_offset = reader.resume_offset();
        }
        break;
    }
    segment.advance = advance_over(segment.bytes, segment.offset == 0);
}

// Runs `body` with the interpreter lock released; an exception it throws is thrown again once the
// lock is held again.
template <class Body>
void without_lock(Body&& body) {
    std::exception_ptr error;
    Py_BEGIN_ALLOW_THREADS
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
    Py_END_ALLOW_THREADS
    if (error) std::rethrow_exception(error);
}

// The worker threads and the queue of segments they read.
class WorkerPool {
public:
    WorkerPool(const ReadContext& context, unsigned threads) : context_(context) {
        try {
            for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // The system gives no more threads: those started do the work.
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            queue_.clear();
        }
        work_ready_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    bool running() const noexcept { return !threads_.empty(); }

    void submit(Segment* segment) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(segment);
        }
        work_ready_.notify_one();
    }

    bool finished(Segment& segment) {
        std::lock_guard lock(mutex_);
        return segment.done;
    }

    // Waits until the segment is read, without the interpreter lock, looking at the interpreter's
    // signals every 50 ms: false when a signal handler raised (its exception pending).
    bool wait(Segment& segment) {
        for (;;) {
            bool done = false;
            Py_BEGIN_ALLOW_THREADS
            {
                std::unique_lock lock(mutex_);
                done = segment_done_.wait_for(lock, std::chrono::milliseconds(50), [&] { return segment.done; });
            }
            Py_END_ALLOW_THREADS
            if (done) return true;
            if (PyErr_CheckSignals() < 0) return false;
        }
    }

private:
    void work() {
        std::unique_ptr<ReaderScratch> scratch;
        for (;;) {
            Segment* segment = nullptr;
            {
                std::unique_lock lock(mutex_);
                work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                segment = queue_.front();
                queue_.pop_front();
            }
            try {
                if (!scratch) scratch = std::make_unique<ReaderScratch>(context_.settings.reading);
                read_segment(*segment, context_, *scratch);
            } catch (...) {
                segment->error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex_);
                segment->done = true;
            }
            segment_done_.notify_all();
        }
    }

    const ReadContext& context_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable segment_done_;
    std::deque<Segment*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// Where a segment of `bytes` (more to come unless `input_end`) should end: after the last line
// break, else after the last '}' or ',', else after the last other white space (a long run of it
// is cut like a long line); 0 when there is none (read on). bytes[0, searched) is known to hold
// none of them, so each byte is looked at once however long the line grows.
std::size_t cut_point(std::string_view bytes, std::size_t searched) {
    const std::string_view fresh = bytes.substr(searched);
    std::size_t at = fresh.rfind('\n');
    if (at == std::string_view::npos) at = fresh.find_last_of("},");
    if (at == std::string_view::npos) at = fresh.find_last_of(" \t\r");
    return at == std::string_view::npos ? 0 : searched + at + 1;
}

JsonTextPosition advanced(JsonTextPosition position, const JsonTextPosition& advance) {
    if (advance.line == 1) {
        position.column += advance.column - 1;
    } else {
        position.line += advance.line - 1;
        position.column = advance.column;
    }
    return position;
}

// The scan of all inputs: the calling thread's side.
class Scan {
public:
    Scan(std::span<const ScanInput> inputs, const ScanSettings& settings)
        : out_(std::make_unique<ScanOutcome>()), settings_(settings),
          context_{settings, !settings.reading.field_name.has_value(), std::vector<bool>(inputs.size(), true)},
          scratch_(settings.reading) {
        kept_.limit = settings.limit;
        out_->inputs.assign(inputs.begin(), inputs.end());
        if (settings.reading.field_name) out_->field_name = *settings.reading.field_name;
        out_->reading = settings.reading;
        if (settings.reading.field_name) out_->reading.field_name = out_->field_name;
    }

    Result<std::unique_ptr<ScanOutcome>> run() {
        // The pool is made before the sources and segments it reads, so it stops first.
        std::unique_ptr<WorkerPool> pool;
        if (settings_.jobs > 1) pool = std::make_unique<WorkerPool>(context_, settings_.jobs);
        if (pool && !pool->running()) pool.reset();
        pool_ = pool.get();

        // Every input is opened before any is read, so that one that cannot be fails before the work.
        std::vector<std::unique_ptr<ScanSource>>& sources = out_->sources;
        for (const ScanInput& input : out_->inputs) {
            sources.push_back(std::make_unique<ScanSource>(input, settings_.read_size));
            QV_CHECK(sources.back()->open());
        }
        for (std::uint32_t i = 0; i < out_->inputs.size(); ++i) {
            QV_CHECK(scan_input(i));
            if (!sources[i]->rereadable()) sources[i].reset();  // closed once read
            out_->inputs[i].data = {};  // the caller's bytes are not held past the call
        }
        pool.reset();
        pool_ = nullptr;
        kept_.trim();
        if (!kept_.census.ordered()) throw_internal_failure(std::string(kSearchNoOrderMessage));
        out_->matches = std::move(kept_.matches);
        out_->jobs = settings_.jobs;
        return std::move(out_);
    }

private:
    // ---- one input ----

    Status scan_input(std::uint32_t input) {
        ScanSource& source = *out_->sources[input];
        checked_ = 0;
        place_ = JsonPlace{};
        position_ = JsonTextPosition{};
        carry_.reset();
        std::string pending;
        std::size_t searched = 0;  // pending[0, searched) holds no place to cut
        std::uint64_t pending_offset = 0;
        bool ended = false;
        bool final_sent = false;
        while (!final_sent) {
            if (!ended) {
                std::size_t raw = 0;
                QV_TRY(const bool any, source.read(pending, settings_.read_size, raw));
                ended = !any;
                // Known from the first read on, and set before any segment of the input is read.
                if (pending_offset == 0 && in_flight_.empty()) context_.keeps_bytes[input] = !source.rereadable();
                QV_CHECK(report_progress(raw));
                if (PyErr_CheckSignals() < 0) return fetch_failure_or_throw();
            }
            // Cut what has been read into segments of about a block.
            while (ended || pending.size() >= settings_.read_size) {
                const std::size_t cut = ended ? pending.size() : cut_point(pending, searched);
                if (cut == 0 && !ended) {
                    searched = pending.size();
                    break;
                }
                searched = 0;
                auto segment = std::make_unique<Segment>();
                segment->input = input;
                segment->offset = pending_offset;
                segment->input_end = ended;
                // The segment takes the buffer; what follows the cut starts a new one.
                std::string rest = spare_buffer();
                rest.assign(pending, cut);
                pending.resize(cut);
                segment->bytes = std::exchange(pending, std::move(rest));
                pending_offset += cut;
                QV_CHECK(dispatch(std::move(segment)));
                if (ended) {
                    final_sent = true;
                    break;
                }
            }
            // Take the segments read, in order; wait when too many are in flight.
            const std::size_t most_in_flight = pool_ ? 2 * static_cast<std::size_t>(settings_.jobs) : 0;
            while (!in_flight_.empty() && (in_flight_.size() > most_in_flight || finished(*in_flight_.front()))) {
                QV_CHECK(take_front());
            }
        }
        while (!in_flight_.empty()) QV_CHECK(take_front());
        return {};
    }

    Status dispatch(std::unique_ptr<Segment> segment) {
        segment->assumed = place_;
        Segment* raw = segment.get();
        in_flight_.push_back(std::move(segment));
        if (carry_) {
            raw->unread = true;  // to be joined to the item cut short before it
            raw->done = true;
        } else if (pool_) {
            pool_->submit(raw);
        } else {
            without_lock([&] { read_segment(*raw, context_, scratch_); });
            raw->done = true;
        }
        return {};
    }

    bool finished(Segment& segment) { return pool_ ? pool_->finished(segment) : segment.done; }

    Status take_front() {
        Segment& segment = *in_flight_.front();
        if (pool_ && !pool_->wait(segment)) return fetch_failure_or_throw();
        if (segment.error) std::rethrow_exception(segment.error);
        Status status = carry_ ? join_carry(segment) : check(segment);
        if (spare_.size() < 2 * static_cast<std::size_t>(settings_.jobs) + 2) {
            segment.bytes.clear();
            spare_.push_back(std::move(segment.bytes));
        }
        in_flight_.pop_front();
        return status;
    }

    // An empty buffer, one of a segment read before when there is one (its room already mapped).
    std::string spare_buffer() {
        if (spare_.empty()) return {};
        std::string buffer = std::move(spare_.back());
        spare_.pop_back();
        return buffer;
    }

    // A segment that starts where the checked input ends: its read is kept when it started at the
    // true place, and done again from there otherwise.
    Status check(Segment& segment) {
        if (segment.offset != checked_) throw_internal_failure("a segment does not start where the checked input ends");
        if (segment.unread || !same_place(segment.assumed, place_)) {
            segment.assumed = place_;
            segment.unread = false;
            without_lock([&] { read_segment(segment, context_, scratch_); });
        }
        return accept(segment);
    }

    // The checked read of a segment that starts at the true place.
    Status accept(Segment& segment) {
        kept_.add_all(std::move(segment.kept));
        out_->records += segment.records;
        out_->searchable += segment.searchable;
        if (!out_->first_record && segment.first_record) {
            std::string text;
            if (json_write_record(*segment.first_record, settings_.reading, text)) out_->first_record = std::move(text);
        }
        switch (segment.status) {
            case JsonReadStatus::kFailed: return input_failure(segment);
            case JsonReadStatus::kNeedMore: {
                note_list_start(segment);
                if (segment.resume_offset == segment.offset + segment.bytes.size()) {
                    // Read to the end, which is a boundary between items.
                    position_ = advanced(position_, segment.advance);
                    checked_ = segment.resume_offset;
                    place_ = segment.end_place;
                    return {};
                }
                const std::size_t read = segment.resume_offset - segment.offset;
                position_ = advanced(position_, advance_over(std::string_view(segment.bytes).substr(0, read),
                                                             segment.offset == 0));
                checked_ = segment.resume_offset;
                place_ = segment.end_place;
                auto carry = std::make_unique<Segment>();
                carry->input = segment.input;
                carry->offset = checked_;
                carry->bytes.assign(segment.bytes, read);
                carry->assumed = place_;
                carry_tried_ = carry->bytes.size();
                carry_ = std::move(carry);
                return {};
            }
            default:
                note_list_start(segment);
                position_ = advanced(position_, segment.advance);
                checked_ = segment.offset + segment.bytes.size();
                place_ = segment.end_place;
                return {};
        }
    }

    // A segment that follows an item cut short: joined to it, and the whole read again from the
    // item's start once the joined bytes have doubled, or at the input's end.
    Status join_carry(Segment& segment) {
        Segment& carry = *carry_;
        carry.bytes += segment.bytes;
        carry.input_end = segment.input_end;
        if (!carry.input_end && carry.bytes.size() < 2 * carry_tried_) return {};
        std::unique_ptr<Segment> joined = std::move(carry_);
        without_lock([&] { read_segment(*joined, context_, scratch_); });
        return accept(*joined);  // may cut short again, making a new carry
    }

    Status input_failure(const Segment& segment) {
        const JsonFailure& failure = segment.failure;
        const std::string_view bytes(segment.bytes);
        auto position_of = [&](std::uint64_t offset) {
            return advanced(position_, advance_over(bytes.substr(0, offset - segment.offset), segment.offset == 0));
        };
        // The '[' of a list not closed may be in an earlier segment: its position was noted then.
        const JsonTextPosition item_start =
            failure.item_start >= segment.offset ? position_of(failure.item_start) : list_position_;
        const JsonTextPosition fault = failure.fault >= segment.offset ? position_of(failure.fault) : item_start;
        return fail(PyExc_ValueError, out_->inputs[segment.input].name + ": " + json_failure_text(failure, item_start, fault));
    }

    // Notes the position of the top-level list's '[' when the checked read of `segment` (which
    // starts at position_) opened it.
    void note_list_start(const Segment& segment) {
        if (segment.end_place.kind == JsonPlace::Kind::kTopLevel || segment.end_place.list_start < segment.offset) return;
        if (place_.kind != JsonPlace::Kind::kTopLevel && place_.list_start == segment.end_place.list_start) return;
        list_position_ = advanced(position_, advance_over(std::string_view(segment.bytes).substr(
                                                             0, segment.end_place.list_start - segment.offset),
                                                         segment.offset == 0));
    }

    Status report_progress(std::size_t raw) {
        if (settings_.progress == nullptr || raw == 0) return {};
        OwnedRef count = created(PyLong_FromSize_t(raw));
        OwnedRef result = OwnedRef::steal(PyObject_CallOneArg(settings_.progress, count.get()));
        if (!result) return fetch_failure_or_throw();
        return {};
    }

    std::unique_ptr<ScanOutcome> out_;
    const ScanSettings& settings_;
    ReadContext context_;
    ReaderScratch scratch_;  // the calling thread's
    WorkerPool* pool_ = nullptr;
    KeptMatches kept_;

    // The input in hand: how far it is checked, and the place and position there.
    std::uint64_t checked_ = 0;
    JsonPlace place_;
    JsonTextPosition position_;
    JsonTextPosition list_position_;  // of the '[' of the top-level list the checked input is in
    std::deque<std::unique_ptr<Segment>> in_flight_;
    std::unique_ptr<Segment> carry_;  // the bytes from an item cut short on, while it is joined
    std::vector<std::string> spare_;  // buffers of segments read, for new ones
    std::size_t carry_tried_ = 0;
};

}  // namespace

ScanOutcome::ScanOutcome() = default;
ScanOutcome::~ScanOutcome() = default;

Result<OwnedRef> ScanOutcome::text(std::size_t i) {
    // Another thread may be making a batch, without the interpreter lock: the lock of the batch is
    // waited for without it too, so that neither waits for the other.
    std::unique_lock batch_lock(making_, std::defer_lock);
    if (!batch_lock.try_lock()) without_lock([&] { batch_lock.lock(); });
    if (i < made_from_ || i >= made_from_ + made_.size()) make_texts(i);
    MadeText& made = made_[i - made_from_];
    if (made.error == -1) return changed(matches[i].input);
    if (made.error != 0) return sources[matches[i].input]->read_again_failure(made.error);
    return new_str(made.text);
}

// The record JSON of one match, made on any thread without the interpreter lock.
void ScanOutcome::make_text(std::size_t i, MadeText& made) const {
    const KeptMatch& match = matches[i];
    std::string read;
    std::string_view record;
    made.text.clear();
    made.error = 0;
    if (match.bytes) {
        record = std::string_view(match.bytes.get(), match.length);
    } else {
        made.error = sources[match.input]->read_again(match.offset, match.length, read);
        if (made.error != 0) return;
        record = read;
    }
    if (!json_write_record(record, reading, made.text)) made.error = -1;
}

// Makes the texts of the matches from `first` on, a batch of them, on `jobs` threads at once.
void ScanOutcome::make_texts(std::size_t first) {
    const std::size_t count = std::min(matches.size() - first, std::max<std::size_t>(4096, 1024 * std::size_t{jobs}));
    made_.assign(count, MadeText{});
    made_from_ = first;
    const std::size_t threads = std::clamp<std::size_t>(count / 256, 1, jobs);
    without_lock([&] {
        auto slice = [&](std::size_t part) {
            for (std::size_t k = count * part / threads; k < count * (part + 1) / threads; ++k) make_text(first + k, made_[k]);
        };
        std::vector<std::thread> helpers;
        try {
            for (std::size_t part = 1; part < threads; ++part) helpers.emplace_back(slice, part);
        } catch (const std::system_error&) {
            for (std::thread& helper : helpers) helper.join();
            helpers.clear();
            for (std::size_t part = 1; part < threads; ++part) slice(part);  // no more threads: here
        }
        std::exception_ptr error;
        try {
            slice(0);
        } catch (...) {
            error = std::current_exception();
        }
        for (std::thread& helper : helpers) helper.join();
        if (error) std::rethrow_exception(error);
    });
}

Failed ScanOutcome::changed(std::uint32_t input) const {
    return fail(PyExc_ValueError, inputs[input].name + ": the file changed while it was searched");
}

Result<std::unique_ptr<ScanOutcome>> scan_inputs(std::span<const ScanInput> inputs, const ScanSettings& settings) {
    Scan scan(inputs, settings);
    return scan.run();
}
