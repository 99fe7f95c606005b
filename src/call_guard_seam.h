// src/call_guard_seam.h: what the call guard (call_guard.cpp) shows the test-only module and the
// benchmarks of itself: the stack bounds and the reserve that its admission check works with. The
// module does not include it.
#pragma once

#include <cstddef>
#include <cstdint>

/// The calling thread's stack as the admission check finds it: its lowest address and its size,
/// both 0 when they cannot be known. Asks the system each time.
struct CallGuardStack {
    std::uintptr_t low;
    std::size_t size;
};
CallGuardStack call_guard_thread_stack() noexcept;

/// The room that the admission check keeps in reserve on a thread stack of `stack_size` bytes.
std::size_t call_guard_stack_reserve(std::size_t stack_size) noexcept;
