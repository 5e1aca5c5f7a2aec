// The generic flavor: every portable implementation, built for the baseline
// processor with strict IEEE single and double precision (no contraction of
// multiply-add, no reassociation). Module magportable.
#include "kiln_entries.h"

#define KILN_FLAVOR generic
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
