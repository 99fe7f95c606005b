// src/target_arch.h: the architecture guards of the vector kernels. Code for one architecture is
// compiled only under its guard; every other source builds on any target. The intrinsics headers of
// each architecture are included here, under its guard, and nowhere else.
#pragma once

// x86-64 (SSE2 is part of its base instruction set; AVX2 is asked of the CPU at run time).
#if defined(__x86_64__) && defined(__SSE2__)
#define QUORVEL_X86 1
#include <cpuid.h>      // the CPU's feature bits, read once (cpu_features.cpp)
#include <immintrin.h>  // SSE2 and AVX2
#else
#define QUORVEL_X86 0
#endif

// aarch64 (Advanced SIMD, NEON, is part of its base instruction set: nothing is asked at run time).
#if defined(__aarch64__) && defined(__ARM_NEON)
#define QUORVEL_AARCH64 1
#include <arm_neon.h>
#else
#define QUORVEL_AARCH64 0
#endif
