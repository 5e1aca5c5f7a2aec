# Cross build for the reference platform with the vector flavor: the whole
# system for the ARMv6+VFP baseline, hard-float, as in
# toolchain-armhf-armv6.cmake, plus the magvector module, whose one unit is
# built for ARMv7-A with NEON and VFPv4 (dsp/CMakeLists.txt). The dispatcher
# binds its entry points only on a processor that reports NEON and VFPv4.
#
#   cmake -S . -B build/armv7-neon -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf-armv7-neon.cmake
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-armhf-armv6.cmake)
set(SKYLOOM_MAGVECTOR ON CACHE BOOL "Build the ARMv7-A NEON flavor of the kernels (magvector)")
