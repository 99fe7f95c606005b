// src/kernel_family_seam.h: the test-only module's way to run whole calls under a kernel family
// other than the process's (defined in kernel_family.cpp). Only tests include it.
#pragma once

#include "kernel_family.h"

/// Makes `family` (one of kernel_families()) the one that process_kernel_family gives, until
/// another call; the module's own choice is kernel_families().back().
void kernel_family_choose(KernelFamily family);
