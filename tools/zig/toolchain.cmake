# tools/zig/toolchain.cmake: builds the module for any x86_64 Linux with glibc 2.17 or later
# (manylinux2014), with zig's clang from the `ziglang` package as the compiler (tools/zig/common.cmake
# holds what the x86_64 and aarch64 builds share). `make wheel` passes this file as
# `-Ccmake.args=--toolchain=tools/zig/toolchain.cmake`.

set(CMAKE_CXX_COMPILER "${CMAKE_CURRENT_LIST_DIR}/c++")
include("${CMAKE_CURRENT_LIST_DIR}/common.cmake")
