// A bit-exact emulation of the ARMv7 Advanced SIMD reciprocal square-root
// estimate (VRSQRTE.F32), for checking the NEON kernels' arithmetic on
// processors without NEON. It follows the ARM Architecture Reference
// Manual's FPRSqrtEstimate with the Advanced SIMD standard FPSCR value:
// denormal inputs flushed to zero, default NaN, no exceptions reported.
#pragma once

#include <cstdint>

// The estimate of one single-precision operand, given and returned as raw
// IEEE bit patterns. NaN -> default NaN 0x7FC00000; +-0 and +-denormal ->
// +-infinity; negative -> default NaN; +infinity -> +0; otherwise a value
// with 8 significant bits, accurate to about 1/256.
uint32_t vrsqrte_emulate_bits(uint32_t operand);

// The same on float values.
float vrsqrte_emulate(float operand);
