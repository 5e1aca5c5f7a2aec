// Every entry of every flavor built into this program, from the registry,
// against the generic flavor: the generic entry of the same implementation
// name, or the family's reference for a name the generic flavor lacks. The
// entry's accuracy says how close: bit for bit, rounding, or the reciprocal
// square-root estimate's bounds. A new flavor or implementation is checked
// here by its registry lines alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kiln_test_util.h"
#include "prefilter_input.h"

namespace {

#define FAMILY_REFERENCE_(name, NAME, ref, params) #ref,
const char *const family_reference[KILN_FAMILY_COUNT] = {KILN_FAMILIES(FAMILY_REFERENCE_)};
#undef FAMILY_REFERENCE_

// The generic entry of the same name; for avx2_<method>, the generic
// <method> (when there is one); else the family's reference.
const kiln_impl_t *reference_of(const kiln_impl_t *e)
{
    const kiln_impl_t *same = kiln_find(e->family, e->implementation, "generic", false);
    if (!same && std::strncmp(e->implementation, "avx2_", 5) == 0)
        same = kiln_find(e->family, e->implementation + 5, "generic", false);
    return same ? same : kiln_find(e->family, family_reference[e->family], "generic", false);
}

// Input buffers placed at an offset from a 16-byte boundary (0 for aligned
// entries, 1 for plain ones), outputs likewise and guarded.
template <typename T> struct placed_buffer {
    std::vector<T> store;
    T *p;
    placed_buffer(const std::vector<T> &v, unsigned offset) : store(v.size() + offset + 32 / sizeof(T) + 1)
    {
        uintptr_t a = reinterpret_cast<uintptr_t>(store.data());
        const uintptr_t aligned = (a + 15) & ~uintptr_t{15};
        p = store.data() + (aligned - a) / sizeof(T) + offset;
        std::copy(v.begin(), v.end(), p);
    }
};

struct result {
    std::vector<uint16_t> mags;
    double a = 0, b = 0;
    std::vector<unsigned> counts;
    bool guards = true;
};

result run(const kiln_impl_t *e, unsigned len)
{
    const unsigned offset = e->aligned ? 0 : 1;
    std::mt19937 rng(len * 31 + e->family);
    result r;
    std::vector<uint16_t> out_store(len + GUARDS + 16, GUARD);
    uintptr_t a = reinterpret_cast<uintptr_t>(out_store.data());
    const unsigned lead = static_cast<unsigned>(((a + 15) & ~uintptr_t{15}) - a) / 2 + offset;
    uint16_t *out = out_store.data() + lead;
    // The longest blocks begin with every uc8 pair and the sc16 corners.
    auto uc8 = [&] {
        std::vector<uc8_t> v(len);
        for (unsigned k = 0; k < len; ++k)
            v[k] = k < 65536 && len > 65536 ? uc8_t{static_cast<uint8_t>(k), static_cast<uint8_t>(k >> 8)}
                                            : uc8_t{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
        return v;
    };
    const sc16_t corners[] = {{-32768, -32768}, {32767, 32767}, {-32768, 0}, {0, -32768},
                              {23171, 23170},   {23170, 23170}, {-1, 1},     {0, 0}};
    auto sc16 = [&](int shift) {
        std::vector<sc16_t> v(len);
        for (auto &s : v)
            s = sc16_t{static_cast<int16_t>(static_cast<int16_t>(rng()) >> shift),
                       static_cast<int16_t>(static_cast<int16_t>(rng()) >> shift)};
        for (unsigned k = 0; k < len && len > 1000 && k < 8; ++k)
            v[k] = corners[k];
        return v;
    };
    std::vector<uint16_t> u16(len);
    for (auto &s : u16)
        s = static_cast<uint16_t>(rng());
    switch (e->family) {
    case KILN_MAGNITUDE_UC8: {
        placed_buffer<uc8_t> in(uc8(), offset);
        e->fn.magnitude_uc8(in.p, out, len);
        break;
    }
    case KILN_MAGNITUDE_POWER_UC8: {
        placed_buffer<uc8_t> in(uc8(), offset);
        e->fn.magnitude_power_uc8(in.p, out, len, &r.a, &r.b);
        break;
    }
    case KILN_MAGNITUDE_SC16: {
        placed_buffer<sc16_t> in(sc16(0), offset);
        e->fn.magnitude_sc16(in.p, out, len);
        break;
    }
    case KILN_MAGNITUDE_SC16Q11: {
        // Mostly within the 12-bit range, with the odd sample beyond it.
        std::vector<sc16_t> v = sc16(4);
        for (unsigned k = 0; k < len; k += 97)
            v[k] = sc16_t{static_cast<int16_t>(rng() % 4000), -1500};
        placed_buffer<sc16_t> in(v, offset);
        e->fn.magnitude_sc16q11(in.p, out, len);
        break;
    }
    case KILN_MEAN_POWER_U16: {
        placed_buffer<uint16_t> in(u16, offset);
        e->fn.mean_power_u16(in.p, len, &r.a, &r.b);
        break;
    }
    case KILN_COUNT_ABOVE_U16: {
        placed_buffer<uint16_t> in(u16, offset);
        for (uint16_t t : {uint16_t{0}, uint16_t{1}, uint16_t{9999}, uint16_t{40000}, uint16_t{65535}}) {
            unsigned c = 12345;
            e->fn.count_above_u16(in.p, len, t, &c);
            r.counts.push_back(c);
        }
        break;
    }
    case KILN_PREFILTER_SOFT_U16:
    case KILN_PREFILTER_2400_U16: {
        // The kernels read 18 samples past the positions; the flags are
        // returned as counts, one per position, after a guard byte.
        placed_buffer<uint16_t> in(prefilter_test_input(len + 18, len * 7 + 1), offset);
        std::vector<uint8_t> flags(len + 2, 0xA5);
        (e->family == KILN_PREFILTER_SOFT_U16 ? e->fn.prefilter_soft_u16 : e->fn.prefilter_2400_u16)(in.p, len,
                                                                                                     flags.data() + 1);
        r.guards = flags[0] == 0xA5 && flags[len + 1] == 0xA5;
        r.counts.assign(flags.begin() + 1, flags.end() - 1);
        break;
    }
    case KILN_PREFILTER_AC_U16: {
        // Pulse pairs at random levels; thresholds and quiet floors from
        // zero past the largest pair sum.
        placed_buffer<uint16_t> in(prefilter_test_input(len + 59, len * 5 + 3), offset);
        for (unsigned threshold : {0u, 1u, 3001u, 40000u, 131070u, 131071u})
            for (unsigned quiet : {0u, 2000u, 70000u}) {
                std::vector<uint8_t> flags(len + 2, 0xA5);
                e->fn.prefilter_ac_u16(in.p, len, threshold, quiet, flags.data() + 1);
                r.guards = r.guards && flags[0] == 0xA5 && flags[len + 1] == 0xA5;
                r.counts.insert(r.counts.end(), flags.begin() + 1, flags.end() - 1);
            }
        break;
    }
    case KILN_SUM_SQUARES_U16: {
        // Full-scale runs, so that the 64-bit sum passes 2^32.
        std::vector<uint16_t> v = u16;
        for (unsigned k = 0; k < len; k += 5)
            v[k] = 65535;
        placed_buffer<uint16_t> in(v, offset);
        uint64_t sum = 12345;
        e->fn.sum_squares_u16(in.p, len, &sum);
        r.counts = {static_cast<unsigned>(sum), static_cast<unsigned>(sum >> 32)};
        break;
    }
    case KILN_FAMILY_COUNT:
        break;
    }
    for (unsigned k = 0; k < lead; ++k)
        r.guards = r.guards && out_store[k] == GUARD;
    for (size_t k = lead + len; k < out_store.size(); ++k)
        r.guards = r.guards && out_store[k] == GUARD;
    r.mags.assign(out, out + len);
    return r;
}

bool same_bits(double x, double y)
{
    return std::memcmp(&x, &y, sizeof x) == 0;
}

// |got - want| within rel * want + abs (both NaN for an empty block).
::testing::AssertionResult near(double got, double want, double rel, double abs)
{
    if (std::isnan(want) ? std::isnan(got) : std::fabs(got - want) <= rel * want + abs)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got << " against " << want << " (bound " << rel * want + abs << ")";
}

std::vector<const kiln_impl_t *> non_generic_entries()
{
    unsigned n = 0;
    const kiln_impl_t *r = kiln_registry(&n);
    std::vector<const kiln_impl_t *> v;
    for (unsigned k = 0; k < n; ++k)
        if (std::strcmp(r[k].flavor, "generic") != 0)
            v.push_back(&r[k]);
    return v;
}

class Flavor : public testing::TestWithParam<const kiln_impl_t *> {
protected:
    // twopass follows the bound pointers: bind the references, so that it
    // computes the reference in every flavor.
    void SetUp() override
    {
        kiln_bind_defaults();
        ASSERT_TRUE(kiln_force("magnitude_uc8", "exact@generic"));
        ASSERT_TRUE(kiln_force("mean_power_u16", "u64@generic"));
    }
    void TearDown() override { kiln_bind_defaults(); }
};

TEST_P(Flavor, AgainstTheGenericFlavorWithinItsAccuracy)
{
    const kiln_impl_t *e = GetParam();
    if (!kiln_runnable(e))
        GTEST_SKIP() << kiln_label(e) << " needs what this processor lacks";
    const kiln_impl_t *g = reference_of(e);
    ASSERT_NE(g, nullptr) << kiln_label(e);
    std::vector<unsigned> lengths;
    for (unsigned n = 0; n <= 17; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {1027u, 131071u});
    for (unsigned len : lengths) {
        const result want = run(g, len);
        const result got = run(e, len);
        const std::string what = kiln_label(e) + " against " + kiln_label(g) + ", len " + std::to_string(len);
        ASSERT_TRUE(got.guards) << what;
        ASSERT_EQ(got.counts, want.counts) << what;
        if (len == 131071 && (e->family == KILN_PREFILTER_SOFT_U16 || e->family == KILN_PREFILTER_2400_U16 ||
                              e->family == KILN_PREFILTER_AC_U16)) {
            // The block must exercise both answers.
            const size_t ones = static_cast<size_t>(std::count(want.counts.begin(), want.counts.end(), 1u));
            const size_t zeros = static_cast<size_t>(std::count(want.counts.begin(), want.counts.end(), 0u));
            ASSERT_GT(ones, 500u) << what;
            ASSERT_GT(zeros, 500u) << what;
            ASSERT_EQ(ones + zeros, want.counts.size()) << what;
        }
        if (e->accuracy == KILN_EXACT) {
            ASSERT_EQ(got.mags, want.mags) << what;
            ASSERT_TRUE(same_bits(got.a, want.a) && same_bits(got.b, want.b))
                << what << ": " << got.a << " " << want.a << ", " << got.b << " " << want.b;
            continue;
        }
        // Rounding: one unit of a magnitude; single-precision sums, relative
        // error below (len + 1) * 2^-24. The estimate: 0.4 % and one unit
        // of a magnitude, and means of unquantised magnitudes on top.
        const bool estimate = e->accuracy == KILN_ESTIMATE;
        const double sum_bound = (len + 1.0) * std::ldexp(1.0, -24);
        for (unsigned k = 0; k < len; ++k) {
            const double bound = estimate ? 0.004 * want.mags[k] + 1.0 : 1.0;
            ASSERT_LE(std::fabs(double(got.mags[k]) - double(want.mags[k])), bound) << what << ", sample " << k;
        }
        const double rel = estimate ? 0.004 + sum_bound : sum_bound;
        const double abs = estimate ? std::ldexp(1.0, -15) : 0.0;
        EXPECT_TRUE(near(got.a, want.a, rel, abs)) << what << ": level";
        EXPECT_TRUE(near(got.b, want.b, rel + (estimate ? 0.004 : 0.0), abs)) << what << ": power";
    }
}

std::string entry_name(const testing::TestParamInfo<const kiln_impl_t *> &info)
{
    return std::string(kiln_family_name(info.param->family)) + "_" + info.param->implementation + "_" +
           info.param->flavor + (info.param->aligned ? "_aligned" : "");
}

INSTANTIATE_TEST_SUITE_P(Registry, Flavor, testing::ValuesIn(non_generic_entries()), entry_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Flavor);

}  // namespace
