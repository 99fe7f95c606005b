// src/target_arch.h: the architecture guards of the vector kernels. Code for one architecture is
// compiled only under its guard; every other source builds on any target.
#pragma once

// x86-64 (SSE2 is part of its base instruction set; AVX2 is asked of the CPU at run time).
#if defined(__x86_64__) && defined(__SSE2__)
#define QUORVEL_X86 1
#else
#define QUORVEL_X86 0
#endif

// aarch64 (Advanced SIMD, NEON, is part of its base instruction set: nothing is asked at run time).
#if defined(__aarch64__) && defined(__ARM_NEON)
#define QUORVEL_AARCH64 1
#else
#define QUORVEL_AARCH64 0
#endif
