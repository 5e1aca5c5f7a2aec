// The dispatcher in an ARM build with the NEON flavor: NEON entries are
// bound only where the processor reports NEON and VFPv4 (read from the
// kernel's hardware capabilities), aligned variants only to the aligned
// pointers. Run also under qemu-arm -cpu cortex-a9/cortex-a8 (NEON, VFPv3
// only) with SKYLOOM_TEST_CPU_WITHOUT_VFPV4=1.
#include <gtest/gtest.h>

#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kiln_entries.h"

namespace {

constexpr const char *NEON_FLAVOR = "armv7a_neon_vfpv4";

// The defaults on a processor with NEON and VFPv4, family by family: the
// fewest instructions per sample (see the registration table).
const char *const neon_board_choice[KILN_FAMILY_COUNT] = {
    "neon_vrsqrte", "neon_vrsqrte", "neon_vrsqrte", "neon_vrsqrte", "u32", "generic", "neon", "neon", "neon", "generic",
};

// The flavor bound without NEON and VFPv4: the generic one, except for the
// families the halfword-SIMD flavor (32-bit ARM, no NEON needed) has.
std::string flavor_without_neon(kiln_family_t family)
{
    return kiln_find(family, "simd32", "armv6_simd32", false) ? "armv6_simd32" : "generic";
}

bool expect_without_vfpv4()
{
    const char *v = std::getenv("SKYLOOM_TEST_CPU_WITHOUT_VFPV4");
    return v && std::strcmp(v, "1") == 0;
}

class NeonDispatch : public testing::Test {
protected:
    void SetUp() override { kiln_bind_defaults(); }
    void TearDown() override { kiln_bind_defaults(); }
};

TEST_F(NeonDispatch, CapabilitiesComeFromTheKernelsHardwareCapabilities)
{
    const unsigned long hw = getauxval(AT_HWCAP);
    const unsigned caps = kiln_cpu_caps();
    EXPECT_EQ((caps & KILN_NEEDS_NEON) != 0, (hw & HWCAP_NEON) != 0);
    EXPECT_EQ((caps & KILN_NEEDS_VFPV4) != 0, (hw & HWCAP_VFPv4) != 0);
    if (expect_without_vfpv4()) {
        EXPECT_TRUE(caps & KILN_NEEDS_NEON) << "the emulated processor should have NEON";
        EXPECT_FALSE(caps & KILN_NEEDS_VFPV4) << "the emulated processor should lack VFPv4";
    }
}

TEST_F(NeonDispatch, DefaultsUseTheNeonFlavorExactlyWhenTheProcessorRunsIt)
{
    const bool runs = (kiln_cpu_caps() & (KILN_NEEDS_NEON | KILN_NEEDS_VFPV4)) == (KILN_NEEDS_NEON | KILN_NEEDS_VFPV4);
    for (unsigned f = 0; f < KILN_FAMILY_COUNT; ++f) {
        const kiln_family_t fam = static_cast<kiln_family_t>(f);
        const kiln_impl_t *plain = kiln_bound(fam, false);
        const kiln_impl_t *aligned = kiln_bound(fam, true);
        ASSERT_TRUE(plain && aligned) << kiln_family_name(fam);
        EXPECT_FALSE(plain->aligned) << kiln_family_name(fam) << ": an aligned variant on the plain pointer";
        EXPECT_EQ(std::string(plain->flavor), runs ? std::string(NEON_FLAVOR) : flavor_without_neon(fam))
            << kiln_family_name(fam);
        if (runs) {
            EXPECT_STREQ(plain->implementation, neon_board_choice[f]) << kiln_family_name(fam);
        }
        // The aligned pointer carries the aligned twin of the plain choice;
        // the generic and halfword-SIMD flavors have none, so there it is the
        // plain entry itself.
        EXPECT_STREQ(aligned->implementation, plain->implementation) << kiln_family_name(fam);
        EXPECT_STREQ(aligned->flavor, plain->flavor) << kiln_family_name(fam);
        EXPECT_EQ(aligned->aligned, runs) << kiln_family_name(fam);
    }
}

TEST_F(NeonDispatch, ForcingANeonFlavorEntryBindsItsAlignedTwinOrIsRefused)
{
    const bool runs = (kiln_cpu_caps() & (KILN_NEEDS_NEON | KILN_NEEDS_VFPV4)) == (KILN_NEEDS_NEON | KILN_NEEDS_VFPV4);
    const kiln_magnitude_uc8_ptr before = kiln.magnitude_uc8;
    testing::internal::CaptureStderr();
    const bool ok = kiln_force("magnitude_uc8", "lookup@armv7a_neon_vfpv4");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, runs);
    if (runs) {
        EXPECT_EQ(kiln.magnitude_uc8, &kiln_magnitude_uc8_lookup_armv7a_neon_vfpv4);
        EXPECT_EQ(kiln.magnitude_uc8_aligned, &kiln_magnitude_uc8_aligned_lookup_armv7a_neon_vfpv4);
        EXPECT_TRUE(err.empty()) << err;
    } else {
        EXPECT_EQ(kiln.magnitude_uc8, before);
        EXPECT_NE(err.find("which this processor lacks"), std::string::npos) << err;
        EXPECT_NE(err.find("VFPv4"), std::string::npos) << err;
    }
    // A bare name means the strict generic build of that implementation.
    ASSERT_TRUE(kiln_force("magnitude_uc8", "exact"));
    EXPECT_EQ(kiln.magnitude_uc8, &kiln_magnitude_uc8_exact_generic);
    EXPECT_EQ(kiln.magnitude_uc8_aligned, &kiln_magnitude_uc8_exact_generic);
}

TEST_F(NeonDispatch, AnAlignedEntryIsNeverBoundToAPlainPointer)
{
    unsigned n = 0;
    const kiln_impl_t *r = kiln_registry(&n);
    for (unsigned k = 0; k < n; ++k) {
        if (!r[k].aligned || !kiln_runnable(&r[k]))
            continue;
        testing::internal::CaptureStderr();
        const bool ok = kiln_bind(&r[k]);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        const kiln_impl_t *plain = kiln_bound(r[k].family, false);
        ASSERT_NE(plain, nullptr);
        EXPECT_FALSE(plain->aligned) << r[k].implementation;
        kiln_bind_defaults();
    }
}

}  // namespace
