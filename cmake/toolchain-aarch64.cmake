# Cross build for 64-bit ARM Linux (AArch64, as the 64-bit Raspberry Pi OS)
# with Debian's aarch64-linux-gnu toolchain. The baseline is ARMv8-A, whose
# Advanced SIMD the aarch64_neon flavor of the kernels (magvector64) uses;
# binaries run under qemu-aarch64, which CTest and gtest_discover_tests use
# as the emulator.
#
#   cmake -S . -B build/aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SKYLOOM_ARM_TRIPLET aarch64-linux-gnu)
set(SKYLOOM_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
