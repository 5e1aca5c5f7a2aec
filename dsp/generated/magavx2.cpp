// The x86_64_avx2 flavor: every portable implementation rebuilt for x86-64
// with AVX2 (strict IEEE as the generic flavor: no fused multiply-add, no
// reassociation), plus the AVX2 implementations; plain entry points only
// (unaligned loads cost nothing extra here). Module magavx2; only this unit
// is built with -mavx2.
#include "kiln_entries.h"

#define KILN_FLAVOR x86_64_avx2
#define KILN_ALIGNED 0
#include "kiln_flavor.h"

#include "../impl/magnitude_uc8.inc"
#include "../impl/magnitude_power_uc8.inc"
#include "../impl/magnitude_sc16.inc"
#include "../impl/magnitude_sc16q11.inc"
#include "../impl/mean_power_u16.inc"
#include "../impl/count_above_u16.inc"
#include "../impl/prefilter_u16.inc"
#include "../impl/sum_squares_u16.inc"
#include "../impl/magnitude_uc8_avx2.inc"
#include "../impl/magnitude_sc16_avx2.inc"
#include "../impl/mean_power_u16_avx2.inc"
#include "../impl/sum_squares_u16_avx2.inc"
#include "../impl/prefilter_u16_avx2.inc"
