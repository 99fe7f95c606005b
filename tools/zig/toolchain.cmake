# tools/zig/toolchain.cmake: builds the module for any x86_64 Linux with glibc 2.17 or later
# (manylinux2014), with zig's clang from the `ziglang` package as the compiler. zig ships the
# headers and link stubs of that glibc and builds its own libc++, libc++abi and libunwind, which
# go into the module: the result needs nothing newer than glibc 2.17's libc, libm, libpthread
# and libdl. `make wheel` passes this file as `-Ccmake.args=--toolchain=tools/zig/toolchain.cmake`.

set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/c++")
set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/ar" CACHE FILEPATH "zig's archiver")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/ranlib" CACHE FILEPATH "zig's ranlib")

# The wrappers run zig through `python3 -m ziglang`; without the package every compiler test
# would fail with a message about Python. Say what is missing instead.
execute_process(COMMAND "${CMAKE_CXX_COMPILER}" --version
                RESULT_VARIABLE quorvel_zig_status OUTPUT_QUIET ERROR_QUIET)
if(NOT quorvel_zig_status EQUAL 0)
  message(FATAL_ERROR "tools/zig/toolchain.cmake needs zig: pip install ziglang into the Python on PATH "
                      "(or name that Python with QUORVEL_ZIG_PYTHON)")
endif()

# The target CPU is the x86-64 baseline (no instruction beyond SSE2 is assumed), whatever the
# build machine has. Python's pyconfig.h redefines feature macros to older values than zig's
# newer glibc headers set; harmless, since the glibc headers have read them by then.
set(CMAKE_CXX_FLAGS_INIT "-mcpu=baseline -Wno-macro-redefined")

# The wheel is to be as fast as a GCC build of the same sources. Link-time optimisation lets clang
# inline across the module's sources, which makes up most of what its inlining choices otherwise
# lose against GCC's in the record walk. (tools/zig/c++ also gives clang the -O level asked for.)
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
