// Test-only Mode S modulator and mag_buf builder.
#include "modes_modulator.h"

#include <cmath>

namespace {

// splitmix64: small, fast and fully determined by its seed.
struct noise_rng {
    uint64_t state;
    uint64_t next()
    {
        // The state advances by a fixed step and only the output is mixed, so a seed fully
        // determines the sequence.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1].
    double uniform() { return ((double)(next() >> 11) + 1.0) / 9007199254740992.0; }
};

// One pair of independent standard normal values (Box-Muller).
void gaussian_pair(noise_rng &rng, double &a, double &b)
{
    // uniform() never returns 0, which keeps the logarithm finite.
    double r = std::sqrt(-2.0 * std::log(rng.uniform()));
    double t = 2.0 * M_PI * rng.uniform();
    a = r * std::cos(t);
    b = r * std::sin(t);
}

uint16_t clamp_sample(double v)
{
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(v > 0.0))
        return 0;
    if (v >= 65535.0)
        return 65535;
    return (uint16_t)std::lround(v);
}

}  // namespace

// One sample spans five ticks, and each gets the share of the pulse that covers it. A 6-tick pulse
// at tick 12 ends at 18, so samples 2 and 3 each get 3/5 of the amplitude. Overlapping pulses add
// as magnitudes, rounded and clamped at every step.
void modesAddPulse(uint16_t *buf, size_t n, uint64_t start_tick, unsigned len_ticks, double amplitude)
{
    uint64_t end_tick = start_tick + len_ticks;
    for (uint64_t k = start_tick / 5; k < n && k * 5 < end_tick; ++k) {
        uint64_t lo = k * 5 > start_tick ? k * 5 : start_tick;
        uint64_t hi = k * 5 + 5 < end_tick ? k * 5 + 5 : end_tick;
        double add = amplitude * (double)(hi - lo) / 5.0;
        buf[k] = clamp_sample((double)buf[k] + add);
    }
}

size_t modesModulate(uint16_t *buf, size_t n, uint64_t start_tick, const uint8_t *msg, unsigned bits, double amplitude)
{
    // Offsets in 12 MHz ticks: 0, 1, 3.5 and 4.5 us, each pulse lasting 0.5 us.
    static const unsigned preamble_pulses[] = {0, 12, 42, 54};
    for (unsigned p : preamble_pulses)
        modesAddPulse(buf, n, start_tick + p, 6, amplitude);
    uint64_t t = start_tick + MODES_PREAMBLE_TICKS;
    for (unsigned i = 0; i < bits; ++i, t += 12) {
        bool one = (msg[i / 8] >> (7 - i % 8)) & 1;
        // A one puts its pulse in the first half of the 12-tick bit period, a zero in the second
        // half.
        modesAddPulse(buf, n, one ? t : t + 6, 6, amplitude);
    }
    // Rounds up so a partly covered last sample counts; the result is the index just past the
    // message, capped at n.
    size_t end = (size_t)((t + 4) / 5);
    return end < n ? end : n;
}

void modesAddNoise(uint16_t *buf, size_t n, double sigma, uint32_t seed)
{
    noise_rng rng{seed * 0x2545F4914F6CDD1Dull + 1};
    for (size_t k = 0; k < n; ++k) {
        double ni, nq;
        gaussian_pair(rng, ni, nq);
        // The existing magnitude is taken as the in-phase part, so signals must be added before
        // the noise to be disturbed by it properly.
        double i = (double)buf[k] + sigma * ni;
        double q = sigma * nq;
        buf[k] = clamp_sample(std::sqrt(i * i + q * q));
    }
}

void modesFillNoise(uint16_t *buf, size_t n, double sigma, uint32_t seed)
{
    for (size_t k = 0; k < n; ++k)
        buf[k] = 0;
    modesAddNoise(buf, n, sigma, seed);
}

void modesTestBufferFromStream(modes_test_buffer &tb, const uint16_t *stream, size_t stream_len, size_t start,
                               unsigned mlen, unsigned overlap, unsigned flags, uint64_t base_ticks, uint64_t sys_ms)
{
    size_t total = (size_t)mlen + overlap;
    // Samples past the end of the stream stay zero.
    tb.samples.assign(total, 0);
    for (size_t k = 0; k < total && start + k < stream_len; ++k)
        tb.samples[k] = stream[start + k];

    double level = 0.0, power = 0.0;
    // Only the first mlen samples count towards the means; here the overlap lies at the end of the
    // buffer.
    for (unsigned k = 0; k < mlen; ++k) {
        double s = tb.samples[k] / 65536.0;
        level += s;
        power += s * s;
    }

    tb.mag = {};
    // Points into tb's own vector, so the buffer is valid only until tb is refilled or destroyed.
    tb.mag.data = tb.samples.data();
    tb.mag.totalLength = (unsigned)total;
    tb.mag.validLength = (unsigned)total;
    tb.mag.overlap = overlap;
    tb.mag.sampleTimestamp = base_ticks + 5 * (uint64_t)start;
    tb.mag.sysTimestamp = sys_ms;
    tb.mag.flags = flags;
    tb.mag.mean_level = mlen ? level / mlen : 0.0;
    tb.mag.mean_power = mlen ? power / mlen : 0.0;
}
