# Cross build for the reference platform: 32-bit ARM Linux, hard-float, with
# Debian's arm-linux-gnueabihf toolchain. Everything is built for the baseline
# processor, ARMv6 with VFP (ARM state: ARMv6 has no Thumb-2). Binaries run
# under qemu-arm, which CTest and gtest_discover_tests use as the emulator.
#
#   cmake -S . -B build/armv6 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf-armv6.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(SKYLOOM_ARM_TRIPLET arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${SKYLOOM_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SKYLOOM_ARM_TRIPLET}-g++)

# -Wno-psabi: GCC notes that the ARM parameter passing of some library
# types changed in GCC 7.1; everything here is built by one compiler.
set(SKYLOOM_ARM_BASELINE_FLAGS "-march=armv6 -mfpu=vfp -mfloat-abi=hard -marm -Wno-psabi")
set(CMAKE_C_FLAGS_INIT "${SKYLOOM_ARM_BASELINE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${SKYLOOM_ARM_BASELINE_FLAGS}")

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

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm;-L;/usr/${SKYLOOM_ARM_TRIPLET})
