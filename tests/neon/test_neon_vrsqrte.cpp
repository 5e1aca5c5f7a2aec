// The VRSQRTE emulation against the real instruction (run on an ARMv7-A
// with NEON or an AArch64 processor, or under qemu): every exponent, every
// pattern of the mantissa bits the estimate reads, unread low bits at their
// extremes and in between, both signs, and the special values.
//
// ARMv7 Advanced SIMD always runs with the standard FPSCR value (denormals
// flushed to zero, default NaN). AArch64 (FRSQRTE) follows FPCR instead,
// which Linux leaves at "denormals kept, NaN operands propagated": under
// those two bits set, its estimate must be the 32-bit one on every operand;
// under the default FPCR, on every normal operand and infinity, which is all
// the NEON kernels feed it (x = sum of squares / 2^30 >= 2^-30, or 0).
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

#if defined(__aarch64__)
// FPCR.FZ (bit 24) and FPCR.DN (bit 25): the ARMv7 Advanced SIMD standard.
constexpr uint64_t FPCR_FZ_DN = (1u << 24) | (1u << 25);
uint64_t read_fpcr()
{
    uint64_t v;
    asm volatile("mrs %0, fpcr" : "=r"(v) : : "memory");
    return v;
}
void write_fpcr(uint64_t v)
{
    asm volatile("msr fpcr, %0" : : "r"(v) : "memory");
}
// The instruction under the 32-bit standard value, FPCR restored after.
void hardware_standard(const uint32_t *in, uint32_t *out)
{
    const uint64_t saved = read_fpcr();
    write_fpcr(saved | FPCR_FZ_DN);
    hardware(in, out);
    write_fpcr(saved);
}
#else
void hardware_standard(const uint32_t *in, uint32_t *out)
{
    hardware(in, out);
}
#endif

// Normal and infinite operands (no NaN, zero or denormal).
bool normal_or_infinite(uint32_t bits)
{
    const uint32_t exponent = (bits >> 23) & 0xFF;
    return exponent != 0 && !(exponent == 0xFF && (bits & 0x7FFFFF) != 0);
}

void compare_all(const std::vector<uint32_t> &operands)
{
    ASSERT_EQ(operands.size() % 4, 0u);
    unsigned mismatches = 0;
    unsigned default_mismatches = 0;
    for (size_t k = 0; k < operands.size(); k += 4) {
        uint32_t got[4], got_default[4];
        hardware_standard(&operands[k], got);
        hardware(&operands[k], got_default);
        for (unsigned j = 0; j < 4; ++j) {
            if (normal_or_infinite(operands[k + j]) && got_default[j] != got[j] && ++default_mismatches <= 10)
                ADD_FAILURE() << std::hex << "operand 0x" << operands[k + j] << ": 0x" << got_default[j]
                              << " under the default floating-point control, 0x" << got[j] << " under the standard";
        }
        for (unsigned j = 0; j < 4; ++j) {
            const uint32_t want = vrsqrte_emulate_bits(operands[k + j]);
            if (got[j] != want && ++mismatches <= 10)
                ADD_FAILURE() << std::hex << "operand 0x" << operands[k + j] << ": instruction 0x" << got[j]
                              << ", emulation 0x" << want;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(default_mismatches, 0u);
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
