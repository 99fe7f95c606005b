// src/cpu_features.cpp: the CPU's optional vector instructions, read from the CPU itself (on x86
// with CPUID and XGETBV). The compiler's own feature test is not used: with some toolchains (the
// portable wheel's among them) its table of features is never filled in and reads as a CPU without
// any.

#include "cpu_features.h"

#include "target_arch.h"


namespace {

#if QUORVEL_X86
bool detect_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx & kOsxsave) == 0 || (ecx & kAvx) == 0) return false;
    // XCR0: the operating system saves the SSE (bit 1) and the upper AVX (bit 2) register state.
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    if ((xcr0_low & 6u) != 6u) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    constexpr unsigned kAvx2 = 1u << 5;
    return (ebx & kAvx2) != 0;
}
#else
bool detect_avx2() { return false; }
#endif

}  // namespace

bool cpu_has_avx2() {
    static const bool has_avx2 = detect_avx2();
    return has_avx2;
}
