# tools/zig/common.cmake: what the zig toolchain files share (toolchain.cmake for x86_64,
# toolchain-aarch64.cmake for aarch64). The including file sets CMAKE_CXX_COMPILER to its compiler
# wrapper first.
#
# zig ships the headers and link stubs of glibc 2.17 and builds its own libc++, libc++abi and
# libunwind, which go into the module: the result needs nothing newer than glibc 2.17's libc, libm,
# libpthread and libdl (manylinux2014).

set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/ar" CACHE FILEPATH "zig's archiver")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/ranlib" CACHE FILEPATH "zig's ranlib")

# The wrappers run zig through `python3 -m ziglang`; without the package every compiler test
# would fail with a message about Python. Say what is missing instead.
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" --version
                RESULT_VARIABLE quorvel_zig_status OUTPUT_QUIET ERROR_QUIET)
if(NOT quorvel_zig_status EQUAL 0)
  message(FATAL_ERROR "${CMAKE_CURRENT_LIST_DIR}: the zig toolchain needs zig: pip install ziglang into "
                      "the Python on PATH (or name that Python with QUORVEL_ZIG_PYTHON)")
endif()

# The target CPU is the architecture's baseline (x86-64: nothing beyond SSE2; aarch64: ARMv8-A,
# where NEON is always present), whatever the build machine has. Python's pyconfig.h redefines
# feature macros to older values than zig's newer glibc headers set; harmless, since the glibc
# headers have read them by then.
set(CMAKE_CXX_FLAGS_INIT "-mcpu=baseline -Wno-macro-redefined")

# The wheel is to be as fast as a GCC build of the same sources. Link-time optimisation lets clang
# inline across the module's sources, which makes up most of what its inlining choices otherwise
# lose against GCC's in the record walk. (The compiler wrapper also gives clang the -O level asked
# for, and leaves out frame pointers.)
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
