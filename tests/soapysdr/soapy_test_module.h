// Control record of the SoapySDR test device module (driver "skyloomtest").
// The module is loaded by the real libSoapySDR from SOAPY_SDR_PLUGIN_PATH;
// a test reaches this record through soapytest_control() in the loaded
// module and scripts the devices, their settings, failures and the sample
// stream, and reads back what the source set.
#pragma once

#include <cstddef>
#include <cstdint>

#define SOAPYTEST_MAX 8

struct soapytest_control {
    // Devices the find function reports; each "key=value,key=value". A find
    // with arguments returns the devices that hold every given pair.
    int num_devices;
    char devices[SOAPYTEST_MAX][128];

    char driver_key[32];  // "" = none reported
    char hardware_key[32];
    char hardware_info[128];  // "key=value,..." or ""
    size_t num_channels;
    int num_antennas;
    char antennas[SOAPYTEST_MAX][16];
    double gain_min, gain_max, gain_step;
    int num_elements;
    char elements[SOAPYTEST_MAX][16];
    bool has_gain_mode;
    bool has_dc_offset, has_iq_balance, has_freq_correction;

    // Calls that throw (and so fail through the C interface): names such
    // as "make", "setSampleRate", "setAntenna", "setFrequency",
    // "setGainMode", "setGain", "setGainElement", "setBandwidth",
    // "setupStream", "activateStream".
    int num_failures;
    char failures[SOAPYTEST_MAX][24];

    // Stream: readStream plays `recording` (interleaved int16 I/Q) in reads
    // of at most `chunk` samples, then returns `end_status` (a SoapySDR error
    // code, e.g. SOAPY_SDR_TIMEOUT). on_read runs before every read with the
    // read's index.
    const int16_t *recording;
    size_t recording_samples;
    size_t chunk;
    int end_status;
    void (*on_read)(int index);
    // Read index (counted from 1) that reports SOAPY_SDR_OVERFLOW instead of
    // samples; 0 for none.
    int overflow_at_read;

    // What the device was set to.
    double rate, freq, gain, bandwidth;
    double element_gain[SOAPYTEST_MAX];
    bool agc;
    char antenna[16];
    int gain_mode_calls;
    int set_gain_calls;
    int element_calls;
    char stream_format[16];
    size_t stream_channel;
    int live_devices;  // made and not unmade
    int live_streams;  // set up and not closed
    int active_streams;
    int reads;
    size_t position;  // samples of the recording played
};

// Exported by the module: the one control record.
extern "C" soapytest_control *soapytest_control_record(void);
