// The armv6_simd32 flavor: implementations on the halfword SIMD
// instructions of 32-bit ARM (ARMv6 and later), for processors without NEON.
// Module magsimd32, built for the baseline processor of 32-bit ARM builds.
#include "kiln_entries.h"

#define KILN_FLAVOR armv6_simd32
#define KILN_ALIGNED 0
#include "kiln_flavor.h"

#include "../impl/prefilter_u16_simd32.inc"
