// Scalar models of the NEON kernels; see neon_model.h. Built with strict IEEE
// rules: every float operation below is one rounded NEON operation, and the
// fused multiply-adds are written as std::fma.
#include "neon_model.h"

#include <cmath>

#include "vrsqrte_emulation.h"

namespace {

constexpr float ALMOST_ONE = 65535.0f / 65536.0f;

// VMIN.F32: the smaller operand; the default NaN when either is NaN.
float vmin_f32(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return NAN;
    return a < b ? a : b;
}

// The horizontal sum (lane 0 + lane 2) + (lane 1 + lane 3).
float hsum(const float lane[4])
{
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

// Squares of two signed 16-bit components, added with unsigned saturation.
uint32_t magsq_of(int16_t i, int16_t q)
{
    const uint32_t ii = static_cast<uint32_t>(int32_t{i} * int32_t{i});
    const uint32_t qq = static_cast<uint32_t>(int32_t{q} * int32_t{q});
    const uint64_t s = uint64_t{ii} + qq;
    return s > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

template <unsigned FRAC> void sc16_model(const sc16_t *in, uint16_t *out, unsigned len)
{
    for (unsigned k = 0; k < len; ++k) {
        float x;
        out[k] = neon_model_quantise(neon_model_mag(magsq_of(in[k].I, in[k].Q), FRAC, &x));
    }
}

}  // namespace

float neon_model_mag(uint32_t magsq, unsigned frac_bits, float *x_out)
{
    const float x = static_cast<float>(magsq) * std::ldexp(1.0f, -static_cast<int>(frac_bits));
    *x_out = x;
    return x * vrsqrte_emulate(x);
}

uint16_t neon_model_quantise(float mag)
{
    if (std::isnan(mag))
        return 0;
    const float scaled = mag * 65536.0f;
    uint32_t fixed;
    if (scaled <= 0.0f)
        fixed = 0;
    else if (scaled >= 4294967296.0f)
        fixed = 0xFFFFFFFFu;
    else
        fixed = static_cast<uint32_t>(scaled);
    return fixed > 65535u ? uint16_t{65535} : static_cast<uint16_t>(fixed);
}

int16_t neon_model_uc8_component(uint8_t byte)
{
    return static_cast<int16_t>(static_cast<uint16_t>((uint32_t{byte} << 8) - 0x7F66u));
}

void neon_model_magnitude_uc8(const uc8_t *in, uint16_t *out, unsigned len)
{
    for (unsigned k = 0; k < len; ++k) {
        const uint32_t magsq = magsq_of(neon_model_uc8_component(in[k].I), neon_model_uc8_component(in[k].Q));
        float x;
        out[k] = neon_model_quantise(neon_model_mag(magsq, 30, &x));
    }
}

void neon_model_magnitude_power_uc8(const uc8_t *in, uint16_t *out, unsigned len, double *out_level, double *out_power)
{
    float level[4] = {0, 0, 0, 0};
    float power[4] = {0, 0, 0, 0};
    const unsigned len8 = len / 8 * 8;
    for (unsigned k = 0; k < len; ++k) {
        const uint32_t magsq = magsq_of(neon_model_uc8_component(in[k].I), neon_model_uc8_component(in[k].Q));
        float x;
        const float mag = neon_model_mag(magsq, 30, &x);
        out[k] = neon_model_quantise(mag);
        // Groups of eight: sample 8g + j goes to lane j % 4, the low four
        // before the high four; the remainder goes to lane 0.
        const unsigned lane = k < len8 ? k % 4 : 0;
        level[lane] += vmin_f32(mag, ALMOST_ONE);
        power[lane] += vmin_f32(x, ALMOST_ONE);
    }
    const float flen = static_cast<float>(len);
    *out_level = static_cast<double>(hsum(level) / flen);
    *out_power = static_cast<double>(hsum(power) / flen);
}

void neon_model_magnitude_sc16(const sc16_t *in, uint16_t *out, unsigned len)
{
    sc16_model<30>(in, out, len);
}

void neon_model_magnitude_sc16q11(const sc16_t *in, uint16_t *out, unsigned len)
{
    sc16_model<22>(in, out, len);
}

void neon_model_mean_power_u16(const uint16_t *in, unsigned len, double *out_mean_mag, double *out_mean_magsq)
{
    float mag0[4] = {0, 0, 0, 0}, mag1[4] = {0, 0, 0, 0};
    float sq0[4] = {0, 0, 0, 0}, sq1[4] = {0, 0, 0, 0};
    const unsigned len8 = len / 8 * 8;
    for (unsigned k = 0; k < len8; ++k) {
        const float v = static_cast<float>(in[k]) / 65536.0f;  // exact
        const unsigned lane = k % 4;
        float *m = k % 8 < 4 ? mag0 : mag1;
        float *s = k % 8 < 4 ? sq0 : sq1;
        m[lane] += v;
        s[lane] = std::fma(v, v, s[lane]);
    }
    float mq[4], sq[4];
    for (unsigned j = 0; j < 4; ++j) {
        mq[j] = mag0[j] + mag1[j];
        sq[j] = sq0[j] + sq1[j];
    }
    float mag_total = hsum(mq);
    float sq_total = hsum(sq);
    for (unsigned k = len8; k < len; ++k) {
        const float v = static_cast<float>(in[k]) / 65536.0f;
        mag_total += v;
        sq_total = std::fma(v, v, sq_total);
    }
    const float flen = static_cast<float>(len);
    *out_mean_mag = static_cast<double>(mag_total / flen);
    *out_mean_magsq = static_cast<double>(sq_total / flen);
}

void neon_model_count_above_u16(const uint16_t *in, unsigned len, uint16_t threshold, unsigned *out_count)
{
    // Integer lanes: the order of the additions does not matter (mod 2^32).
    uint32_t count = 0;
    for (unsigned k = 0; k < len; ++k)
        count += in[k] >= threshold ? 1u : 0u;
    *out_count = count;
}
