# The vector flavors of the kernels, each one unit in generated/ that
# includes the same impl/ units with its own per-file flags. The rest of the
# program stays on the baseline processor; the dispatcher binds a flavor's
# entries only where the processor has what they need.
#
# magvector: armv7a_neon_vfpv4, ARMv7-A builds only (the armv7-neon
# toolchain file switches it on). Built for ARMv7-A with NEON and VFPv4, and
# with relaxed floating-point rules: fused multiply-add contraction,
# reassociation and the other unsafe-math rewrites (a limit tested on a
# square instead of its root), but NaN and infinity kept (the estimate gives
# infinity for 0) and divisions kept as divisions.
#
# magvector64: aarch64_neon, AArch64 builds (on by default there): the same
# NEON units for AArch64 Advanced SIMD, with fused multiply-add contraction
# but without reassociation: AArch64 NEON arithmetic is IEEE, so GCC treats
# the intrinsics as plain vector arithmetic and would reorder the kernels'
# sums under -funsafe-math-optimizations; without it they add in the order
# written, as on ARMv7 (whose NEON GCC never reorders), and both flavors give
# the same results. (ARMv7 needs the unsafe-math flags only to vectorise the
# portable units at all, its NEON not being IEEE.)
#
# magavx2: x86_64_avx2, x86-64 builds (on by default there): the portable
# units and the AVX2 ones built with -mavx2 alone, strict IEEE kept (no
# -mfma, and the global -ffp-contract=off).
#
# magsimd32: armv6_simd32, 32-bit ARM builds (on by default there): integer
# kernels on the ARMv6 halfword SIMD instructions, for the baseline
# processor (no NEON needed; the NEON entries rank ahead where there is NEON).
option(SKYLOOM_MAGVECTOR "Build the ARMv7-A NEON flavor of the kernels (magvector)" OFF)
set(magvector_default OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(magvector_default ON)
endif()
option(SKYLOOM_MAGVECTOR64 "Build the AArch64 NEON flavor of the kernels (magvector64)" ${magvector_default})
set(magavx2_default OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(magavx2_default ON)
endif()
option(SKYLOOM_MAGAVX2 "Build the x86-64 AVX2 flavor of the kernels (magavx2)" ${magavx2_default})
set(magsimd32_default OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(magsimd32_default ON)
endif()
option(SKYLOOM_MAGSIMD32 "Build the 32-bit ARM halfword SIMD flavor of the kernels (magsimd32)" ${magsimd32_default})

set(relaxed_fp -ffp-contract=fast -funsafe-math-optimizations -fno-reciprocal-math -fno-math-errno)

# One flavor module: its unit, its per-file flags, and the definition that
# tells the dispatcher and the tests that it is linked in.
function(skyloom_kernel_flavor target unit have flags)
  add_library(${target} OBJECT generated/${unit})
  target_link_libraries(${target} PUBLIC skyloom_headers)
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/generated)
  set_source_files_properties(generated/${unit} PROPERTIES COMPILE_OPTIONS "${flags}")
  # As the generic flavor: -O3 -funroll-loops outside Debug builds.
  target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-O3;-funroll-loops>")
  target_compile_definitions(${target} INTERFACE ${have}=1)
endfunction()

if(SKYLOOM_MAGVECTOR)
  skyloom_kernel_flavor(magvector magvector.cpp SKYLOOM_HAVE_MAGVECTOR
    "-march=armv7-a;-mfpu=neon-vfpv4;-mfloat-abi=hard;${relaxed_fp}")
endif()
if(SKYLOOM_MAGVECTOR64)
  skyloom_kernel_flavor(magvector64 magvector64.cpp SKYLOOM_HAVE_MAGVECTOR64 "-ffp-contract=fast;-fno-math-errno")
endif()
if(SKYLOOM_MAGAVX2)
  skyloom_kernel_flavor(magavx2 magavx2.cpp SKYLOOM_HAVE_MAGAVX2 "-mavx2;-fno-math-errno")
endif()
if(SKYLOOM_MAGSIMD32)
  skyloom_kernel_flavor(magsimd32 magsimd32.cpp SKYLOOM_HAVE_MAGSIMD32 "")
endif()
