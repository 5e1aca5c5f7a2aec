// The table implementations of the generic flavor, linked against counting
// table getters: each call asks for its table exactly once, before the first
// sample, also when there are no samples, and reads its entries from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "kiln_entries.h"

namespace {

// Plain globals bumped by the getters below. The table tests clear the ones they check right
// before each kernel call, so an expected 1 means once per call and not once per test.
unsigned uc8_calls, uc8_square_calls, q11_11bit_calls, q11_12bit_calls;

// Distinctive contents, so that the outputs show which table was read.
std::vector<uint16_t> make_table(size_t n, uint16_t salt)
{
    std::vector<uint16_t> t(n);
    for (size_t k = 0; k < n; ++k)
        t[k] = static_cast<uint16_t>((k * 2654435761u) >> 7) ^ salt;
    return t;
}
// Must stay above uc8_square_table: globals of one source file are initialised in order of
// definition, and that table reads this one.
const std::vector<uint16_t> uc8_table = make_table(65536, 0x1111);
// The magnitude and square table, from the magnitudes above.
const std::vector<uint32_t> uc8_square_table = [] {
    // Each entry holds the magnitude in its low half and the top 16 bits of its square in the high
    // half. For w = 0 the magnitude is 0x1111, its square 0x01234321 and the entry 0x01231111. The
    // uint32_t operand keeps the product out of signed int, where large magnitudes would overflow.
    std::vector<uint32_t> t(65536);
    for (unsigned w = 0; w < 65536; ++w)
        t[w] = uc8_table[w] | ((uint32_t{uc8_table[w]} * uc8_table[w]) >> 16) << 16;
    return t;
}();
// 22 index bits, 11 for each component. The salt differs from the 12-bit table's, so reading the
// wrong table shows in the output.
const std::vector<uint16_t> table_11bit = make_table(size_t{1} << 22, 0x2222);
const std::vector<uint16_t> table_12bit = make_table(size_t{1} << 24, 0x3333);

}  // namespace

// The getters stand outside the unnamed namespace because they need external linkage for the
// kernels' calls to bind to them.
const uint16_t *get_uc8_mag_table(void)
{
    ++uc8_calls;
    return uc8_table.data();
}
const uint32_t *get_uc8_mag_square_table(void)
{
    ++uc8_square_calls;
    return uc8_square_table.data();
}
const uint16_t *get_sc16q11_mag_11bit_table(void)
{
    ++q11_11bit_calls;
    return table_11bit.data();
}
const uint16_t *get_sc16q11_mag_12bit_table(void)
{
    ++q11_12bit_calls;
    return table_12bit.data();
}

// The dispatch table: the generic twopass uses its two plain pointers.
kiln_table_t kiln = [] {
    // Members not set here stay zero. With the lookup kernel bound as the magnitude step, twopass
    // reaches the uc8 getter through it, which gives the one call expected of it.
    kiln_table_t t{};
    t.magnitude_uc8 = kiln_magnitude_uc8_lookup_generic;
    t.mean_power_u16 = kiln_mean_power_u16_u64_generic;
    return t;
}();

namespace {

class Getters : public testing::Test {
protected:
    // ComputingKernelsNeedNoTable relies on this, as it clears no counter itself.
    void SetUp() override { uc8_calls = q11_11bit_calls = q11_12bit_calls = 0; }
};

const uc8_t uc8_in[5] = {{1, 2}, {255, 0}, {127, 128}, {0, 0}, {9, 200}};
// Includes values beyond the tables' index ranges, so that clamping (11-bit) and wrapping (12-bit)
// are both exercised.
const sc16_t sc16_in[5] = {{1, 2}, {-2048, 5}, {3000, -3000}, {0, 0}, {-7, 2047}};

struct uc8_case {
    const char *name;
    void (*run)(const uc8_t *, uint16_t *, unsigned);
};
// The adapters give the power kernels the three-argument signature of uc8_case. The means are
// dropped; only the magnitudes and the getter count matter here.
void power_lookup(const uc8_t *in, uint16_t *out, unsigned len)
{
    double l, p;
    kiln_magnitude_power_uc8_lookup_generic(in, out, len, &l, &p);
}
void power_unroll(const uc8_t *in, uint16_t *out, unsigned len)
{
    double l, p;
    kiln_magnitude_power_uc8_lookup_unroll_4_generic(in, out, len, &l, &p);
}
void power_lookup_u32(const uc8_t *in, uint16_t *out, unsigned len)
{
    double l, p;
    kiln_magnitude_power_uc8_lookup_u32_generic(in, out, len, &l, &p);
}
void power_twopass(const uc8_t *in, uint16_t *out, unsigned len)
{
    double l, p;
    kiln_magnitude_power_uc8_twopass_generic(in, out, len, &l, &p);
}
const uc8_case uc8_cases[] = {
    {"magnitude_uc8 lookup", kiln_magnitude_uc8_lookup_generic},
    {"magnitude_uc8 lookup_unroll_4", kiln_magnitude_uc8_lookup_unroll_4_generic},
    {"magnitude_power_uc8 lookup", power_lookup},
    {"magnitude_power_uc8 lookup_unroll_4", power_unroll},
    {"magnitude_power_uc8 lookup_u32", power_lookup_u32},
    {"magnitude_power_uc8 twopass (lookup bound)", power_twopass},
};

TEST_F(Getters, Uc8TableKernelsAskOncePerCallAndReadTheTable)
{
    for (const uc8_case &c : uc8_cases) {
        // Length 0 shows that the getter is called outside the sample loop; 5 is not a multiple of
        // the four in the unrolled kernels' names.
        for (unsigned len : {0u, 1u, 5u}) {
            uc8_calls = 0;
            uint16_t out[5] = {0, 0, 0, 0, 0};
            c.run(uc8_in, out, len);
            EXPECT_EQ(uc8_calls, 1u) << c.name << " len " << len;
            for (unsigned k = 0; k < len; ++k) {
                uc8_u16_t w;
                // Going through the union yields the index in the host's own byte order.
                w.uc8 = uc8_in[k];
                EXPECT_EQ(out[k], uc8_table[w.u16]) << c.name << " sample " << k;
            }
        }
    }
}

TEST_F(Getters, WideUc8TableKernelAsksOncePerCallAndReadsMagnitudesAndSquares)
{
    for (unsigned len : {0u, 1u, 5u}) {
        // uc8_calls has to stay 0 below: the magnitudes come from the low halves of the wide
        // table.
        uc8_calls = uc8_square_calls = 0;
        uint16_t out[5] = {0, 0, 0, 0, 0};
        double level = -1, power = -1;
        kiln_magnitude_power_uc8_wide_lookup_u32_generic(uc8_in, out, len, &level, &power);
        EXPECT_EQ(uc8_square_calls, 1u) << "len " << len;
        EXPECT_EQ(uc8_calls, 0u) << "len " << len;
        // The means of no samples are NaN, which compares unequal even to itself.
        if (len == 0)
            continue;
        for (unsigned k = 0; k < len; ++k) {
            uc8_u16_t w;
            w.uc8 = uc8_in[k];
            EXPECT_EQ(out[k], uc8_table[w.u16]) << "sample " << k;
        }
        // The squares' high halves come from the table: u32's means.
        double want_level, want_power;
        kiln_mean_power_u16_u32_generic(out, len, &want_level, &want_power);
        EXPECT_EQ(level, want_level) << "len " << len;
        EXPECT_EQ(power, want_power) << "len " << len;
    }
}

TEST_F(Getters, Sc16q11TableKernelsAskOncePerCallAndReadTheTable)
{
    for (unsigned len : {0u, 1u, 5u}) {
        q11_11bit_calls = q11_12bit_calls = 0;
        uint16_t out11[5] = {}, out12[5] = {};
        kiln_magnitude_sc16q11_11bit_table_generic(sc16_in, out11, len);
        kiln_magnitude_sc16q11_12bit_table_generic(sc16_in, out12, len);
        EXPECT_EQ(q11_11bit_calls, 1u) << "len " << len;
        EXPECT_EQ(q11_12bit_calls, 1u) << "len " << len;
        for (unsigned k = 0; k < len; ++k) {
            const int i = sc16_in[k].I, q = sc16_in[k].Q;
            // Magnitudes are clamped to 11 bits, with Q in the high bits: (3000, -3000) becomes
            // (2047, 2047), index 4194303, the last entry.
            const unsigned ia = std::min(std::abs(i), 2047), qa = std::min(std::abs(q), 2047);
            EXPECT_EQ(out11[k], table_11bit[(qa << 11) | ia]) << k;
            const unsigned ib = static_cast<uint16_t>(i) & 0xFFF, qb = static_cast<uint16_t>(q) & 0xFFF;
            EXPECT_EQ(out12[k], table_12bit[(ib << 12) | qb]) << k;
        }
    }
}

TEST_F(Getters, ComputingKernelsNeedNoTable)
{
    uint16_t out[5];
    kiln_magnitude_uc8_exact_generic(uc8_in, out, 5);
    double level, power;
    kiln_magnitude_power_uc8_exact_u32_generic(uc8_in, out, 5, &level, &power);
    kiln_magnitude_sc16q11_exact_u32_generic(sc16_in, out, 5);
    kiln_magnitude_sc16q11_exact_float_generic(sc16_in, out, 5);
    kiln_magnitude_sc16_exact_u32_generic(sc16_in, out, 5);
    EXPECT_EQ(uc8_calls + q11_11bit_calls + q11_12bit_calls, 0u);
}

}  // namespace
