// ARMv7 VRSQRTE.F32 emulation; see vrsqrte_emulation.h.
#include "vrsqrte_emulation.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t DEFAULT_NAN = 0x7FC00000u;
constexpr uint32_t SIGN = 0x80000000u;
constexpr uint32_t INFINITY_BITS = 0x7F800000u;

// The architecture's table function: a in [0.25, 1.0) to the nearest 1/256
// of 1/sqrt at the midpoint of a's 1/512 (below 0.5) or 1/256 (above) step.
// Every operation here is exact or correctly rounded in double precision, so
// the result does not depend on the build's floating-point rules.
int recip_sqrt_estimate_256(double a)
{
    double r;
    if (a < 0.5) {
        const int q0 = static_cast<int>(a * 512.0);
        r = 1.0 / std::sqrt((static_cast<double>(q0) + 0.5) / 512.0);
    } else {
        const int q1 = static_cast<int>(a * 256.0);
        r = 1.0 / std::sqrt((static_cast<double>(q1) + 0.5) / 256.0);
    }
    return static_cast<int>(256.0 * r + 0.5);  // 256 .. 511
}

}  // namespace

uint32_t vrsqrte_emulate_bits(uint32_t operand)
{
    const uint32_t exponent = (operand >> 23) & 0xFFu;
    const uint32_t fraction = operand & 0x7FFFFFu;
    const bool negative = (operand & SIGN) != 0;

    if (exponent == 0xFFu && fraction != 0)
        return DEFAULT_NAN;  // quiet or signalling NaN
    if (exponent == 0)       // zero, or a denormal flushed to zero
        return (negative ? SIGN : 0u) | INFINITY_BITS;
    if (negative)
        return DEFAULT_NAN;
    if (exponent == 0xFFu)
        return 0;  // +infinity -> +0

    // Scale into [0.25, 1.0) keeping the exponent's parity: an odd biased
    // exponent maps to [0.25, 0.5), an even one to [0.5, 1.0).
    uint64_t dp_bits = static_cast<uint64_t>(fraction) << 29;
    dp_bits |= (exponent & 1u) ? uint64_t{0x3FD} << 52 : uint64_t{0x3FE} << 52;
    double scaled;
    std::memcpy(&scaled, &dp_bits, sizeof scaled);

    const uint32_t result_exp = (380u - exponent) / 2u;
    const uint32_t estimate = static_cast<uint32_t>(recip_sqrt_estimate_256(scaled));
    // estimate/256 lies in [1, 2): its top 8 fraction bits are estimate - 256.
    return (result_exp << 23) | ((estimate - 256u) << 15);
}

float vrsqrte_emulate(float operand)
{
    uint32_t bits;
    std::memcpy(&bits, &operand, sizeof bits);
    bits = vrsqrte_emulate_bits(bits);
    float out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}
