// src/cpu_features.h: the optional vector instructions this machine runs, asked of the CPU once per
// process. In the module only kernels.cpp, which chooses the process's kernels from the answer, asks.
#pragma once

/// Whether the CPU has AVX2 and the operating system saves the full vector registers, as the CPU
/// itself reports it (CPUID and XGETBV). Asked once; later calls give the same answer. Always false
/// on a target other than x86.
bool cpu_has_avx2();
