// Link-time double of libbladeRF for the bladeRF source's tests: every call
// the source makes is recorded, any call can be made to fail, and
// bladerf_stream plays scripted metadata transfers into the stream callback.
#pragma once

#include <libbladeRF.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One call of bladerf_stream: the transfers it delivers (each a run of
// metadata blocks, in bytes), then the status it returns.
struct bladerf_double_stream_call {
    std::vector<std::vector<uint8_t>> transfers;
    int status;
};

struct bladerf_double_script {
    int open_status;              // bladerf_open result
    bladerf_fpga_size fpga_size;  // reported by bladerf_get_fpga_size
    bladerf_dev_speed speed;      // reported by bladerf_device_speed
    std::string fail_call;        // name of the call that fails ("" none)
    int fail_status;              // its result
    bladerf_lna_gain lna_gain;    // read-back values
    int rxvga1, rxvga2;
    int16_t corr_dc_i, corr_dc_q, corr_phase, corr_gain;
    struct bladerf_lms_dc_cals dc_cals;
    std::vector<bladerf_double_stream_call> stream_calls;
    // Runs at the start of every bladerf_stream call but the first.
    std::function<void()> between_stream_calls;
};

// Puts the script to a working 40 kLE USB 2.0 board with no transfers and
// forgets the call log and the device state.
void bladerf_double_reset(void);
bladerf_double_script &bladerf_double(void);
// Every call made, in order, as "name arg arg".
const std::vector<std::string> &bladerf_double_calls(void);
// True when a call whose text starts with prefix was made.
bool bladerf_double_called(const std::string &prefix);
// Makes the next bladerf_stream call play stream_calls[0] again.
void bladerf_double_reset_stream_position(void);
// Number of devices currently open (bladerf_open minus bladerf_close).
int bladerf_double_open_devices(void);
// Streams made and not freed.
int bladerf_double_live_streams(void);

// Builds a transfer of blocks of block_size bytes: block k carries timestamp
// timestamps[k], flags flags[k] (0 if the list is short) and magic; its
// samples are taken in order from iq (I,Q int16 pairs, zero past the end).
std::vector<uint8_t> bladerf_double_transfer(unsigned block_size, const std::vector<uint64_t> &timestamps,
                                             const std::vector<uint32_t> &flags, const std::vector<int16_t> &iq,
                                             size_t iq_first_sample = 0, uint32_t magic = 0x12344321);
