// The aarch64_neon flavor: as armv7a_neon_vfpv4 (magvector.cpp), the same
// portable and NEON units built for AArch64 Advanced SIMD with fused
// multiply-add contraction (no reassociation: the NEON kernels' sums stay in
// the order written, so their results are the 32-bit flavor's), each once
// plain and once aligned. Module magvector64.
#include "kiln_entries.h"

#define KILN_FLAVOR aarch64_neon
#include "kiln_flavor.h"

#define KILN_ALIGNED 0
#include "../impl/magnitude_uc8.inc"
#include "../impl/magnitude_power_uc8.inc"
#include "../impl/magnitude_sc16.inc"
#include "../impl/magnitude_sc16q11.inc"
#include "../impl/mean_power_u16.inc"
#include "../impl/count_above_u16.inc"
#include "../impl/prefilter_u16.inc"
#include "../impl/sum_squares_u16.inc"
#include "../impl/magnitude_uc8_neon.inc"
#include "../impl/magnitude_power_uc8_neon.inc"
#include "../impl/magnitude_sc16_neon.inc"
#include "../impl/magnitude_sc16q11_neon.inc"
#include "../impl/mean_power_u16_neon.inc"
#include "../impl/count_above_u16_neon.inc"
#include "../impl/prefilter_u16_neon.inc"
#include "../impl/sum_squares_u16_neon.inc"

#undef KILN_ALIGNED
#define KILN_ALIGNED 1
#include "../impl/magnitude_uc8.inc"
#include "../impl/magnitude_power_uc8.inc"
#include "../impl/magnitude_sc16.inc"
#include "../impl/magnitude_sc16q11.inc"
#include "../impl/mean_power_u16.inc"
#include "../impl/count_above_u16.inc"
#include "../impl/prefilter_u16.inc"
#include "../impl/sum_squares_u16.inc"
#include "../impl/magnitude_uc8_neon.inc"
#include "../impl/magnitude_power_uc8_neon.inc"
#include "../impl/magnitude_sc16_neon.inc"
#include "../impl/magnitude_sc16q11_neon.inc"
#include "../impl/mean_power_u16_neon.inc"
#include "../impl/count_above_u16_neon.inc"
#include "../impl/prefilter_u16_neon.inc"
#include "../impl/sum_squares_u16_neon.inc"
