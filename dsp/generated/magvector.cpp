// The armv7a_neon_vfpv4 flavor: every portable implementation rebuilt for
// ARMv7-A with relaxed floating-point rules (fused multiply-add contraction,
// reassociation, limits tested on squares), plus the NEON implementations;
// each once plain and once aligned (every buffer on a 16-byte boundary,
// loads and stores issued with alignment hints). Module magvector; only
// this unit is built with the ARMv7-A/NEON flags.
#include "kiln_entries.h"

#define KILN_FLAVOR armv7a_neon_vfpv4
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
