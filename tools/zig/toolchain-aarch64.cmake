# tools/zig/toolchain-aarch64.cmake: builds the module for any aarch64 Linux with glibc 2.17 or
# later (manylinux2014), on any host, with zig's clang as the cross-compiler. The same runtime set-up
# as tools/zig/toolchain.cmake: zig's libc++, libc++abi and libunwind go into the module, which
# needs nothing newer than glibc 2.17's libc, libm, libpthread and libdl.
#
# The Python headers are the target interpreter's, named by the caller (`make wheel-aarch64` takes
# them from the arm64 chroot): Python_INCLUDE_DIR, and Python_SOABI for the module's file name.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/c++-aarch64")
set(CMAKE_AR "${CMAKE_CURRENT_LIST_DIR}/ar" CACHE FILEPATH "zig's archiver")
set(CMAKE_RANLIB "${CMAKE_CURRENT_LIST_DIR}/ranlib" CACHE FILEPATH "zig's ranlib")

execute_process(COMMAND "${CMAKE_CXX_COMPILER}" --version
                RESULT_VARIABLE quorvel_zig_status OUTPUT_QUIET ERROR_QUIET)
if(NOT quorvel_zig_status EQUAL 0)
  message(FATAL_ERROR "tools/zig/toolchain-aarch64.cmake needs zig: pip install ziglang into the Python on "
                      "PATH (or name that Python with QUORVEL_ZIG_PYTHON)")
endif()

# The target CPU is the ARMv8-A baseline, where Advanced SIMD (NEON) is always present. The
# headers are the target's only: nothing of the build machine's own Python or system may be found.
set(CMAKE_CXX_FLAGS_INIT "-mcpu=baseline -Wno-macro-redefined")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Built as the x86_64 wheel is (tools/zig/toolchain.cmake): with link-time optimisation, clang's
# -O3 and no frame pointers, as a GCC build would be.
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
