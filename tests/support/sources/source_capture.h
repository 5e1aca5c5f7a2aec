// Test-only: what a source handed to the FIFO, read back as the source
// stamped it, and the converter's output for comparison.
#pragma once

#include <cstdint>
#include <vector>

#include "skyloom.h"

struct captured_buffer {
    unsigned validLength, overlap, totalLength, flags, dropped;
    uint64_t sampleTimestamp;  // as the source stamped it (first new sample)
    uint64_t sysTimestamp;
    double mean_level, mean_power;
    std::vector<uint16_t> samples;  // the new samples
};

// A copy of one buffer taken from the FIFO.
captured_buffer captureBuffer(struct mag_buf *buf);

// Every buffer queued in the FIFO, in order (each released after copying).
std::vector<captured_buffer> drainFifo();

// The converter's output for the first `samples` UC8 pairs of `bytes`, from
// a fresh converter state.
std::vector<uint16_t> convertUc8(const std::vector<uint8_t> &bytes, size_t samples);
