// src/call_guard.h: the admission check at every entry into the module (call_guard.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

/// What the admission check found at an entry.
enum class CallAdmission {
    admitted,          ///< go on; `call_guard_leave` must follow the body
    out_of_memory,     ///< the thread could not be prepared: nothing is pending yet
    stack_exhausted,   ///< too little of the thread's stack is left: nothing is pending yet
    recursion_limit,   ///< the interpreter refused the nesting: its RecursionError is pending
};

/// Room on the thread's stack that an entry leaves untouched below itself: a call is admitted only
/// while at least this much of the stack is left (a share of a small stack, when that is less).
inline constexpr std::size_t kCallStackReserve = 96 * 1024;

/// Admits a call into the module on the calling thread (the interpreter lock is held). Runs no
/// Python code and throws nothing. On the thread's first entry it prepares the thread: it makes the
/// module's thread-local storage (which holds the C++ runtime's exception state) exist while memory
/// is still there, and it finds the thread's stack bounds once. Every entry then checks that at
/// least kCallStackReserve of the stack is left below it, and enters the interpreter's own recursion
/// accounting (`Py_EnterRecursiveCall(where)`). A frame below the thread's stack as the system
/// reports it (Python run on a stack of its own) is not checked against it.
CallAdmission call_guard_enter(const char* where) noexcept;

/// Leaves the interpreter's recursion accounting after an admitted call.
void call_guard_leave() noexcept;

/// The bytes of the calling thread's stack left below the caller's frame, or SIZE_MAX when the
/// thread's stack bounds are unknown. Asks the system each time: for the rare steps that must know
/// (printing a traceback), not for the entries.
std::size_t call_guard_stack_left() noexcept;

// ---------------------------------------------------------------------------------------
// Test seam: for the test-only module and the benchmarks; the module itself does not use it.
// ---------------------------------------------------------------------------------------

/// The calling thread's stack as the admission check finds it: its lowest address and its size,
/// both 0 when they cannot be known. Asks the system each time.
struct CallGuardStack {
    std::uintptr_t low;
    std::size_t size;
};
CallGuardStack call_guard_thread_stack() noexcept;

/// The room that the admission check keeps in reserve on a thread stack of `stack_size` bytes.
std::size_t call_guard_stack_reserve(std::size_t stack_size) noexcept;
