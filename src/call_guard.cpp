// src/call_guard.cpp: the admission check at every entry into the module: the calling thread is
// prepared for C++ exceptions before memory can run out, its stack must have room for the call,
// and the interpreter's recursion accounting must admit it.
//
// Python code that the module calls (json.dumps, a sequence's methods) may call the module again,
// without end if it likes. Every level costs native stack (the module's frames and the
// interpreter's between two entries, about 2 KB), and the interpreter's own accounting does not
// bound it by the stack that the thread really has: with a raised recursion limit, or on a thread
// with a small stack, the process would die of a stack overflow. So each entry compares its own
// frame address with the thread's stack bounds and refuses with RecursionError while enough is
// left for the refusal and for the callers to unwind.
//
// The bounds are found once per thread (platform.cpp asks the system). The main thread's stack
// grows on demand up to the process's stack limit, which the program may lower later
// (resource.setrlimit): an entry deep in the main thread's stack reads the limit again.
// The floor is kept in a POSIX thread-specific slot, not in a C++ thread_local: the module is
// loaded with dlopen, so its thread-local block is allocated lazily on the first access in each
// thread, and the C library aborts the process ("cannot allocate memory for thread-local data")
// when that allocation fails. The C++ runtime (linked into the module) keeps its per-thread
// exception state in that block and first touches it when the thread's first exception is thrown,
// typically std::bad_alloc when memory has just run out. The first entry on each thread therefore
// touches the block itself, after checking that memory is there.

#include "call_guard.h"
#include "call_guard_seam.h"

#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "platform.h"

namespace {

// A heap allocation made and freed before the thread-local block is touched: when it fails, the
// entry ends with MemoryError instead of letting the C library abort on that block. It is larger
// than the block, so that the block's allocation is served from the memory just freed.
constexpr std::size_t kPreparationProbe = 64 * 1024;

// The reserve an entry must find below itself. On a large stack it is kCallStackReserve, room for
// the Python code that a call runs (json.dumps, a sequence's methods, import hooks). A thread with
// a small stack keeps a share of it instead (1 / kSmallStackDivisor), so that it can still make
// calls from inside calls; but never less than kEntryStackNeed, what one entry takes below itself
// at the most: its own frames, the default json.dumps of a record, the failure report, and the C++
// runtime unwinding to the call frame. Measured by painting the stack below each way in
// (benchmarks/bench_stack.py, CPython 3.12 and 3.13), the deepest is about 6 KB (a record that
// json.dumps cannot serialise, reported as an internal failure; loc takes 4 KB, load_mapping
// 1.7 KB, a refusal 0.8 KB). The address sanitizer makes the module's frames several times larger:
// there loc takes about 19 KB, load_mapping 12.5 KB and a refusal 4 KB. On CPython 3.14 loc takes
// 4.1 KB (4.6 KB in a debug interpreter, json.dumps fails 5.3 KB); the traceback of an
// InternalFailure raised again by Python code goes deeper (11.8 KB, in a debug interpreter 16.6 KB
// and 27.6 KB in its development mode), but that is Python code, which the interpreter checks
// itself as it goes. The need keeps room on top for the cycle collector, which may run inside any
// allocation, and for other compilers.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kSmallStackDivisor = 2;
constexpr std::size_t kEntryStackNeed = 24 * 1024;
#else
constexpr std::size_t kSmallStackDivisor = 4;
constexpr std::size_t kEntryStackNeed = 16 * 1024;
#endif

// From CPython 3.14 on, the interpreter checks the native stack itself, against two lines it draws
// when it first meets a thread: the stack's lowest address plus its guard pages plus one margin
// (the abort line), and plus two margins. A call into the interpreter below the second raises
// RecursionError; below the abort line it ends the process ("Unrecoverable stack overflow"). The
// margin is 2048 pointers, 4096 in a debug or sanitized interpreter (a sanitized module cannot
// tell whether the interpreter is, and assumes the larger). Every admitted call must be able to
// call back into Python (json.dumps, a weight's conversion, a finalizer) from anywhere on its
// deepest path, so there the reserve is never less than the abort line plus kEntryStackNeed.
#if PY_VERSION_HEX >= 0x030E0000
#if defined(Py_DEBUG) || defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kInterpreterStackMargin = 4096 * sizeof(void*);
#else
constexpr std::size_t kInterpreterStackMargin = 2048 * sizeof(void*);
#endif
#endif

// The height above a stack's lowest address, with `guard` bytes of guard pages below it, under
// which the interpreter ends the process instead of raising RecursionError; 0 where it does not
// check the stack itself.
std::size_t interpreter_abort_line([[maybe_unused]] std::size_t guard) noexcept {
#if PY_VERSION_HEX >= 0x030E0000
    return guard + kInterpreterStackMargin;
#else
    return 0;
#endif
}

// The room an entry must find below itself on a stack of `size` bytes above `guard` bytes of
// guard pages.
std::size_t stack_reserve(std::size_t size, std::size_t guard) noexcept {
    const std::size_t share = std::clamp(size / kSmallStackDivisor, kEntryStackNeed, kCallStackReserve);
    const std::size_t abort_line = interpreter_abort_line(guard);
    return abort_line == 0 ? share : std::max(share, abort_line + kEntryStackNeed);
}

// A frame this far or less below a thread's floor lies within its reserve, which is never larger
// (kCallStackReserve, or the interpreter's abort line plus kEntryStackNeed, 112 KB with the 64 KB
// guard pages of some systems); a frame further down lies outside the thread's stack.
constexpr std::uintptr_t kReserveWindow = 2 * kCallStackReserve;

// The slot value of a thread whose stack bounds are unknown: below every frame address, so the
// stack check always passes. A prepared thread never has the slot's initial value, 0.
constexpr std::uintptr_t kNoStackFloor = 1;

// Set in the slot value of the main thread. A floor is a stack's lowest address (page aligned)
// plus a reserve of whole kilobytes, so its lowest bit is free. It is the same bit as
// kNoStackFloor, which is no floor and has no mark: the check tells that value apart first.
constexpr std::uintptr_t kMainThreadMark = 1;

// How deep into the main thread's stack an entry may lie before it reads the stack limit again.
// Calls from ordinary Python code lie a few kilobytes deep, so they make no system call; a lowered
// limit of kLimitRecheckDepth + kCallStackReserve or more is caught before the stack runs out.
constexpr std::uintptr_t kLimitRecheckDepth = 64 * 1024;

// The highest address of the main thread's stack and the size of its guard pages, set when the
// main thread is prepared.
std::uintptr_t g_main_stack_top = 0;
std::size_t g_main_stack_guard = 0;

pthread_once_t g_slot_once = PTHREAD_ONCE_INIT;
pthread_key_t g_slot;  // the thread's stack floor, as a pointer-sized value
bool g_have_slot = false;

void create_slot() noexcept {
    g_have_slot = pthread_key_create(&g_slot, nullptr) == 0;
}

std::uintptr_t frame_address() noexcept {
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// The calling thread's stack floor: the lowest frame address at which an entry is admitted,
// stack_reserve(size, guard) above the lowest address of its stack. 0 when memory ran out while
// finding it, or kNoStackFloor when the bounds cannot be known here.
std::uintptr_t thread_stack_floor_of_bounds() noexcept {
    const ThreadStack bounds = thread_stack();
    if (bounds.out_of_memory) return 0;
    if (bounds.low == 0) return kNoStackFloor;
    const std::uintptr_t floor = bounds.low + stack_reserve(bounds.size, bounds.guard);
    if (!thread_is_main()) return floor;
    g_main_stack_top = bounds.low + bounds.size;
    g_main_stack_guard = bounds.guard;
    return floor | kMainThreadMark;
}

// Prepares the calling thread on its first entry. Returns its stack floor (the lowest frame
// address at which an entry is admitted), or 0 when memory has run out.
std::uintptr_t thread_prepare() noexcept {
    void* probe = std::malloc(kPreparationProbe);
    if (probe == nullptr) return 0;
    std::free(probe);
    // Touches the module's thread-local block, which holds the C++ runtime's exception state.
    volatile int touched = std::uncaught_exceptions();
    (void)touched;
    return thread_stack_floor_of_bounds();
}

// The calling thread's stack floor, preparing the thread on its first entry; 0 when memory has
// run out.
std::uintptr_t thread_stack_floor() noexcept {
    pthread_once(&g_slot_once, create_slot);
    if (g_have_slot) {
        if (void* kept = pthread_getspecific(g_slot)) return reinterpret_cast<std::uintptr_t>(kept);
    }
    std::uintptr_t floor = thread_prepare();
    // Should the slot be missing or refuse the value, the next entry prepares the thread again.
    if (floor != 0 && g_have_slot) (void)pthread_setspecific(g_slot, reinterpret_cast<void*>(floor));
    return floor;
}

// The main thread's floor for an entry at `here`: the floor found when the thread was prepared,
// raised when the stack limit has been lowered since. Reads the limit only for an entry deeper
// than kLimitRecheckDepth; a raised limit leaves the floor where it was.
std::uintptr_t main_thread_floor(std::uintptr_t floor, std::uintptr_t here) noexcept {
    const std::uintptr_t top = g_main_stack_top;
    if (here >= top || top - here <= kLimitRecheckDepth) return floor;
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= top) return floor;
    const std::uintptr_t size = limit.rlim_cur;
    return std::max(floor, top - size + stack_reserve(size, g_main_stack_guard));
}

}  // namespace

CallAdmission call_guard_enter(const char* where) noexcept {
    std::uintptr_t floor = thread_stack_floor();
    if (floor == 0) return CallAdmission::out_of_memory;
    // Only a frame within the reserve is refused: a frame further down lies outside the thread's
    // stack (code that runs Python on a stack of its own), which says nothing about this one.
    std::uintptr_t here = frame_address();
    if (floor != kNoStackFloor && (floor & kMainThreadMark) != 0) floor = main_thread_floor(floor & ~kMainThreadMark, here);
    if (here < floor && floor - here <= kReserveWindow) return CallAdmission::stack_exhausted;
    if (Py_EnterRecursiveCall(where) != 0) return CallAdmission::recursion_limit;
    return CallAdmission::admitted;
}

void call_guard_leave() noexcept {
    Py_LeaveRecursiveCall();
}

std::size_t call_guard_stack_left() noexcept {
    const ThreadStack bounds = thread_stack();
    const std::uintptr_t here = frame_address();
    if (bounds.low == 0 || here < bounds.low) return SIZE_MAX;
    return here - bounds.low;
}

std::size_t call_guard_stack_reserve(std::size_t stack_size, std::size_t guard_size) noexcept {
    return stack_reserve(stack_size, guard_size);
}

std::size_t call_guard_interpreter_abort_line(std::size_t guard_size) noexcept {
    return interpreter_abort_line(guard_size);
}

CallGuardStack call_guard_thread_stack() noexcept {
    const ThreadStack bounds = thread_stack();
    return {bounds.low, bounds.size, bounds.guard};
}
