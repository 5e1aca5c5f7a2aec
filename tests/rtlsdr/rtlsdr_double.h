// Link-time double of librtlsdr for tests: defines the library's functions
// (as declared in <rtl-sdr.h>) over a scripted set of devices. A test fills
// rtlfake_script before calling the source, then reads rtlfake_log.
//
// Streaming: rtlsdr_read_async delivers the scripted transfers in order on
// the calling thread (as librtlsdr does), running each transfer's hook first,
// then either waits for rtlsdr_cancel_async (the normal end) or returns at
// once (a lost device), as the script says.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct rtlfake_device {
    std::string manufacturer = "Realtek";
    std::string product = "RTL2838UHIDIR";
    std::string serial = "00000001";
    std::string name = "Generic RTL2832U OEM";
    bool strings_fail = false;  // rtlsdr_get_device_usb_strings fails for it
};

struct rtlfake_transfer {
    std::vector<uint8_t> bytes;    // delivered as (bytes.data(), bytes.size())
    std::function<void()> before;  // run just before the callback, if set
};

// A sky rendered at delivery time, as a dongle would digitise it: after the
// scripted transfers, read_async delivers `transfers` transfers of 131072
// samples taken in turn (looping) from iq, scaled by the tuner gain in effect
// relative to reference_gain (tuner AGC counts as reference_gain) and
// quantised like the 8-bit ADC: 127.4 + 128 x, rounded, limited to 0..255.
struct rtlfake_sky_t {
    std::vector<float> iq;  // interleaved I,Q; 1.0 = full scale at reference_gain
    int reference_gain = 496;
    unsigned transfers = 0;
    std::function<void(unsigned index)> before;  // run before each sky transfer
};

struct rtlfake_script_t {
    std::vector<rtlfake_device> devices;
    std::vector<int> tuner_gains;  // tenths of a dB, in the order reported
    int second_gain_count = -1;    // >= 0: the filling call reports this count
    // Result overrides by function name (e.g. "rtlsdr_open" -> -1); a call not
    // listed succeeds. errno is set to fail_errno when an override is negative.
    std::map<std::string, int> results;
    int fail_errno = 0;
    std::vector<rtlfake_transfer> transfers;
    rtlfake_sky_t sky;
    bool wait_for_cancel = true;  // false: read_async returns after the transfers
};

struct rtlfake_log_t {
    std::vector<std::string> calls;  // "name(args)" in call order
    int open_handles = 0;            // opened and not yet closed
    int bad_closes = 0;              // rtlsdr_close of a handle not open
    int opened_index = -1;
    uint32_t center_freq = 0;
    uint32_t sample_rate = 0;
    int freq_correction = 0;
    int direct_sampling = 0;
    int agc_mode = 0;
    int tuner_gain = -1;                // last gain set, tenths of a dB
    int gain_mode_manual = -1;          // last mode set: 0 automatic, 1 manual
    uint32_t buf_num = 0, buf_len = 0;  // of the last read_async
    int cancels = 0;
    int transfers_delivered = 0;
    bool cancel_timed_out = false;  // read_async gave up waiting for cancel
    uint64_t callback_ns = 0;       // time spent inside the callback, summed
    std::vector<int> sky_gains;     // tuner gain of each sky transfer (tenths of a dB)
};

extern rtlfake_script_t rtlfake_script;
extern rtlfake_log_t rtlfake_log;

// Back to no devices and an empty log.
void rtlfake_reset(void);
// Thread-safe copy of the call log.
std::vector<std::string> rtlfake_calls(void);
// How many logged calls start with prefix.
int rtlfake_count(const std::string &prefix);
