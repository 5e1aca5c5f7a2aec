# The part every cross toolchain file here shares: Debian's cross compilers
# for SKYLOOM_ARM_TRIPLET, headers, libraries and packages of the target
# only (programs of the build host), no host device libraries through
# pkg-config, and the binaries run under SKYLOOM_QEMU with the target's
# libraries. Included by the toolchain-*.cmake files after they set those two.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${SKYLOOM_ARM_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SKYLOOM_ARM_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SKYLOOM_ARM_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${SKYLOOM_ARM_TRIPLET}/pkgconfig:/usr/${SKYLOOM_ARM_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR ${SKYLOOM_QEMU};-L;/usr/${SKYLOOM_ARM_TRIPLET})
