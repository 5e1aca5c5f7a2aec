# magvector: the armv7a_neon_vfpv4 flavor, ARMv7-A builds only (the
# armv7-neon toolchain file switches it on). Only its one unit is built for
# ARMv7-A with NEON and VFPv4, and with relaxed floating-point rules: fused
# multiply-add contraction, reassociation and the other unsafe-math
# rewrites (a limit tested on a square instead of its root), but NaN and
# infinity kept (the estimate gives infinity for 0) and divisions kept as
# divisions. The rest of the program stays on the baseline processor; the
# dispatcher binds these entries only where the processor has NEON and VFPv4.
option(SKYLOOM_MAGVECTOR "Build the ARMv7-A NEON flavor of the kernels (magvector)" OFF)
if(SKYLOOM_MAGVECTOR)
  add_library(magvector OBJECT generated/magvector.cpp)
  target_include_directories(magvector PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/generated ${PROJECT_SOURCE_DIR}/include)
  set_source_files_properties(generated/magvector.cpp PROPERTIES COMPILE_OPTIONS
    "-march=armv7-a;-mfpu=neon-vfpv4;-mfloat-abi=hard;-ffp-contract=fast;-funsafe-math-optimizations;-fno-reciprocal-math;-fno-math-errno")
  # As the generic flavor: -O3 -funroll-loops outside Debug builds.
  target_compile_options(magvector PRIVATE "$<$<NOT:$<CONFIG:Debug>>:-O3;-funroll-loops>")
  # Tells the dispatcher and the tests that the flavor is linked in.
  target_compile_definitions(magvector INTERFACE SKYLOOM_HAVE_MAGVECTOR=1)
endif()
