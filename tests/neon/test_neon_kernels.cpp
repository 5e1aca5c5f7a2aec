// The NEON flavor (armv7a_neon_vfpv4 under qemu-arm, aarch64_neon under
// qemu-aarch64 in CI):
// the NEON kernels against their scalar models and the flavor's edge cases,
// every aligned variant against its plain form, and the rebuilt portable
// implementations against the generic flavor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kiln_entries.h"
#include "neon_flavor.h"
#include "neon_cases.h"
#include "neon_model.h"
#include "prefilter_input.h"

namespace {

// Both bits must be set, hence the comparison with want: a test for nonzero would also accept a
// processor that has NEON but lacks VFPv4.
bool neon_runnable()
{
    const unsigned want = KILN_NEEDS_NEON | KILN_NEEDS_VFPV4;
    return (kiln_cpu_caps() & want) == want;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave the helper and the test body would run on. Tests that run NEON code must start with it.
#define SKIP_WITHOUT_NEON()                                                                                            \
    do {                                                                                                               \
        if (!neon_runnable())                                                                                          \
            GTEST_SKIP() << "this processor lacks NEON or VFPv4";                                                      \
    } while (0)

// Fills the output elements as well as the guards, so an element the kernel leaves unwritten shows
// up as this value in the comparison.
constexpr uint16_t GUARD = 0xA5C3;
// Eight uint16_t are 16 bytes, so one whole 128-bit store past the end of an output still lands in
// guards.
constexpr unsigned GUARDS = 8;

// A 16-byte aligned area of n elements of T (plus offset elements before
// it, to test the plain forms off the boundary), followed by guards.
template <typename T> struct area {
    // Owns the memory that base points into. Moving an area keeps the vector's heap block and so
    // keeps base valid; a copy would have a base pointing into the source's block.
    std::vector<unsigned char> store;
    T *base;
    unsigned offset, n;
    // The 32 extra bytes cover the rounding of the start address, which moves it by 15 bytes at
    // most.
    area(unsigned count, unsigned off, T fill) : store((count + off + GUARDS) * sizeof(T) + 32), offset(off), n(count)
    {
        uintptr_t p = reinterpret_cast<uintptr_t>(store.data());
        // Rounds up to the next multiple of 16: an address ending in 0x08 becomes 0x10 after
        // adding 15 and clearing the low four bits, and one already on a boundary stays.
        p = (p + 15) & ~uintptr_t{15};
        base = reinterpret_cast<T *>(p);
        for (unsigned k = 0; k < count + off + GUARDS; ++k)
            base[k] = fill;
    }
    // With offset 1 the data starts one element past the boundary: 2 bytes for uint16_t, 4 for
    // sc16_t.
    T *data() { return base + offset; }
    // Takes the value the area was filled with and looks on both sides of the data. With offset 0
    // there are no elements in front, so just the trailing guards are checked. The bytewise
    // comparison also serves struct types without operator==.
    bool guards_intact(T fill) const
    {
        for (unsigned k = 0; k < offset; ++k)
            if (std::memcmp(&base[k], &fill, sizeof(T)) != 0)
                return false;
        for (unsigned k = offset + n; k < offset + n + GUARDS; ++k)
            if (std::memcmp(&base[k], &fill, sizeof(T)) != 0)
                return false;
        return true;
    }
};

// The same length and seed give the same samples again, which lets run() rebuild identical inputs
// for two entries instead of passing them around.
std::vector<uc8_t> random_uc8(unsigned n, uint64_t seed)
{
    neon_lcg g(seed);
    std::vector<uc8_t> v(n);
    for (auto &s : v) {
        const uint32_t r = g.next();
        s = uc8_t{static_cast<uint8_t>(r), static_cast<uint8_t>(r >> 8)};
    }
    return v;
}
// Takes the shift itself, not a number of bits: 0 gives the full 16-bit range, 4 gives
// -2048..2047. The inner casts to int16_t come before the shift so that the sign is carried down.
std::vector<sc16_t> random_sc16(unsigned n, uint64_t seed, unsigned shift)
{
    neon_lcg g(seed);
    std::vector<sc16_t> v(n);
    for (auto &s : v) {
        const uint32_t r = g.next();
        s = sc16_t{static_cast<int16_t>(static_cast<int16_t>(r & 0xFFFF) >> shift),
                   static_cast<int16_t>(static_cast<int16_t>(r >> 16) >> shift)};
    }
    return v;
}
// Uses the low 16 bits of a draw, where u16_random of the fixed sets uses bits 8 to 23; the same
// seed gives different samples in the two.
std::vector<uint16_t> random_u16(unsigned n, uint64_t seed)
{
    neon_lcg g(seed);
    std::vector<uint16_t> v(n);
    for (auto &s : v)
        s = static_cast<uint16_t>(g.next());
    return v;
}

// Copies v into an area at the given offset (0: aligned).
template <typename T> area<T> placed(const std::vector<T> &v, unsigned offset)
{
    area<T> a(static_cast<unsigned>(v.size()), offset, T{});
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes;
    // lengths() does include 0.
    if (!v.empty())
        std::memcpy(a.data(), v.data(), v.size() * sizeof(T));
    // Returned in place or by a move, so base still points into the area's own store.
    return a;
}

// 0 to 17 takes in every remainder of groups of 4, 8 and 16, with and without whole groups before
// it. 1027 is 128 * 8 + 3 and 131071 is 16383 * 8 + 7, so the long runs end in a remainder too.
std::vector<unsigned> lengths()
{
    std::vector<unsigned> l;
    for (unsigned n = 0; n <= 17; ++n)
        l.push_back(n);
    l.push_back(1027);
    l.push_back(131071);
    return l;
}

// Compares bits, since == is false for two NaNs and the mean over no samples is NaN. It is also
// stricter than ==: 0.0 and -0.0 differ here.
bool same_double(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// --------------------------------------------------------------------------
// The NEON kernels: plain and aligned, against the models

struct mag_entry {
    const char *name;
    // The plain, aligned and model functions have one signature, so a single loop can serve both
    // sc16 families.
    void (*plain)(const sc16_t *, uint16_t *, unsigned);
    void (*aligned)(const sc16_t *, uint16_t *, unsigned);
    void (*model)(const sc16_t *, uint16_t *, unsigned);
    unsigned shift;  // of the random components: 0 full range, 4 for Q11
};
// The last row repeats the Q11 kernel with shift 0: its components leave the 12-bit range, and
// kernel and model must agree there as well.
const mag_entry sc16_entries[] = {
    {"magnitude_sc16", NEON_FN(kiln_magnitude_sc16_neon_vrsqrte), NEON_FN(kiln_magnitude_sc16_aligned_neon_vrsqrte),
     neon_model_magnitude_sc16, 0},
    {"magnitude_sc16q11", NEON_FN(kiln_magnitude_sc16q11_neon_vrsqrte),
     NEON_FN(kiln_magnitude_sc16q11_aligned_neon_vrsqrte), neon_model_magnitude_sc16q11, 4},
    {"magnitude_sc16q11 beyond 12 bits", NEON_FN(kiln_magnitude_sc16q11_neon_vrsqrte),
     NEON_FN(kiln_magnitude_sc16q11_aligned_neon_vrsqrte), neon_model_magnitude_sc16q11, 0},
};

// The offset picks the form: 1 runs the plain kernel off the boundary, 0 the aligned kernel on it.
// The plain kernels on aligned buffers are run by EveryAlignedVariantEqualsItsPlainForm.
TEST(NeonKernels, Sc16FamiliesEqualTheModelPlainOffsetAndAligned)
{
    SKIP_WITHOUT_NEON();
    for (const mag_entry &e : sc16_entries) {
        for (unsigned len : lengths()) {
            const std::vector<sc16_t> in = random_sc16(len, len + 100, e.shift);
            std::vector<uint16_t> want(len);
            e.model(in.data(), want.data(), len);
            for (unsigned offset : {1u, 0u}) {
                // Input and output move together, so at offset 1 both addresses are off the
                // 16-byte boundary, by 4 and 2 bytes.
                area<sc16_t> src = placed(in, offset);
                area<uint16_t> out(len, offset, GUARD);
                (offset ? e.plain : e.aligned)(src.data(), out.data(), len);
                // Checked before the values, so that a write outside the output is reported as
                // such.
                ASSERT_TRUE(out.guards_intact(GUARD)) << e.name << " len " << len << " offset " << offset;
                // For length 0 the comparison is left out, because want.data() may then be null;
                // the guards alone show that nothing was written.
                ASSERT_EQ(0, len ? std::memcmp(out.data(), want.data(), len * 2) : 0)
                    << e.name << " len " << len << " offset " << offset;
            }
        }
    }
}

TEST(NeonKernels, Uc8AndPowerEqualTheModelPlainOffsetAndAligned)
{
    SKIP_WITHOUT_NEON();
    for (unsigned len : lengths()) {
        const std::vector<uc8_t> in = random_uc8(len, len + 200);
        std::vector<uint16_t> want(len), want_p(len);
        double want_level, want_power;
        neon_model_magnitude_uc8(in.data(), want.data(), len);
        // The model's level and power are compared bit for bit below, so the kernel must add up
        // and round in the way the model does, not merely come close.
        neon_model_magnitude_power_uc8(in.data(), want_p.data(), len, &want_level, &want_power);
        for (unsigned offset : {1u, 0u}) {
            area<uc8_t> src = placed(in, offset);
            area<uint16_t> out(len, offset, GUARD), out_p(len, offset, GUARD);
            // A mean of magnitudes or of their squares is not negative, so -1 left in place
            // reveals a kernel that did not store its results.
            double level = -1, power = -1;
            if (offset) {
                NEON_FN(kiln_magnitude_uc8_neon_vrsqrte)(src.data(), out.data(), len);
                NEON_FN(kiln_magnitude_power_uc8_neon_vrsqrte)(src.data(), out_p.data(), len, &level, &power);
            } else {
                NEON_FN(kiln_magnitude_uc8_aligned_neon_vrsqrte)(src.data(), out.data(), len);
                NEON_FN(kiln_magnitude_power_uc8_aligned_neon_vrsqrte)(src.data(), out_p.data(), len, &level, &power);
            }
            ASSERT_TRUE(out.guards_intact(GUARD) && out_p.guards_intact(GUARD)) << "len " << len;
            ASSERT_EQ(0, len ? std::memcmp(out.data(), want.data(), len * 2) : 0) << "len " << len;
            // The power kernel's magnitudes are magnitude_uc8's.
            ASSERT_EQ(0, len ? std::memcmp(out_p.data(), out.data(), len * 2) : 0) << "len " << len;
            EXPECT_TRUE(same_double(level, want_level)) << "len " << len << ": " << level << " " << want_level;
            EXPECT_TRUE(same_double(power, want_power)) << "len " << len << ": " << power << " " << want_power;
        }
    }
}

// The means are checked against the scalar model, the counts against the generic kernel. Offsets
// choose between plain and aligned forms as in the tests above.
TEST(NeonKernels, MeanPowerAndCountEqualTheModelPlainOffsetAndAligned)
{
    SKIP_WITHOUT_NEON();
    for (unsigned len : lengths()) {
        const std::vector<uint16_t> in = random_u16(len, len + 300);
        double want_mag, want_sq;
        neon_model_mean_power_u16(in.data(), len, &want_mag, &want_sq);
        for (unsigned offset : {1u, 0u}) {
            area<uint16_t> src = placed(in, offset);
            double mag = -1, sq = -1;
            (offset ? NEON_FN(kiln_mean_power_u16_neon_float)
                    : NEON_FN(kiln_mean_power_u16_aligned_neon_float))(src.data(), len, &mag, &sq);
            EXPECT_TRUE(same_double(mag, want_mag)) << "len " << len << " offset " << offset;
            EXPECT_TRUE(same_double(sq, want_sq)) << "len " << len << " offset " << offset;
            // 0 and 65535 are the ends of the sample range, where a wrong kind of comparison or a
            // signed one would show; 40000 has the top bit set, so it would be negative as a
            // signed 16-bit number.
            for (uint16_t t : {uint16_t{0}, uint16_t{1}, uint16_t{40000}, uint16_t{65535}}) {
                // got starts at a value other than want's, so a kernel that stores nothing is not
                // mistaken for one that counted 0.
                unsigned want = 0, got = 12345;
                kiln_count_above_u16_generic_generic(in.data(), len, t, &want);
                (offset ? NEON_FN(kiln_count_above_u16_neon)
                        : NEON_FN(kiln_count_above_u16_aligned_neon))(src.data(), len, t, &got);
                EXPECT_EQ(got, want) << "len " << len << " threshold " << t << " offset " << offset;
            }
        }
    }
}

// --------------------------------------------------------------------------
// The flavor's listed edge cases

TEST(NeonKernels, OutputDoesNotDependOnGroupOrRemainder)
{
    // Runs each prefix of the same 17 samples and compares every output with a call on that sample
    // alone. As len grows, a sample moves from the remainder into a whole group: with groups of
    // eight, sample 5 is in the remainder at length 6 and in a group from length 8 on. Its
    // magnitude must not change.
    SKIP_WITHOUT_NEON();
    const std::vector<uc8_t> in8 = random_uc8(17, 5);
    const std::vector<sc16_t> in16 = random_sc16(17, 6, 0);
    for (unsigned len = 1; len <= 17; ++len) {
        std::vector<uint16_t> a(len), b(len), c(len), d(len);
        double l, p;
        NEON_FN(kiln_magnitude_uc8_neon_vrsqrte)(in8.data(), a.data(), len);
        NEON_FN(kiln_magnitude_power_uc8_neon_vrsqrte)(in8.data(), b.data(), len, &l, &p);
        NEON_FN(kiln_magnitude_sc16_neon_vrsqrte)(in16.data(), c.data(), len);
        NEON_FN(kiln_magnitude_sc16q11_neon_vrsqrte)(in16.data(), d.data(), len);
        for (unsigned k = 0; k < len; ++k) {
            uint16_t one = 0;
            // The single-sample call starts at any element, often off the 16-byte boundary, which
            // is why the plain forms are used here.
            NEON_FN(kiln_magnitude_uc8_neon_vrsqrte)(&in8[k], &one, 1);
            EXPECT_EQ(a[k], one) << "uc8 len " << len << " k " << k;
            // l and p are overwritten and not compared: a mean depends on the whole input, so only
            // the magnitudes can be independent of the length.
            NEON_FN(kiln_magnitude_power_uc8_neon_vrsqrte)(&in8[k], &one, 1, &l, &p);
            EXPECT_EQ(b[k], one) << "power len " << len << " k " << k;
            NEON_FN(kiln_magnitude_sc16_neon_vrsqrte)(&in16[k], &one, 1);
            EXPECT_EQ(c[k], one) << "sc16 len " << len << " k " << k;
            NEON_FN(kiln_magnitude_sc16q11_neon_vrsqrte)(&in16[k], &one, 1);
            EXPECT_EQ(d[k], one) << "sc16q11 len " << len << " k " << k;
        }
    }
}

TEST(NeonKernels, ListedValues)
{
    SKIP_WITHOUT_NEON();
    // Zero is the hard input for a reciprocal square root estimate: the estimate of 0 is infinity,
    // and 0 times infinity is NaN. The result must still be 0.
    const sc16_t zero[5] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};  // a group and a remainder
    uint16_t out[5];
    NEON_FN(kiln_magnitude_sc16_neon_vrsqrte)(zero, out, 5);
    for (uint16_t m : out)
        EXPECT_EQ(m, 0);
    NEON_FN(kiln_magnitude_sc16q11_neon_vrsqrte)(zero, out, 5);
    for (uint16_t m : out)
        EXPECT_EQ(m, 0);

    // Both values are corners of the I/Q square, about 1.41 times full scale from its centre, so
    // the output must stop at 65535 and not wrap. Nine samples make a group of eight and one more.
    const uc8_t corners[9] = {{0, 0}, {255, 255}, {0, 0}, {255, 255}, {0, 0}, {255, 255}, {0, 0}, {255, 255}, {0, 0}};
    uint16_t mags[9];
    NEON_FN(kiln_magnitude_uc8_neon_vrsqrte)(corners, mags, 9);
    for (uint16_t m : mags)
        EXPECT_EQ(m, 65535);

    const uint16_t full[8] = {65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535};
    double level = 0, power = 0;
    NEON_FN(kiln_mean_power_u16_neon_float)(full, 8, &level, &power);
    // This is 65535 / 65536, so the level is scaled by 65536 and full scale stays just below 1.
    // The value needs 16 significant bits and is exact even in a float, which permits EXPECT_EQ.
    EXPECT_EQ(level, 0.9999847412109375);
    // Length 0 must overwrite both results with NaN; the values of the call before must not
    // remain.
    NEON_FN(kiln_mean_power_u16_aligned_neon_float)(full, 0, &level, &power);
    EXPECT_TRUE(std::isnan(level) && std::isnan(power));
}

// Covers the whole input space of a uc8 sample, so the bound holds for each possible pair and not
// just for a random choice.
TEST(NeonKernels, Uc8WithinEstimateErrorOfExactAndPowerMatchesOnEveryPair)
{
    SKIP_WITHOUT_NEON();
    std::vector<uc8_t> in(65536);
    // The index is the pair itself, first component in the low byte: word 0x0102 is {2, 1}. A
    // failing word in the message can be read back this way.
    for (unsigned w = 0; w < 65536; ++w)
        in[w] = uc8_t{static_cast<uint8_t>(w & 0xFF), static_cast<uint8_t>(w >> 8)};
    std::vector<uint16_t> exact(65536), neon(65536), power(65536);
    // The reference is the exact generic kernel, not the model: the model shares the estimate's
    // error, so comparing with it would say nothing about accuracy.
    kiln_magnitude_uc8_exact_generic(in.data(), exact.data(), 65536);
    NEON_FN(kiln_magnitude_uc8_neon_vrsqrte)(in.data(), neon.data(), 65536);
    double l, p;
    NEON_FN(kiln_magnitude_power_uc8_neon_vrsqrte)(in.data(), power.data(), 65536, &l, &p);
    for (unsigned w = 0; w < 65536; ++w) {
        // 0.4 % estimate error and one unit of truncation.
        ASSERT_LE(std::fabs(double(neon[w]) - double(exact[w])), 0.004 * exact[w] + 1.0) << "word " << w;
        ASSERT_EQ(power[w], neon[w]) << "word " << w;
    }
}

// --------------------------------------------------------------------------
// Every aligned variant against its plain form, and the rebuilt portable
// implementations against the generic flavor

struct flavor_pair {
    // The flavor is left out because the tests look up the same pair twice, once as generic and
    // once as the NEON flavor.
    kiln_family_t family;
    const char *implementation;
};

// Checks that the entry found is the one asked for; an entry of another flavor could make a test
// compare a kernel with itself and pass. EXPECT does not stop the test, so the caller must assert
// that the pointer is not null before using it.
const kiln_impl_t *entry(kiln_family_t f, const char *impl, const char *flavor, bool aligned)
{
    const kiln_impl_t *e = kiln_find(f, impl, flavor, aligned);
    EXPECT_NE(e, nullptr) << kiln_family_name(f) << " " << impl << "@" << flavor << (aligned ? " aligned" : "");
    if (e) {
        EXPECT_STREQ(e->flavor, flavor);
        EXPECT_EQ(e->aligned, aligned);
    }
    return e;
}

// Runs one entry on fixed inputs placed at the offset (0: aligned), into
// outputs that are compared as bytes.
struct run_result {
    // For families that write no magnitudes this holds the GUARD fill, which is equal on both
    // sides of a comparison.
    std::vector<uint16_t> mags;
    // The two means, in the order the entry stores them; both stay 0 for families that give none.
    double a = 0, b = 0;
    // Holds whatever integers a family gives: counts, prefilter flags widened from bytes, or the
    // two halves of a sum.
    std::vector<unsigned> counts;
    bool guards = true;
};

// The inputs depend on the family and the length, not on the entry or the offset, so two entries
// of one family see the same samples and their results can be compared directly. An aligned entry
// must be run with offset 0.
run_result run(const kiln_impl_t *e, unsigned len, unsigned offset)
{
    run_result r;
    area<uint16_t> out(len, offset, GUARD);
    switch (e->family) {
    case KILN_MAGNITUDE_UC8: {
        area<uc8_t> in = placed(random_uc8(len, 11), offset);
        e->fn.magnitude_uc8(in.data(), out.data(), len);
        break;
    }
    case KILN_MAGNITUDE_POWER_UC8: {
        area<uc8_t> in = placed(random_uc8(len, 12), offset);
        e->fn.magnitude_power_uc8(in.data(), out.data(), len, &r.a, &r.b);
        break;
    }
    case KILN_MAGNITUDE_SC16: {
        area<sc16_t> in = placed(random_sc16(len, 13, 0), offset);
        e->fn.magnitude_sc16(in.data(), out.data(), len);
        break;
    }
    case KILN_MAGNITUDE_SC16Q11: {
        area<sc16_t> in = placed(random_sc16(len, 14, 4), offset);
        e->fn.magnitude_sc16q11(in.data(), out.data(), len);
        break;
    }
    case KILN_MEAN_POWER_U16: {
        area<uint16_t> in = placed(random_u16(len, 15), offset);
        e->fn.mean_power_u16(in.data(), len, &r.a, &r.b);
        break;
    }
    case KILN_COUNT_ABOVE_U16: {
        area<uint16_t> in = placed(random_u16(len, 16), offset);
        // The results are kept in threshold order, so one comparison of the vectors covers all
        // three calls.
        for (uint16_t t : {uint16_t{0}, uint16_t{9999}, uint16_t{65535}}) {
            unsigned c = 0;
            e->fn.count_above_u16(in.data(), len, t, &c);
            r.counts.push_back(c);
        }
        break;
    }
    case KILN_PREFILTER_SOFT_U16:
    case KILN_PREFILTER_2400_U16: {
        // The 18 extra samples are input for the last positions: flags are asked for len
        // positions, but the input has to reach beyond them.
        area<uint16_t> in = placed(prefilter_test_input(len + 18, 17), offset);
        std::vector<uint8_t> flags(len);
        (e->family == KILN_PREFILTER_SOFT_U16 ? e->fn.prefilter_soft_u16 : e->fn.prefilter_2400_u16)(in.data(), len,
                                                                                                     flags.data());
        r.counts.assign(flags.begin(), flags.end());
        break;
    }
    case KILN_PREFILTER_AC_U16: {
        area<uint16_t> in = placed(prefilter_test_input(len + 59, 19), offset);
        std::vector<uint8_t> flags(len);
        // Appends the flags of one threshold after the other, 3 * len values in all. The last
        // threshold lies above the 16-bit sample range.
        for (unsigned threshold : {0u, 3001u, 131071u}) {
            e->fn.prefilter_ac_u16(in.data(), len, threshold, 2000, flags.data());
            r.counts.insert(r.counts.end(), flags.begin(), flags.end());
        }
        break;
    }
    case KILN_SUM_SQUARES_U16: {
        area<uint16_t> in = placed(random_u16(len, 18), offset);
        uint64_t sum = 0;
        e->fn.sum_squares_u16(in.data(), len, &sum);
        // Both halves are kept because the sum outgrows 32 bits: two samples of 65535 already give
        // more than 2^32.
        r.counts = {static_cast<unsigned>(sum), static_cast<unsigned>(sum >> 32)};
        break;
    }
    // Not a kernel family but the end marker of the enumeration; such an entry would run nothing.
    case KILN_FAMILY_COUNT:
        break;
    }
    r.guards = out.guards_intact(GUARD);
    // Copies the data without the guards, since out and its memory end with this function.
    r.mags.assign(out.data(), out.data() + len);
    return r;
}

// The pointers refer to the registry's own array. Entries are not filtered by what the processor
// can run, so a caller must skip without NEON before calling them.
std::vector<const kiln_impl_t *> plain_neon_flavor_entries()
{
    unsigned n = 0;
    const kiln_impl_t *r = kiln_registry(&n);
    std::vector<const kiln_impl_t *> v;
    for (unsigned k = 0; k < n; ++k)
        if (!r[k].aligned && std::strcmp(r[k].flavor, NEON_FLAVOR) == 0)
            v.push_back(&r[k]);
    return v;
}

// Needs no skip, because it reads the registry and calls no kernel. An implementation added to the
// flavor or taken away changes both counts at the end, as plain and aligned forms come in pairs.
TEST(NeonFlavor, RegistryHoldsThirtyTwoPlainAndThirtyTwoAlignedEntries)
{
    unsigned n = 0, plain = 0, aligned = 0;
    const kiln_impl_t *r = kiln_registry(&n);
    for (unsigned k = 0; k < n; ++k) {
        if (std::strcmp(r[k].flavor, NEON_FLAVOR) != 0)
            continue;
        // Compared for equality, so an entry that asks for less, or for more, than NEON and VFPv4
        // fails.
        EXPECT_EQ(r[k].needs, unsigned{KILN_NEEDS_NEON | KILN_NEEDS_VFPV4}) << r[k].implementation;
        (r[k].aligned ? aligned : plain) += 1;
        // Every entry has its twin.
        EXPECT_NE(kiln_find(r[k].family, r[k].implementation, r[k].flavor, !r[k].aligned), nullptr)
            << r[k].implementation;
    }
    EXPECT_EQ(plain, 32u);
    EXPECT_EQ(aligned, 32u);
}

TEST(NeonFlavor, EveryAlignedVariantEqualsItsPlainForm)
{
    SKIP_WITHOUT_NEON();
    // twopass follows the bound pointers; bind the plain and aligned forms of
    // one implementation pair so that both calls compute the same thing.
    ASSERT_TRUE(kiln_force("magnitude_uc8", "neon_vrsqrte"));
    ASSERT_TRUE(kiln_force("mean_power_u16", "neon_float"));
    for (const kiln_impl_t *p : plain_neon_flavor_entries()) {
        const kiln_impl_t *a = entry(p->family, p->implementation, p->flavor, true);
        ASSERT_NE(a, nullptr);
        for (unsigned len : lengths()) {
            // Both forms get offset 0: the aligned one requires it, and the plain one must give
            // the same on the same placement.
            const run_result rp = run(p, len, 0);
            const run_result ra = run(a, len, 0);
            EXPECT_TRUE(rp.guards && ra.guards) << p->implementation << " len " << len;
            // Vectors, doubles and counts are all compared for all families; the fields a family
            // does not use hold equal fill values or are empty.
            EXPECT_EQ(rp.mags, ra.mags) << kiln_family_name(p->family) << " " << p->implementation << " len " << len;
            EXPECT_TRUE(same_double(rp.a, ra.a) && same_double(rp.b, ra.b)) << p->implementation << " len " << len;
            EXPECT_EQ(rp.counts, ra.counts) << p->implementation << " len " << len;
        }
    }
    // The forced bindings are global to the process; later tests expect the defaults.
    kiln_bind_defaults();
}

// The integer implementations give exactly what the generic flavor gives.
const flavor_pair integer_impls[] = {
    {KILN_MAGNITUDE_UC8, "lookup"},
    {KILN_MAGNITUDE_UC8, "lookup_unroll_4"},
    {KILN_MAGNITUDE_POWER_UC8, "lookup"},
    {KILN_MAGNITUDE_POWER_UC8, "lookup_unroll_4"},
    {KILN_MAGNITUDE_POWER_UC8, "lookup_u32"},
    {KILN_MAGNITUDE_POWER_UC8, "wide_lookup_u32"},
    {KILN_MAGNITUDE_SC16Q11, "11bit_table"},
    {KILN_MAGNITUDE_SC16Q11, "12bit_table"},
    {KILN_MEAN_POWER_U16, "u32"},
    {KILN_MEAN_POWER_U16, "u64"},
    {KILN_COUNT_ABOVE_U16, "generic"},
    {KILN_PREFILTER_SOFT_U16, "generic"},
    {KILN_PREFILTER_2400_U16, "generic"},
    {KILN_SUM_SQUARES_U16, "generic"},
    {KILN_PREFILTER_AC_U16, "generic"},
};

// Runs both flavors at offset 1, so the rebuilt plain forms are also shown to accept input and
// output off the 16-byte boundary.
TEST(NeonFlavor, IntegerPortableImplementationsAreBitIdenticalToGeneric)
{
    SKIP_WITHOUT_NEON();
    for (const flavor_pair &f : integer_impls) {
        const kiln_impl_t *g = entry(f.family, f.implementation, "generic", false);
        const kiln_impl_t *v = entry(f.family, f.implementation, NEON_FLAVOR, false);
        // entry() has reported what is wrong by now; this stops the test before run() would follow
        // a null pointer.
        ASSERT_TRUE(g && v);
        for (unsigned len : lengths()) {
            const run_result rg = run(g, len, 1);
            const run_result rv = run(v, len, 1);
            EXPECT_TRUE(rv.guards) << f.implementation << " len " << len;
            EXPECT_EQ(rg.mags, rv.mags) << kiln_family_name(f.family) << " " << f.implementation << " len " << len;
            EXPECT_TRUE(same_double(rg.a, rv.a) && same_double(rg.b, rv.b)) << f.implementation << " len " << len;
            EXPECT_EQ(rg.counts, rv.counts) << f.implementation << " len " << len;
        }
    }
}

// The floating-point ones differ from the generic flavor only by rounding
// (fused multiply-adds, lane sums, the limit tested on the square).
TEST(NeonFlavor, FloatingPortableImplementationsDifferFromGenericOnlyByRounding)
{
    SKIP_WITHOUT_NEON();
    const flavor_pair float_impls[] = {
        {KILN_MAGNITUDE_UC8, "exact"},           {KILN_MAGNITUDE_SC16, "exact_u32"},
        {KILN_MAGNITUDE_SC16, "exact_float"},    {KILN_MAGNITUDE_SC16Q11, "exact_u32"},
        {KILN_MAGNITUDE_SC16Q11, "exact_float"}, {KILN_MEAN_POWER_U16, "float"},
    };
    for (const flavor_pair &f : float_impls) {
        const kiln_impl_t *g = entry(f.family, f.implementation, "generic", false);
        const kiln_impl_t *v = entry(f.family, f.implementation, NEON_FLAVOR, false);
        ASSERT_TRUE(g && v);
        for (unsigned len : lengths()) {
            const run_result rg = run(g, len, 1);
            const run_result rv = run(v, len, 1);
            EXPECT_TRUE(rv.guards);
            // One unit is what a different rounding of the last step can change. For the mean
            // family the loop compares equal fill values and decides nothing; its check follows
            // below.
            for (unsigned k = 0; k < len; ++k)
                ASSERT_LE(std::abs(int(rg.mags[k]) - int(rv.mags[k])), 1)
                    << kiln_family_name(f.family) << " " << f.implementation << " k " << k;
            // Length 0 is left out because a NaN mean fails any <= comparison.
            if (f.family == KILN_MEAN_POWER_U16 && len > 0) {
                // The usual bound for a sum of len floats, a relative error of 2^-24 for each
                // rounding. It is about 1.1e-6 at length 17 and 2^-7, or 0.8 %, at length 131071.
                const double bound = (len + 1.0) * std::ldexp(1.0, -24);
                EXPECT_LE(std::fabs(rg.a - rv.a), bound * rg.a) << "len " << len;
                EXPECT_LE(std::fabs(rg.b - rv.b), bound * rg.b) << "len " << len;
            }
        }
    }
    // Q11 in range: squares of multiples of 32 are exact, so a fused sum
    // rounds as the plain one does.
    const kiln_impl_t *g = entry(KILN_MAGNITUDE_SC16Q11, "exact_float", "generic", false);
    const kiln_impl_t *v = entry(KILN_MAGNITUDE_SC16Q11, "exact_float", NEON_FLAVOR, false);
    ASSERT_TRUE(g && v);
    // Stricter than the loop above: here the two flavors must agree exactly, not within one unit.
    EXPECT_EQ(run(g, 131071, 1).mags, run(v, 131071, 1).mags);
}

// twopass: the plain form calls the plain pointers, the aligned form the
// aligned ones.
unsigned plain_mag_calls, aligned_mag_calls, plain_mean_calls, aligned_mean_calls;
// The spies count their calls and leave the output alone; the test looks at who was called, not at
// magnitudes.
void spy_mag_plain(const uc8_t *, uint16_t *, unsigned)
{
    ++plain_mag_calls;
}
void spy_mag_aligned(const uc8_t *, uint16_t *, unsigned)
{
    ++aligned_mag_calls;
}
// Stores 1 where the aligned spy stores 2, so the level that comes back also tells whose result
// twopass passed on.
void spy_mean_plain(const uint16_t *, unsigned, double *m, double *p)
{
    ++plain_mean_calls;
    *m = *p = 1;
}
void spy_mean_aligned(const uint16_t *, unsigned, double *m, double *p)
{
    ++aligned_mean_calls;
    *m = *p = 2;
}

TEST(NeonFlavor, TwopassFormsCallTheirOwnPointers)
{
    SKIP_WITHOUT_NEON();
    // Set directly and not through kiln_bind, since the spies are not registry entries.
    kiln.magnitude_uc8 = spy_mag_plain;
    kiln.magnitude_uc8_aligned = spy_mag_aligned;
    kiln.mean_power_u16 = spy_mean_plain;
    kiln.mean_power_u16_aligned = spy_mean_aligned;
    plain_mag_calls = aligned_mag_calls = plain_mean_calls = aligned_mean_calls = 0;
    // The aligned form is called with these arrays, so both need a 16-byte boundary.
    alignas(16) uc8_t in[16] = {};
    alignas(16) uint16_t out[16] = {};
    double level = 0, power = 0;
    NEON_FN(kiln_magnitude_power_uc8_aligned_twopass)(in, out, 16, &level, &power);
    EXPECT_EQ(aligned_mag_calls, 1u);
    EXPECT_EQ(aligned_mean_calls, 1u);
    EXPECT_EQ(plain_mag_calls + plain_mean_calls, 0u);
    EXPECT_EQ(level, 2.0);
    // The counters are not reset in between: the plain ones were just shown to be 0, so 1 after
    // this call means exactly one call each.
    NEON_FN(kiln_magnitude_power_uc8_twopass)(in, out, 16, &level, &power);
    EXPECT_EQ(plain_mag_calls, 1u);
    EXPECT_EQ(plain_mean_calls, 1u);
    EXPECT_EQ(level, 1.0);
    // Without this the spies would stay bound and later tests would get no magnitudes.
    kiln_bind_defaults();
}

// --------------------------------------------------------------------------
// The fixed sets: the NEON kernels and the models give the committed digests

TEST(NeonKernels, DigestsOfTheFixedSetsEqualTheModelsAndTheCommittedOnes)
{
    SKIP_WITHOUT_NEON();
    // The plain forms, in the field order of neon_kernel_set, as in neon_golden.cpp; the golden
    // file is only comparable if both use the same kernels.
    const neon_kernel_set neon = {
        NEON_FN(kiln_magnitude_uc8_neon_vrsqrte),  NEON_FN(kiln_magnitude_power_uc8_neon_vrsqrte),
        NEON_FN(kiln_magnitude_sc16_neon_vrsqrte), NEON_FN(kiln_magnitude_sc16q11_neon_vrsqrte),
        NEON_FN(kiln_mean_power_u16_neon_float),   NEON_FN(kiln_count_above_u16_neon)};
    const std::vector<neon_digest> got = neon_fixed_digests(neon);
    const std::vector<neon_digest> model = neon_fixed_digests(neon_model_set());
    std::vector<neon_digest> golden;
    std::string error;
    // Asserted, as nothing can be compared without the file; error carries the reason, such as the
    // number of a malformed line.
    ASSERT_TRUE(neon_read_golden(NEON_GOLDEN_FILE, &golden, &error)) << error;
    ASSERT_EQ(got.size(), model.size());
    // The sizes must agree before the loop, which indexes all three lists with one k.
    ASSERT_EQ(got.size(), golden.size());
    for (size_t k = 0; k < got.size(); ++k) {
        // A name that differs means that the file's order or sets no longer match
        // neon_fixed_digests; the values on that line then belong to different inputs.
        EXPECT_EQ(got[k].name, golden[k].name);
        // The two comparisons tell causes apart. If just the model differs, the kernels still give
        // the recorded digests; if just the golden value differs, kernels and models agree with
        // each other but not with the file.
        EXPECT_EQ(got[k].value, model[k].value) << got[k].name;
        EXPECT_EQ(got[k].value, golden[k].value) << got[k].name;
    }
}

}  // namespace
