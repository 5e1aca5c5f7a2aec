// Device-source test helpers: UC8 transfer contents that carry a synthesized
// Mode S reply, and a consumer that runs the Mode S demodulator over every
// buffer waiting in the sample FIFO and collects what it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct probe_message {
    int msgtype;
    uint32_t addr;
    uint8_t msg[14];
    uint64_t timestampMsg;  // 12 MHz ticks
};

// n samples of UC8 (2n bytes): light noise (fixed seed) and one copy of the
// Mode S reply msg (`bits` bits) at level dbfs (dB of full scale) for each
// preamble start in starts (sample periods from sample 0).
std::vector<uint8_t> probe_uc8_replies(size_t n, const std::vector<double> &starts, const uint8_t *msg, int bits,
                                       double dbfs);

// Dequeues every queued buffer (without waiting), runs demodulate2400 on it,
// releases it, and returns the messages handed to useModesMessage in order.
// *buffers (when given) receives the number of buffers demodulated.
std::vector<probe_message> probe_demodulate_queued(unsigned *buffers = nullptr);
