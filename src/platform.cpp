// src/platform.cpp: every difference between the operating systems that the module builds on
// (Linux with glibc or musl, macOS), as plain questions about the calling thread. The rest of the
// module uses only what POSIX gives everywhere.
//
// A thread's stack bounds: on Linux pthread_getattr_np (which reads /proc/self/maps for the main
// thread, and may fail with ENOMEM); on macOS pthread_get_stackaddr_np, which gives the stack's
// highest address, and pthread_get_stacksize_np. Elsewhere they are unknown, and the call guard
// checks only the interpreter's recursion limit.

#include "platform.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#if defined(__linux__)
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>

ThreadStack thread_stack() noexcept {
#if defined(__linux__)
    pthread_attr_t attributes;
    int error = pthread_getattr_np(pthread_self(), &attributes);
    if (error != 0) return {.out_of_memory = error == ENOMEM};
    void* low = nullptr;
    std::size_t size = 0;
    std::size_t guard = 0;
    error = pthread_attr_getstack(&attributes, &low, &size);
    if (error == 0) error = pthread_attr_getguardsize(&attributes, &guard);
    pthread_attr_destroy(&attributes);
    if (error != 0 || low == nullptr) return {};
    return {.low = reinterpret_cast<std::uintptr_t>(low), .size = size, .guard = guard};
#elif defined(__APPLE__)
    const auto top = reinterpret_cast<std::uintptr_t>(pthread_get_stackaddr_np(pthread_self()));
    const std::size_t size = pthread_get_stacksize_np(pthread_self());
    if (top == 0 || size == 0 || size > top) return {};
    return {.low = top - size, .size = size};
#else
    return {};
#endif
}

bool thread_is_main() noexcept {
#if defined(__linux__)
    return getpid() == static_cast<pid_t>(syscall(SYS_gettid));
#elif defined(__APPLE__)
    return pthread_main_np() != 0;
#else
    return false;
#endif
}

long thread_id() noexcept {
#if defined(__linux__)
    return static_cast<long>(syscall(SYS_gettid));
#elif defined(__APPLE__)
    std::uint64_t id = 0;
    if (pthread_threadid_np(nullptr, &id) == 0) return static_cast<long>(id);
    return static_cast<long>(PyThread_get_thread_ident());
#else
    return static_cast<long>(PyThread_get_thread_ident());
#endif
}

void thread_name(char (&name)[64]) noexcept {
#if defined(__linux__)
    static_assert(sizeof name >= 16, "PR_GET_NAME writes up to 16 bytes");
    if (prctl(PR_GET_NAME, name) == 0) return;
#elif defined(__APPLE__)
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) return;
#endif
    std::strcpy(name, "?");
}
