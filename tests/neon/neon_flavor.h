// The NEON flavor this build tests: armv7a_neon_vfpv4 (32-bit ARMv7-A) or
// aarch64_neon (AArch64), given by the build as NEON_FLAVOR_ID. Both are
// built from the same units and must give the same results.
#pragma once

#if !defined(NEON_FLAVOR_ID)
#error "NEON_FLAVOR_ID names the NEON flavor under test"
#endif

#define NEON_PASTE_(a, b) a##_##b
#define NEON_PASTE(a, b) NEON_PASTE_(a, b)
// NEON_FN(kiln_magnitude_uc8_neon_vrsqrte) -> kiln_magnitude_uc8_neon_vrsqrte_<flavor>
#define NEON_FN(name) NEON_PASTE(name, NEON_FLAVOR_ID)
#define NEON_STRING_(x) #x
#define NEON_STRING(x) NEON_STRING_(x)
#define NEON_FLAVOR NEON_STRING(NEON_FLAVOR_ID)
