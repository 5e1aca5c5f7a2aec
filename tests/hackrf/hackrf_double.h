// Link-time double of libhackrf for tests: defines the library's functions
// (as declared in <hackrf.h>) over one scripted device. A test fills
// hackfake_script before calling the source, then reads hackfake_log.
//
// Streaming: hackrf_start_rx starts a receive thread of the double's own (as
// libhackrf does) that hands the scripted transfers to the callback in order.
// A nonzero callback result ends streaming (is_streaming then reports
// HACKRF_ERROR_STREAMING_EXIT_CALLED). After the last transfer the device
// either stops (HACKRF_ERROR_STREAMING_STOPPED) or stays streaming without
// delivering until hackrf_stop_rx or hackrf_close.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

struct hackfake_transfer {
    std::vector<uint8_t> bytes;    // the transfer buffer's contents
    int valid_length = INT_MIN;    // INT_MIN: bytes.size()
    std::function<void()> before;  // run on the receive thread before the callback
};

struct hackfake_script_t {
    bool device_present = true;  // false: hackrf_open reports NOT_FOUND
    // Result overrides by function name ("hackrf_set_freq" -> -1000); a call
    // not listed succeeds.
    std::map<std::string, int> results;
    std::vector<hackfake_transfer> transfers;
    int interval_ms = 0;                // pause before each transfer
    bool stop_after_transfers = false;  // true: the device stops after the last one
    bool record_buffers = true;         // keep each buffer in buffers_after
};

struct hackfake_log_t {
    std::vector<std::string> calls;  // "name(args)" in call order
    int inits = 0, exits = 0;        // successful hackrf_init, hackrf_exit calls
    int open_handles = 0, bad_closes = 0;
    uint64_t freq = 0;
    double sample_rate = 0;
    int amp = -1, lna = -1, vga = -1, antenna = -1;
    int stop_rx_calls = 0;
    int transfers_delivered = 0;
    std::vector<int> callback_results;
    std::vector<std::vector<uint8_t>> buffers_after;  // each buffer after its callback
    std::thread::id callback_thread;
    uint64_t callback_ns = 0;  // time spent inside the callback, summed
};

extern hackfake_script_t hackfake_script;
extern hackfake_log_t hackfake_log;

// Stops any receive thread, then back to a present device and an empty log.
void hackfake_reset(void);
// Thread-safe copy of the call log / of the callback results.
std::vector<std::string> hackfake_calls(void);
std::vector<int> hackfake_callback_results(void);
