// Measurement side of adaptive gain: the power of the gaps between messages
// and the number of messages, so that --stats can report a noise floor. It
// measures only; nothing here changes the gain.
#pragma once

#include <cstdint>

struct adaptive_measure {
    double gap_power_sum;  // sum of squared gap samples / 65535^2
    uint64_t gap_samples;  // samples in gap_power_sum
    uint64_t messages;     // messages seen
};

// The accumulated measurement since the last reset.
struct adaptive_measure adaptiveMeasurement(void);
// Mean gap power in dB of full scale into *dbfs; false (and *dbfs untouched)
// when no gap samples, or only silent ones, were seen.
bool adaptiveNoiseFloorDbfs(double *dbfs);
// Mean power per sample (fraction of full scale squared, the scale of
// signalLevel) of the gaps over about the last second, into *power; false
// before the first gap.
bool adaptiveRecentNoisePower(double *power);
// Clears the measurement (start of a statistics period).
void adaptiveReset(void);
