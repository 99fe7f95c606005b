// src/kernel_family.h: the kernel families, and the one the process uses. A family is a width and
// an instruction set (portable 64-bit words, SSE2, AVX2, NEON); every concern with vector kernels
// (the term search, the prefilter, the weight reader's vector path) keeps its own row of them,
// one per family, next to them, and takes the process's from it. The CPU is asked once, and the
// family chosen once, here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum class KernelFamily : std::uint8_t { portable, sse2, avx2, neon };

inline constexpr std::size_t kKernelFamilyCount = 4;

/// "portable", "sse2", "avx2", "neon".
std::string_view kernel_family_name(KernelFamily family);

/// The families this build has and the CPU runs, the narrowest first and the portable one always
/// among them.
std::span<const KernelFamily> kernel_families();

/// The family the process uses: the widest the CPU runs (the last of kernel_families), chosen
/// once; the test-only module may choose another for the calls it makes (kernel_family_seam.h).
KernelFamily process_kernel_family();

/// One concern's kernel of each family, by KernelFamily: null for a family this build lacks. Made
/// as KernelRow<K>{}.with(KernelFamily::portable, k).with(...), each under its architecture guard.
template <class Kernel>
struct KernelRow {
    Kernel kernels[kKernelFamilyCount] = {};

    constexpr KernelRow with(KernelFamily family, Kernel kernel) const {
        KernelRow row = *this;
        row.kernels[static_cast<std::size_t>(family)] = kernel;
        return row;
    }
};

/// The kernel of `row` that the process uses.
template <class Kernel>
inline Kernel process_kernel(const KernelRow<Kernel>& row) {
    return row.kernels[static_cast<std::size_t>(process_kernel_family())];
}
