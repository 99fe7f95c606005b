# tools/zig/toolchain-aarch64.cmake: builds the module for any aarch64 Linux with glibc 2.17 or
# later (manylinux2014), on any host, with zig's clang as the cross-compiler (tools/zig/common.cmake
# holds what the x86_64 and aarch64 builds share).
#
# The Python headers are the target interpreter's, named by the caller (`make wheel-aarch64` takes
# them from the arm64 chroot): Python_INCLUDE_DIR, and Python_SOABI for the module's file name.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/c++-aarch64")
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")

# The headers are the target's only: nothing of the build machine's own Python or system may be
# found.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
