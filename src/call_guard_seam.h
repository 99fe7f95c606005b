// src/call_guard_seam.h: what the call guard (call_guard.cpp) shows the test-only module and the
// benchmarks of itself: the stack bounds, the reserve and the interpreter's abort line that its
// admission check works with. The module does not include it.
#pragma once

#include <cstddef>
#include <cstdint>

/// The calling thread's stack as the admission check finds it: its lowest address, its size and the
/// size of the guard pages below it, all 0 when they cannot be known. Asks the system each time.
struct CallGuardStack {
    std::uintptr_t low;
    std::size_t size;
    std::size_t guard;
};
CallGuardStack call_guard_thread_stack() noexcept;

/// The room that the admission check keeps in reserve on a thread stack of `stack_size` bytes above
/// `guard_size` bytes of guard pages.
std::size_t call_guard_stack_reserve(std::size_t stack_size, std::size_t guard_size) noexcept;

/// The height above the lowest address of a thread's stack, with `guard_size` bytes of guard pages
/// below it, under which the interpreter ends the process instead of raising RecursionError (as the
/// admission check takes it); 0 for an interpreter that does not check the stack itself.
std::size_t call_guard_interpreter_abort_line(std::size_t guard_size) noexcept;
