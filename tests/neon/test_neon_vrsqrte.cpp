// The VRSQRTE emulation against the real instruction (run on an ARMv7-A
// with NEON, or qemu-arm): every exponent, every pattern of the mantissa
// bits the estimate reads, unread low bits at their extremes and in between,
// both signs, and the special values.
#include <gtest/gtest.h>

#include <arm_neon.h>

#include <cstring>
#include <vector>

#include "kiln.h"
#include "neon_cases.h"
#include "vrsqrte_emulation.h"

namespace {

// The instruction on four operands at once.
void hardware(const uint32_t *in, uint32_t *out)
{
    vst1q_u32(out, vreinterpretq_u32_f32(vrsqrteq_f32(vreinterpretq_f32_u32(vld1q_u32(in)))));
}

void compare_all(const std::vector<uint32_t> &operands)
{
    ASSERT_EQ(operands.size() % 4, 0u);
    unsigned mismatches = 0;
    for (size_t k = 0; k < operands.size(); k += 4) {
        uint32_t got[4];
        hardware(&operands[k], got);
        for (unsigned j = 0; j < 4; ++j) {
            const uint32_t want = vrsqrte_emulate_bits(operands[k + j]);
            if (got[j] != want && ++mismatches <= 10)
                ADD_FAILURE() << std::hex << "operand 0x" << operands[k + j] << ": instruction 0x" << got[j]
                              << ", emulation 0x" << want;
        }
    }
    EXPECT_EQ(mismatches, 0u);
}

bool has_neon()
{
    return (kiln_cpu_caps() & KILN_NEEDS_NEON) != 0;
}

TEST(VrsqrteHardware, EveryExponentAndEveryMantissaBitTheEstimateReads)
{
    if (!has_neon())
        GTEST_SKIP() << "this processor has no NEON";
    neon_lcg rng(42);
    std::vector<uint32_t> ops;
    ops.reserve(256 * 256 * 2 * 4);
    for (uint32_t sign = 0; sign < 2; ++sign)
        for (uint32_t exponent = 0; exponent < 256; ++exponent)
            for (uint32_t top = 0; top < 256; ++top)
                for (uint32_t low : {0u, 1u, 0x7FFFu, rng.next() & 0x7FFFu})
                    ops.push_back((sign << 31) | (exponent << 23) | (top << 15) | low);
    compare_all(ops);
}

TEST(VrsqrteHardware, SpecialValues)
{
    if (!has_neon())
        GTEST_SKIP() << "this processor has no NEON";
    const std::vector<uint32_t> ops = {
        0x00000000u, 0x80000000u, 0x00000001u, 0x007FFFFFu,                            // zeros, denormals
        0x80000001u, 0x807FFFFFu, 0x00400000u, 0x80400000u, 0x7F800000u, 0xFF800000u,  // infinities
        0x7FC00000u, 0x7FC00001u, 0xFFC00000u, 0x7FFFFFFFu,                            // quiet NaNs
        0x7F800001u, 0x7FBFFFFFu, 0xFF800001u, 0xFFBFFFFFu,                            // signalling NaNs
        0x00800000u, 0x7F7FFFFFu, 0x3F800000u, 0xBF800000u,                            // normal limits, +-1
        0x3E800000u, 0x4B000000u,                                                      // 0.25, 2^23
    };
    compare_all(ops);
}

TEST(VrsqrteHardware, RandomOperands)
{
    if (!has_neon())
        GTEST_SKIP() << "this processor has no NEON";
    neon_lcg rng(7);
    std::vector<uint32_t> ops(1 << 18);
    for (auto &o : ops)
        o = rng.next();
    compare_all(ops);
}

}  // namespace
