# Cross build for 64-bit ARM Linux (AArch64, as the 64-bit Raspberry Pi OS)
# with Debian's aarch64-linux-gnu toolchain. The baseline is ARMv8-A, whose
# Advanced SIMD the aarch64_neon flavor of the kernels (magvector64) uses;
# binaries run under qemu-aarch64, which CTest and gtest_discover_tests use
# as the emulator.
#
#   cmake -S . -B build/aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(SKYLOOM_ARM_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${SKYLOOM_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SKYLOOM_ARM_TRIPLET}-g++)

# Look for headers, libraries and packages of the target only; programs of
# the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${SKYLOOM_ARM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must not offer the build host's device libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${SKYLOOM_ARM_TRIPLET}/pkgconfig:/usr/${SKYLOOM_ARM_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/usr/${SKYLOOM_ARM_TRIPLET})
