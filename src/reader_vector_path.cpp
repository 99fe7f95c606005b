// src/reader_vector_path.cpp: the weight reader's vector path, one loop over the block of each
// kernel family (kernel_family.h, block_word.h): the key scan of a block of bytes, and the UTF-8
// check of a key's raw run.
//
// Most entries look alike: a key, a colon, a short number, a comma, all inside the buffer. The
// vector path takes whole entries of that kind, from the opening quote of a key to the opening
// quote of the next one, without refilling and without making any message; the key is scanned a
// block at a time, its escapes checked where they lie. It takes an entry only when every byte up
// to the next key's quote is one it knows how to take; on anything else (a bad escape, a control
// byte, invalid UTF-8, a number it does not read by itself, the end of the buffer, the last entry)
// it leaves the reader at the opening quote of that entry, untouched, and the exact reader
// (weight_reader.cpp) takes it from there. What it reads it reads by the same rules and with the
// same token helpers (reader_tokens.h), so values and positions are the same either way.

#include <bit>
#include <cstdint>
#include <cstring>

#include "reader_vector_path.h"

#include "block_word.h"
#include "first_character_table.h"
#include "kernel_family.h"
#include "reader_numbers.h"
#include "reader_state.h"
#include "reader_tokens.h"
#include "utf8.h"
#include "target_arch.h"

#if QUORVEL_X86
#include "block_avx2.h"
#include "block_sse2.h"
#include "utf8_avx2.h"
#endif
#if QUORVEL_AARCH64
#include "block_neon.h"
#include "utf8_neon.h"
#endif

namespace {

// Exponents of up to this many digits are read here: the scale stays far inside what
// scale_by_power_of_ten takes. Longer ones, rare, go to the exact reader, which bounds them.
constexpr int kExponentDigits = 6;

// A number of the usual kind at `p`, read by the exact reader's rules: at most kSureDigits digits
// in all, no leading zero before another digit, a short exponent, and a value in range. Gives the
// byte after it, or nullptr when the number is of another kind (the exact reader then reads it).
[[gnu::always_inline]] inline const unsigned char* fast_number(const unsigned char* p, double& value) {
    const bool negative = *p == '-';
    p += negative;
    if (!is_digit(*p)) return nullptr;
    std::uint64_t s = 0;
    unsigned digits = 0;
    std::int64_t x = 0;
    if (*p == '0') {
        ++p;
        digits = 1;
    } else {
        take_sure_digits(p, s, digits);
    }
    // A digit here follows a leading zero, or more digits than take_sure_digits takes.
    if (is_digit(*p)) return nullptr;
    bool plain_integer = true;
    if (*p == '.') {
        ++p;
        const unsigned taken = take_sure_digits(p, s, digits);
        if (taken == 0 || is_digit(*p)) return nullptr;  // no digit, or too many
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
            if (i == kExponentDigits) return nullptr;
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

// What the vector path takes of each family, a struct of:
//   Block           the family's block (block_word.h), over which the key scan (key_end,
//                   reader_tokens.h) runs;
//   run_valid(t, n) whether the raw run of a key (between its quotes and escapes) is valid UTF-8;
//   kCheapRunCheck  whether run_valid costs less on a short run than a mispredicted branch, so that
//                   checking every run pays when the keys are ASCII or not at random (fast_key).

// Eight bytes, one 64-bit word: the exact reader's own key scan.
struct PortableKernel {
    using Block = WordBlock;
    static constexpr bool kCheapRunCheck = false;

    static bool run_valid(const unsigned char* text, std::size_t size) { return utf8_valid(text, size); }
};

#if QUORVEL_X86
// Sixteen bytes, one SSE2 register.
struct Sse2Kernel {
    using Block = Sse2Block;
    static constexpr bool kCheapRunCheck = false;

    static bool run_valid(const unsigned char* text, std::size_t size) { return utf8_valid(text, size); }
};

// Thirty-two bytes, one AVX2 register; a run shorter than that is checked in one register too.
struct Avx2Kernel {
    using Block = Avx2Block;
    static constexpr bool kCheapRunCheck = true;

    [[gnu::target("avx2")]] static bool run_valid(const unsigned char* text, std::size_t size) {
        return size < Block::kBytes ? utf8_valid_short_avx2(text, size) : utf8_valid(text, size);
    }
};
#endif

#if QUORVEL_AARCH64
// Sixteen bytes, one NEON register; a run shorter than that is checked in one register too.
struct NeonKernel {
    using Block = NeonBlock;
    static constexpr bool kCheapRunCheck = true;

    static bool run_valid(const unsigned char* text, std::size_t size) {
        return size < Block::kBytes ? utf8_valid_short_neon(text, size) : utf8_valid(text, size);
    }
};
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

// A key whose opening quote is just before `start`, wholly in the buffer: gives its closing quote
// and its first character (kNoCharacter when empty), or nullptr. The raw runs between escapes are
// checked one by one: an escape gives a whole character, so the key is valid UTF-8 exactly when
// every run is.
//
// Whether a run needs the UTF-8 check at all is known from its bytes, but when the keys of a file
// are ASCII or not at random, that branch goes the wrong way half of the time; with a kernel whose
// kCheapRunCheck says so, the check is then made on every run instead (kCheckEveryRun, which
// fast_entries chooses from the mix of the runs read before); the runs and those that are not
// ASCII are counted into `runs` and `non_ascii_runs`.
template <class Kernel, bool kCheckEveryRun>
[[gnu::always_inline]] inline const unsigned char* fast_key(const ReaderState& st, const unsigned char* start,
                                                            char32_t& first, std::uint32_t& runs,
                                                            std::uint32_t& non_ascii_runs) {
    const unsigned char* run = start;
    const unsigned char* q = start;
    first = kNoCharacter;
    bool first_known = false;
    for (;;) {
        bool non_ascii = false;
        q = key_run_end<typename Kernel::Block>(q, non_ascii);
        if (q == st.end) return nullptr;
        const std::size_t size = static_cast<std::size_t>(q - run);
        ++runs;
        non_ascii_runs += non_ascii;
        if ((kCheckEveryRun || non_ascii) && !Kernel::run_valid(run, size)) return nullptr;
        if (!first_known && size != 0) {
            first = first_character(run);
            first_known = true;
        }
        if (*q == '"') return q;
        if (*q != '\\') return nullptr;  // a control byte
        char32_t character;
        q = escape_at(q + 1, character);
        if (q == nullptr) return nullptr;
        if (!first_known) {
            first = character;
            first_known = true;
        }
        run = q;
    }
}

template <class Kernel, bool kCheckEveryRun>
[[gnu::always_inline]] inline void fast_entries_with(ReaderState& st, FirstCharacterTable& table) {
    std::uint32_t runs = 0, non_ascii_runs = 0;
    const unsigned char* p = st.p;  // the opening quote of the entry to take
    std::uint64_t line = st.line, line_start = st.line_start;
    for (;;) {
        char32_t first;
        const unsigned char* q = fast_key<Kernel, kCheckEveryRun>(st, p + 1, first, runs, non_ascii_runs);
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
        if (first != kNoCharacter) first_character_entry(table, first).weight = value;
        p = q;
        st.p = p;
        st.line = line;
        st.line_start = line_start;
    }
    st.key_runs += runs;
    st.non_ascii_key_runs += non_ascii_runs;
}

// The vector path looks at the mix of the key runs it read once it has read this many since it
// last looked: often enough to follow a file whose keys change, seldom enough to cost nothing.
constexpr std::uint32_t kRunsPerLook = 1024;
// It checks every run while more than one part in kMixParts, and fewer than all but one, were not
// ASCII: outside that band the branch on a run's bytes goes one way nearly always.
constexpr std::uint64_t kMixParts = 16;

// With a kernel whose kCheapRunCheck says so, every short run of a key is checked while the mix of
// the last runs is in the band.
template <class Kernel>
[[gnu::always_inline]] inline void fast_entries(ReaderState& st, FirstCharacterTable& table) {
    if (Kernel::kCheapRunCheck && st.key_runs >= kRunsPerLook) {
        const std::uint64_t runs = st.key_runs, non_ascii = st.non_ascii_key_runs;
        st.check_every_key_run = non_ascii * kMixParts > runs && non_ascii * kMixParts < runs * (kMixParts - 1);
        st.key_runs = st.non_ascii_key_runs = 0;
    }
    if (Kernel::kCheapRunCheck && st.check_every_key_run) {
        fast_entries_with<Kernel, true>(st, table);
    } else {
        fast_entries_with<Kernel, false>(st, table);
    }
}

void reader_entries_portable(ReaderState& st, FirstCharacterTable& table) { fast_entries<PortableKernel>(st, table); }

#if QUORVEL_X86
void reader_entries_sse2(ReaderState& st, FirstCharacterTable& table) { fast_entries<Sse2Kernel>(st, table); }

[[gnu::target("avx2")]] void reader_entries_avx2(ReaderState& st, FirstCharacterTable& table) {
    fast_entries<Avx2Kernel>(st, table);
}
#endif

#if QUORVEL_AARCH64
void reader_entries_neon(ReaderState& st, FirstCharacterTable& table) { fast_entries<NeonKernel>(st, table); }
#endif

// The vector path's kernel of each family.
constexpr auto kReaderEntries = KernelRow<ReaderEntries>{}
    .with(KernelFamily::portable, reader_entries_portable)
#if QUORVEL_X86
    .with(KernelFamily::sse2, reader_entries_sse2)
    .with(KernelFamily::avx2, reader_entries_avx2)
#endif
#if QUORVEL_AARCH64
    .with(KernelFamily::neon, reader_entries_neon)
#endif
    ;

}  // namespace

ReaderEntries reader_vector_path() { return process_kernel(kReaderEntries); }
