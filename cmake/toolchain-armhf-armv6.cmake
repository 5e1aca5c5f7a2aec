# Cross build for the reference platform: 32-bit ARM Linux, hard-float, with
# Debian's arm-linux-gnueabihf toolchain. Everything is built for the baseline
# processor, ARMv6 with VFP (ARM state: ARMv6 has no Thumb-2). Binaries run
# under qemu-arm, which CTest and gtest_discover_tests use as the emulator.
#
#   cmake -S . -B build/armv6 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf-armv6.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SKYLOOM_ARM_TRIPLET arm-linux-gnueabihf)
set(SKYLOOM_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)

# -Wno-psabi: GCC notes that the ARM parameter passing of some library
# types changed in GCC 7.1; everything here is built by one compiler.
set(SKYLOOM_ARM_BASELINE_FLAGS "-march=armv6 -mfpu=vfp -mfloat-abi=hard -marm -Wno-psabi")
set(CMAKE_C_FLAGS_INIT "${SKYLOOM_ARM_BASELINE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SKYLOOM_ARM_BASELINE_FLAGS}")
