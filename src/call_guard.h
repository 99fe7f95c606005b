// src/call_guard.h: the admission check at every entry into the module (call_guard.cpp).
#pragma once

#include <cstddef>

/// What the admission check found at an entry.
enum class CallAdmission {
    admitted,          ///< go on; `call_guard_leave` must follow the body
    out_of_memory,     ///< the thread could not be prepared: nothing is pending yet
    stack_exhausted,   ///< too little of the thread's stack is left: nothing is pending yet
    recursion_limit,   ///< the interpreter refused the nesting: its RecursionError is pending
};

/// Room on the thread's stack that an entry leaves untouched below itself: a call is admitted only
/// while at least this much of the stack is left (a share of a small stack, when that is less, but
/// never less than an interpreter that checks the stack itself needs to refuse a call from the
/// module's deepest path).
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
