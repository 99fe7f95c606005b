// src/kernels.h: the vector kernels, by family: the portable family that every build has and
// runs, the families of this architecture that the CPU runs, and the one family the process uses,
// chosen here once from the CPU's features. Each concern defines its kernels in its own file and
// calls the process's through this table.
#pragma once

#include <span>
#include <string_view>

#include "str_view.h"
#include "target_arch.h"

struct Prefilter;
struct Term;
struct ReaderState;
struct FirstCharacterTable;

/// The weight reader's vector path: takes the usual entries from the reader's position on (see
/// reader_vector_path.cpp).
using ReaderEntries = void (*)(ReaderState& state, FirstCharacterTable& table);

/// One family of kernels: one per job, all of the same width and instruction set.
struct KernelFamily {
    std::string_view name;  ///< "portable", "sse2", "avx2", "neon"
    /// text_contains (term_search.h) with this family's blocks of start positions.
    bool (*text_contains)(std::string_view text, const Term& term);
    /// The weight reader's entries with this family's key scan and short UTF-8 check.
    ReaderEntries reader_entries;
    /// prefilter_may_match (prefilter.h) with this family's block scans.
    bool (*prefilter_may_match)(Prefilter& prefilter, std::span<const StrView> pieces);
};

/// The families this build has and the CPU runs, the narrowest first and the portable one always
/// among them: the tests run every one of them.
std::span<const KernelFamily> kernel_families();

/// The family the process uses: the widest the CPU runs, chosen at the first call.
const KernelFamily& process_kernels();

// Each concern's kernels, defined in its own file.
bool text_contains_portable(std::string_view text, const Term& term);
void reader_entries_portable(ReaderState& state, FirstCharacterTable& table);
bool prefilter_may_match_portable(Prefilter& prefilter, std::span<const StrView> pieces);
#if QUORVEL_X86
bool text_contains_sse2(std::string_view text, const Term& term);
bool text_contains_avx2(std::string_view text, const Term& term);
void reader_entries_sse2(ReaderState& state, FirstCharacterTable& table);
void reader_entries_avx2(ReaderState& state, FirstCharacterTable& table);
bool prefilter_may_match_sse2(Prefilter& prefilter, std::span<const StrView> pieces);
#endif
#if QUORVEL_AARCH64
bool text_contains_neon(std::string_view text, const Term& term);
void reader_entries_neon(ReaderState& state, FirstCharacterTable& table);
bool prefilter_may_match_neon(Prefilter& prefilter, std::span<const StrView> pieces);
#endif
