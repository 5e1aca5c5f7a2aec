// Name pasting for the kernel implementations. A flavor unit defines
// KILN_FLAVOR (the flavor's name) and KILN_ALIGNED (0 for the plain entry
// points, 1 for the aligned ones) before including an implementation unit;
// KILN_ALIGNED may be redefined between two inclusions of the same unit.
//
//   KILN_ENTRY(magnitude_uc8, exact)  ->  kiln_magnitude_uc8_exact_generic
//                                         kiln_magnitude_uc8_aligned_exact_<flavor>
//   KILN_PTR(mean_power_u16)          ->  kiln.mean_power_u16 / kiln.mean_power_u16_aligned
//   KILN_ASSUME_ALIGNED(p)            ->  tells the compiler p is 16-byte aligned (aligned form)
#pragma once

#define KILN_NAME_0(family, impl, flavor) kiln_##family##_##impl##_##flavor
#define KILN_NAME_1(family, impl, flavor) kiln_##family##_aligned_##impl##_##flavor
#define KILN_NAME_(aligned, family, impl, flavor) KILN_NAME_##aligned(family, impl, flavor)
#define KILN_NAME(aligned, family, impl, flavor) KILN_NAME_(aligned, family, impl, flavor)
#define KILN_ENTRY(family, impl) KILN_NAME(KILN_ALIGNED, family, impl, KILN_FLAVOR)

#define KILN_PTR_0(family) kiln.family
#define KILN_PTR_1(family) kiln.family##_aligned
#define KILN_PTR__(aligned, family) KILN_PTR_##aligned(family)
#define KILN_PTR_(aligned, family) KILN_PTR__(aligned, family)
#define KILN_PTR(family) KILN_PTR_(KILN_ALIGNED, family)

#define KILN_ASSUME_ALIGNED_0(p) (void)0
#define KILN_ASSUME_ALIGNED_1(p) (p) = static_cast<decltype(p)>(__builtin_assume_aligned((p), 16))
#define KILN_ASSUME_ALIGNED__(aligned, p) KILN_ASSUME_ALIGNED_##aligned(p)
#define KILN_ASSUME_ALIGNED_(aligned, p) KILN_ASSUME_ALIGNED__(aligned, p)
#define KILN_ASSUME_ALIGNED(p) KILN_ASSUME_ALIGNED_(KILN_ALIGNED, p)
