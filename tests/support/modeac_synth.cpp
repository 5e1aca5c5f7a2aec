/*
 * Builds magnitude test buffers in stages around one I/Q scratch held in the caller's struct.
 * Creation zeroes the scratch, replies and noise are then summed into it, rendering turns it into
 * 16-bit magnitudes, and the last step wraps those in a mag_buf. Replies are made of single
 * pulses, so overlapping ones simply add up. Anything added after a render needs another render to
 * show. The mag_buf points into the caller's vector, which must outlive it and keep its storage.
 */
#include "modeac_synth.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr double samples_per_us = 2.4;
constexpr double position_us = 1.45;
constexpr double pulse_us = 0.45;

// Code bit of each of the twenty positions that carry one (0: none).
constexpr unsigned position_code_bit[20] = {
    0,      0x0010, 0x1000, 0x0020, 0x2000, 0x0040, 0x4000, 0,      0x0100, 0x0001,
    0x0200, 0x0002, 0x0400, 0x0004, 0,      0,      0,      0x0080, 0,      0,
};

}  // namespace

modeac_synth modeacSynthCreate(unsigned samples)
{
    modeac_synth s;
    s.i.assign(samples, 0.0f);
    s.q.assign(samples, 0.0f);
    return s;
}

void modeacSynthPulse(modeac_synth &s, double start_us, double width_us, double amplitude)
{
    double a = start_us * samples_per_us, b = (start_us + width_us) * samples_per_us;
    long first = (long)std::floor(a), last = (long)std::floor(b);
    for (long k = std::max(first, 0L); k <= last && k < (long)s.i.size(); ++k) {
        // A 0.45 us pulse at 0 us spans samples 0 to 1.08, so sample 0 gets the full amplitude and
        // sample 1 gets 0.08 of it.
        double covered = std::min(b, (double)k + 1) - std::max(a, (double)k);
        if (covered > 0)
            s.i[k] += (float)(amplitude * covered);
    }
}

void modeacSynthReply(modeac_synth &s, double f1_us, unsigned code, double amplitude)
{
    modeacSynthPulse(s, f1_us, pulse_us, amplitude);                     // F1
    modeacSynthPulse(s, f1_us + 14 * position_us, pulse_us, amplitude);  // F2, 20.3 us later
    // Slots 0 and 14 hold zero because F1 and F2 are drawn above whatever the code; slot 17 puts
    // bit 0x0080 at 24.65 us.
    for (unsigned n = 0; n < 20; ++n)
        if (position_code_bit[n] && (code & position_code_bit[n]))
            modeacSynthPulse(s, f1_us + n * position_us, pulse_us, amplitude);
}

void modeacSynthNoise(modeac_synth &s, double sigma, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    for (size_t k = 0; k < s.i.size(); ++k) {
        s.i[k] += (float)gauss(rng);
        s.q[k] += (float)gauss(rng);
    }
}

std::vector<uint16_t> modeacSynthRender(const modeac_synth &s)
{
    std::vector<uint16_t> out(s.i.size());
    for (size_t k = 0; k < out.size(); ++k) {
        double mag = std::hypot((double)s.i[k], (double)s.q[k]);
        out[k] = (uint16_t)std::min(mag, 65535.0);
    }
    return out;
}

struct mag_buf modeacSynthBuffer(std::vector<uint16_t> &storage, unsigned overlap, uint64_t sample_timestamp)
{
    struct mag_buf buf = {};
    buf.data = storage.data();
    buf.totalLength = buf.validLength = (unsigned)storage.size();
    buf.overlap = overlap;
    buf.sampleTimestamp = sample_timestamp;
    uint64_t sum = 0, sumsq = 0;
    // The subtraction is unsigned, so overlap must not exceed the storage size; when they are
    // equal, both means become 0.
    unsigned own = buf.validLength - overlap;
    for (unsigned k = overlap; k < buf.validLength; ++k) {
        sum += storage[k];
        sumsq += (uint64_t)storage[k] * storage[k];
    }
    buf.mean_level = own ? sum / 65536.0 / own : 0.0;
    buf.mean_power = own ? sumsq / 65536.0 / 65536.0 / own : 0.0;
    return buf;
}
