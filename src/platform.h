// src/platform.h: what the module asks the operating system about the calling thread (platform.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

/// The calling thread's stack as the system reports it: its lowest address (the stack grows down
/// towards it), its size and the size of the guard pages below it (0 where the system does not
/// say). `low` is 0 when the bounds cannot be known on this system, and `out_of_memory` says that
/// memory ran out while they were looked up.
struct ThreadStack {
    std::uintptr_t low = 0;
    std::size_t size = 0;
    std::size_t guard = 0;
    bool out_of_memory = false;
};

/// Asks the system each time; may allocate (and then fail with `out_of_memory`), never throws.
ThreadStack thread_stack() noexcept;

/// Whether the calling thread is the process's main thread, whose stack grows on demand up to the
/// process's stack limit (false where the system cannot tell).
bool thread_is_main() noexcept;

/// The calling thread's id as the kernel numbers it (what threading.get_native_id gives), or the
/// interpreter's id of the thread (threading.get_ident) where the system has none.
long thread_id() noexcept;

/// The calling thread's name as the system knows it (what threading sets on start), or "?" where
/// the system has none.
void thread_name(char (&name)[64]) noexcept;
