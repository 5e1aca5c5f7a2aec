// adaptive_update, measurement only: it accumulates the power of the gaps
// between messages and counts messages so the statistics can show a noise
// floor. It never touches the gain; there is no gain control loop here.
#include "pipeline.h"

#include <cmath>

#include "demod.h"

namespace {
struct adaptive_measure adaptive_state = {0.0, 0, 0};

// Recent gap power per sample: an average over roughly the last second of
// gap samples, so it follows gain and band changes.
constexpr double recent_window_samples = 2400000.0;
double recent_gap_power = 0.0;
bool recent_gap_power_known = false;
}  // namespace

void adaptive_update(uint16_t *samples, unsigned length, struct modesMessage *mm)
{
    if (mm) {
        adaptive_state.messages += 1;
        return;
    }
    // Exact 64-bit sum of squares; 65535^2 * 2^32 samples still fits.
    uint64_t sum = 0;
    for (unsigned i = 0; i < length; ++i)
        sum += (uint64_t)samples[i] * samples[i];
    double power = (double)sum / 65535.0 / 65535.0;
    adaptive_state.gap_power_sum += power;
    adaptive_state.gap_samples += length;
    if (length == 0)
        return;
    double mean = power / length;
    if (!recent_gap_power_known) {
        recent_gap_power = mean;
        recent_gap_power_known = true;
    } else {
        double weight = length < recent_window_samples ? length / recent_window_samples : 1.0;
        recent_gap_power += (mean - recent_gap_power) * weight;
    }
}

bool adaptiveRecentNoisePower(double *power)
{
    if (!recent_gap_power_known)
        return false;
    *power = recent_gap_power;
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

void adaptiveReset(void)
{
    adaptive_state = {0.0, 0, 0};
    recent_gap_power = 0.0;
    recent_gap_power_known = false;
}
