// src/kernels.cpp: the kernel families of this build, and the one place that chooses the family
// of the process from the CPU's features.

#include "kernels.h"

#include "cpu_features.h"

namespace {

constexpr KernelFamily kFamilies[] = {
    {"portable", text_contains_portable, reader_entries_portable, prefilter_may_match_portable},
#if QUORVEL_X86
    {"sse2", text_contains_sse2, reader_entries_sse2, prefilter_may_match_sse2},
    // The prefilter has no AVX2 scans: this family takes the SSE2 ones.
    {"avx2", text_contains_avx2, reader_entries_avx2, prefilter_may_match_sse2},
#endif
#if QUORVEL_AARCH64
    {"neon", text_contains_neon, reader_entries_neon, prefilter_may_match_neon},
#endif
};

// How many of kFamilies, from the first, the CPU runs.
std::size_t families_on_this_cpu() {
#if QUORVEL_X86
    return cpu_has_avx2() ? 3 : 2;
#elif QUORVEL_AARCH64
    return 2;
#else
    return 1;
#endif
}

}  // namespace

std::span<const KernelFamily> kernel_families() {
    static const std::size_t count = families_on_this_cpu();
    return std::span<const KernelFamily>(kFamilies, count);
}

const KernelFamily& process_kernels() {
    static const KernelFamily& chosen = kernel_families().back();
    return chosen;
}
