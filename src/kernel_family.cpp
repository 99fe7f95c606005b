// src/kernel_family.cpp: the kernel families of this build, and the one place that chooses the
// family of the process from the CPU's features.

#include "kernel_family.h"

#include <atomic>

#include "cpu_features.h"
#include "target_arch.h"

namespace {

constexpr KernelFamily kFamilies[] = {
    KernelFamily::portable,
#if QUORVEL_X86
    KernelFamily::sse2,
    KernelFamily::avx2,
#endif
#if QUORVEL_AARCH64
    KernelFamily::neon,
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

// The process's family: chosen when the module is loaded, changed only by the test-only module.
std::atomic<KernelFamily> g_process_family{kernel_families().back()};

}  // namespace

std::string_view kernel_family_name(KernelFamily family) {
    switch (family) {
        case KernelFamily::portable: return "portable";
        case KernelFamily::sse2: return "sse2";
        case KernelFamily::avx2: return "avx2";
        case KernelFamily::neon: return "neon";
    }
    return "unknown";
}

std::span<const KernelFamily> kernel_families() {
    static const std::size_t count = families_on_this_cpu();
    return std::span<const KernelFamily>(kFamilies, count);
}

KernelFamily process_kernel_family() { return g_process_family.load(std::memory_order_relaxed); }

// Declared in kernel_family_seam.h, which only tests include.
void kernel_family_choose(KernelFamily family) { g_process_family.store(family, std::memory_order_relaxed); }
