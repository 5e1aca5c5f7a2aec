// adaptive_update, measurement only: it accumulates the power of the gaps
// between messages and counts messages so the statistics can show a noise
// floor, and keeps a level histogram of short gap chunks from which the gain
// control loop (gain_control.cpp) reads a floor that replies too weak or too
// clipped to decode do not lift. It never touches the gain itself.
#include "pipeline.h"

#include <cmath>
#include <cstring>

#include "demod.h"
#include "demod_capture.h"
#include "kiln.h"

namespace {
struct adaptive_measure adaptive_state = {0.0, 0, 0};

// Recent gap power per sample: an average over roughly the last second of
// gap samples, so it follows gain and band changes.
constexpr double recent_window_samples = 2400000.0;
struct adaptive_recent recent = {0.0, false};

// Gap floor: the mean power of every 32 consecutive gap samples (gaps of
// successive calls joined), counted in 0.25 dB bins from -120 to +10 dBFS.
constexpr unsigned floor_chunk = 32;
constexpr double floor_bin_db = 0.25;
constexpr double floor_lowest_db = -120.0;
constexpr unsigned floor_bins = 520;
bool floor_enabled = false;  // only the gain loop needs it
uint32_t floor_histogram[floor_bins];
uint64_t floor_chunks = 0;
uint64_t chunk_sum = 0;
unsigned chunk_len = 0;

void floor_add_chunk(uint64_t sum)
{
    double power = (double)sum / (floor_chunk * 65535.0 * 65535.0);
    unsigned bin = 0;
    if (power > 0) {
        double at = (10.0 * std::log10(power) - floor_lowest_db) / floor_bin_db;
        bin = at <= 0 ? 0 : at >= floor_bins - 1 ? floor_bins - 1 : (unsigned)at;
    }
    floor_histogram[bin]++;
    floor_chunks++;
}
}  // namespace

void adaptive_update(uint16_t *samples, unsigned length, struct modesMessage *mm)
{
    if (demod_capturing) {
        captureAdaptive(demod_capturing, samples, length, mm);
        return;
    }
    if (mm) {
        adaptive_state.messages += 1;
        fifo_prefetch_squares(samples + length);  // the next gap starts here
        return;
    }
    adaptiveGapSquared(samples, length, floor_enabled ? 0 : adaptiveSquares(samples, length));
}

uint64_t adaptiveSquares(const uint16_t *samples, unsigned length)
{
    // Exact 64-bit sum of squares (a kernel: this runs over every gap
    // sample); 65535^2 * 2^32 samples still fits. The FIFO's producer has
    // most of it already for the samples of a buffer of its pool.
    uint64_t sum = 0;
    if (!fifo_sum_squares(samples, length, &sum))
        kiln.sum_squares_u16(samples, length, &sum);
    return sum;
}

void adaptiveGapSquared(const uint16_t *samples, unsigned length, uint64_t squares)
{
    uint64_t sum = floor_enabled ? 0 : squares;
    for (unsigned i = 0; floor_enabled && i < length;) {
        unsigned take = floor_chunk - chunk_len;
        if (take > length - i)
            take = length - i;
        uint64_t part = 0;
        kiln.sum_squares_u16(samples + i, take, &part);
        i += take;
        sum += part;
        chunk_sum += part;
        chunk_len += take;
        if (chunk_len == floor_chunk) {
            floor_add_chunk(chunk_sum);
            chunk_sum = 0;
            chunk_len = 0;
        }
    }
    adaptive_state.gap_power_sum += (double)sum / 65535.0 / 65535.0;
    adaptive_state.gap_samples += length;
    adaptiveRecentStep(&recent, length, sum);
}

void adaptiveRecentStep(struct adaptive_recent *r, unsigned length, uint64_t squares)
{
    if (length == 0)
        return;
    double mean = (double)squares / 65535.0 / 65535.0 / length;
    if (!r->known) {
        r->power = mean;
        r->known = true;
    } else {
        double weight = length < recent_window_samples ? length / recent_window_samples : 1.0;
        r->power += (mean - r->power) * weight;
    }
}

struct adaptive_recent adaptiveRecent(void)
{
    return recent;
}

bool adaptiveRecentNoisePower(double *power)
{
    // A Mode A/C detector run on a parallel decode's worker is answered
    // with the value its buffer will see.
    const struct adaptive_recent *r = demod_capturing ? captureRecentNoise(demod_capturing) : nullptr;
    if (!r)
        r = &recent;
    if (!r->known)
        return false;
    *power = r->power;
    return true;
}

struct adaptive_measure adaptiveMeasurement(void)
{
    return adaptive_state;
}

bool adaptiveNoiseFloorDbfs(double *dbfs)
{
    if (adaptive_state.gap_samples == 0 || adaptive_state.gap_power_sum <= 0.0)
        return false;
    *dbfs = 10.0 * std::log10(adaptive_state.gap_power_sum / (double)adaptive_state.gap_samples);
    return true;
}

bool adaptiveGapFloorDbfs(double fraction, double *dbfs, uint64_t *chunks)
{
    *chunks = floor_chunks;
    if (floor_chunks == 0)
        return false;
    uint64_t want = (uint64_t)std::ceil(fraction * (double)floor_chunks);
    if (want < 1)
        want = 1;
    uint64_t seen = 0;
    unsigned bin = 0;
    for (; bin < floor_bins - 1; ++bin) {
        seen += floor_histogram[bin];
        if (seen >= want)
            break;
    }
    *dbfs = floor_lowest_db + (bin + 0.5) * floor_bin_db;
    return true;
}

void adaptiveGapFloorEnable(bool on)
{
    floor_enabled = on;
    adaptiveGapFloorReset();
}

void adaptiveGapFloorReset(void)
{
    memset(floor_histogram, 0, sizeof floor_histogram);
    floor_chunks = 0;
    chunk_sum = 0;
    chunk_len = 0;
}

void adaptiveReset(void)
{
    adaptive_state = {0.0, 0, 0};
    recent = {0.0, false};
    adaptiveGapFloorReset();
}
