// Mode A/C demodulator: finds the two framing pulses 20.3 us apart, reads the
// twenty 1.45 us pulse positions between and after them, and hands the
// 16-bit code to the receiver's decoder. Time is measured on a 60 MHz clock
// (25 ticks per 2.4 MHz sample, 87 ticks per pulse position).

// The caller-contract check must stay active in every build type.
#undef NDEBUG
#include <cassert>
#include <cmath>
#include <cstdint>

#include "demod.h"

namespace {

constexpr unsigned ticks_per_sample = 25;
constexpr unsigned ticks_per_position = 87;
constexpr unsigned f1_to_f2_ticks = 14 * ticks_per_position;  // 1218
constexpr unsigned positions = 20;
constexpr uint32_t framing_mask = 0x80020;  // positions 0 and 14
constexpr uint32_t quiet_mask = 0x0101B;    // positions 7, 15, 16, 18, 19
constexpr unsigned skip_after_reply = 70;   // 20 positions = 69.6 samples

// Where each code pulse position lands in the 16-bit code.
struct code_pulse {
    unsigned position;
    unsigned code_bit;
};
constexpr code_pulse code_layout[] = {
    {1, 0x0010}, {2, 0x1000},  {3, 0x0020},  {4, 0x2000},  {5, 0x0040},  {6, 0x4000},  {8, 0x0100},
    {9, 0x0001}, {10, 0x0200}, {11, 0x0002}, {12, 0x0400}, {13, 0x0004}, {17, 0x0080},
};

// Noise level from the buffer's mean level and power; 0 when rounding in the
// level kernels makes the variance negative (or the means are not numbers).
unsigned noiseLevel(const struct mag_buf *mag)
{
    double noise_stddev = std::sqrt(mag->mean_power - mag->mean_level * mag->mean_level);
    double level = (noise_stddev + mag->mean_power) * 65535 + 0.5;
    if (!(level >= 0.0) || level >= 4294967296.0)
        return 0;
    return (unsigned)level;
}

// A pulse starts at s: a rising edge into s and no higher sample two later.
bool pulseShape(const uint16_t *m, unsigned s)
{
    return m[s - 1] < m[s] && m[s + 2] <= m[s] && m[s + 2] <= m[s + 1];
}

}  // namespace

void demodulate2400AC(struct mag_buf *mag)
{
    struct modesMessage mm = {};
    const uint16_t *m = mag->data;
    unsigned mlen = mag->validLength - mag->overlap;
    unsigned noise_level = noiseLevel(mag);

    for (unsigned f1_sample = 1; f1_sample < mlen; ++f1_sample) {
        if (!pulseShape(m, f1_sample))
            continue;
        unsigned f1_level = (m[f1_sample] + m[f1_sample + 1]) / 2;
        if (noise_level * 2 > f1_level)
            continue;  // F1 must be 6 dB above the noise

        // Sub-sample timing of F1 from how its power splits across two samples.
        float f1a_power = (float)m[f1_sample] * (float)m[f1_sample];
        float f1b_power = (float)m[f1_sample + 1] * (float)m[f1_sample + 1];
        float fraction = f1b_power / (f1a_power + f1b_power);
        float f1_ticks = ticks_per_sample * ((float)f1_sample + fraction * fraction);
        unsigned f1_clock = (unsigned)((double)f1_ticks + 0.5);

        unsigned f2_clock = f1_clock + f1_to_f2_ticks;
        unsigned f2_sample = f2_clock / ticks_per_sample;
        assert(f2_sample < mlen + mag->overlap);
        if (!pulseShape(m, f2_sample))
            continue;
        unsigned f2_level = (m[f2_sample] + m[f2_sample + 1]) / 2;
        if (noise_level * 2 > f2_level)
            continue;

        // Thresholds 3 dB either side of the geometric mean of noise and signal.
        unsigned f1f2_level = f1_level > f2_level ? f1_level : f2_level;
        float midpoint = sqrtf((float)(noise_level * f1f2_level));
        unsigned signal_threshold = (unsigned)(midpoint * M_SQRT2 + 0.5);
        unsigned noise_threshold = (unsigned)(midpoint / M_SQRT2 + 0.5);

        uint32_t bits = 0, noisy_bits = 0, uncertain_bits = 0;
        for (unsigned n = 0; n < positions; ++n) {
            unsigned sample = (f1_clock + ticks_per_position * n) / ticks_per_sample;
            bits <<= 1;
            noisy_bits <<= 1;
            uncertain_bits <<= 1;
            if (m[sample + 2] >= signal_threshold)
                noisy_bits |= 1;
            if (m[sample] >= signal_threshold || m[sample + 1] >= signal_threshold)
                bits |= 1;
            else if (m[sample] > noise_threshold && m[sample + 1] > noise_threshold)
                uncertain_bits |= 1;
        }
        if ((bits & framing_mask) != framing_mask || (bits & quiet_mask) != 0 || noisy_bits != 0 || uncertain_bits != 0)
            continue;

        int modeac = 0;
        for (const code_pulse &pulse : code_layout)
            if (bits & (1u << (positions - 1 - pulse.position)))
                modeac |= (int)pulse.code_bit;

        mm.timestampMsg = mag->sampleTimestamp + f2_clock / 5;  // F2 on the 12 MHz clock
        mm.sysTimestampMsg = mag->sysTimestamp + receiveclock_ms_elapsed(mag->sampleTimestamp, mm.timestampMsg);
        decodeModeAMessage(&mm, modeac);
        useModesMessage(&mm);
        Modes.stats_current.demod_modeac++;

        f1_sample += skip_after_reply - 1;  // the loop adds the last one
    }
}
