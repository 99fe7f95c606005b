// src/cpu_features.h: which optional x86-64 instructions the module may use on this machine.
#pragma once

/// Whether the CPU has AVX2 and the operating system saves the full vector registers, as the CPU
/// itself reports it (CPUID and XGETBV). Asked once; later calls give the same answer.
bool cpu_has_avx2();
