// SoapySDR device module for the SoapySDR source tests: driver
// "skyloomtest", registered with SoapySDR's registry and scripted through
// the control record of soapy_test_module.h.
#include "soapy_test_module.h"

#include <SoapySDR/Device.hpp>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Registry.hpp>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

// Acts as a SoapySDR driver whose behaviour is read from one global record. Loading the module
// constructs register_test, which hands find_test and make_test to SoapySDR's registry; find_test
// filters the scripted device strings and make_test creates a TestDevice. The device keeps no
// state of its own: getters read the record, setters write to it, and readStream copies samples
// from the recording it points to. Two devices open at once would therefore share their settings,
// and a test has to fill the record before it looks for a device.
static soapytest_control control;

// C linkage keeps the name unmangled so that dlsym can find it, and the visibility attribute
// exports it even if the module is built with hidden symbols.
extern "C" __attribute__((visibility("default"))) soapytest_control *soapytest_control_record(void)
{
    return &control;
}

// Splits at commas, then at the first '=' of each part: "a=1,b=2=3" gives a "1" and b "2=3". Parts
// without '=' are skipped, a repeated key keeps its last value, and empty text gives an empty map.
static SoapySDR::Kwargs parse_pairs(const char *text)
{
    SoapySDR::Kwargs out;
    std::string s(text);
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(',', start);
        if (end == std::string::npos)
            end = s.size();
        std::string pair = s.substr(start, end - start);
        size_t eq = pair.find('=');
        if (eq != std::string::npos)
            out[pair.substr(0, eq)] = pair.substr(eq + 1);
        // After the last part this lies beyond the size, which ends the loop.
        start = end + 1;
    }
    return out;
}

// Throws if the name is in the failure list, compared exactly. The setters call it before they
// store the value, so a scripted failure leaves the old setting in the record.
static void maybe_fail(const char *call)
{
    for (int i = 0; i < control.num_failures; ++i)
        if (!strcmp(control.failures[i], call))
            throw std::runtime_error(std::string("scripted failure of ") + call);
}

namespace {

class TestDevice : public SoapySDR::Device {
public:
    // The constructor and destructor keep live_devices in balance, so a count above 0 after
    // closing means that a device was leaked.
    TestDevice() { control.live_devices++; }
    ~TestDevice() override { control.live_devices--; }

    std::string getDriverKey() const override { return control.driver_key; }
    std::string getHardwareKey() const override { return control.hardware_key; }
    SoapySDR::Kwargs getHardwareInfo() const override { return parse_pairs(control.hardware_info); }
    size_t getNumChannels(const int direction) const override
    {
        return direction == SOAPY_SDR_RX ? control.num_channels : 0;
    }

    void setSampleRate(const int, const size_t, const double rate) override
    {
        maybe_fail("setSampleRate");
        control.rate = rate;
    }
    double getSampleRate(const int, const size_t) const override { return control.rate; }

    std::vector<std::string> listAntennas(const int, const size_t) const override
    {
        std::vector<std::string> v;
        for (int i = 0; i < control.num_antennas; ++i)
            v.push_back(control.antennas[i]);
        return v;
    }
    void setAntenna(const int, const size_t, const std::string &name) override
    {
        maybe_fail("setAntenna");
        // The direction and channel are ignored by listAntennas, so fixed ones will do.
        auto names = listAntennas(SOAPY_SDR_RX, 0);
        if (std::find(names.begin(), names.end(), name) == names.end())
            throw std::runtime_error("no antenna " + name);
        // Copies at most 15 characters and the terminator into the 16-byte field.
        snprintf(control.antenna, sizeof control.antenna, "%s", name.c_str());
    }
    std::string getAntenna(const int, const size_t) const override { return control.antenna; }

    void setFrequency(const int, const size_t, const double frequency, const SoapySDR::Kwargs &) override
    {
        maybe_fail("setFrequency");
        control.freq = frequency;
    }
    double getFrequency(const int, const size_t) const override { return control.freq; }

    SoapySDR::Range getGainRange(const int, const size_t) const override
    {
        return SoapySDR::Range(control.gain_min, control.gain_max, control.gain_step);
    }
    bool hasGainMode(const int, const size_t) const override { return control.has_gain_mode; }
    void setGainMode(const int, const size_t, const bool automatic) override
    {
        // Counted before the possible throw, so a failed attempt counts as well. Both setGain
        // overloads do the same.
        control.gain_mode_calls++;
        maybe_fail("setGainMode");
        control.agc = automatic;
    }
    bool getGainMode(const int, const size_t) const override { return control.agc; }
    void setGain(const int, const size_t, const double value) override
    {
        control.set_gain_calls++;
        maybe_fail("setGain");
        control.gain = value;
    }
    double getGain(const int, const size_t) const override { return control.gain; }
    std::vector<std::string> listGains(const int, const size_t) const override
    {
        std::vector<std::string> v;
        for (int i = 0; i < control.num_elements; ++i)
            v.push_back(control.elements[i]);
        return v;
    }
    void setGain(const int, const size_t, const std::string &name, const double value) override
    {
        control.element_calls++;
        // The overload for one element has its own failure name, so a test can make the total gain
        // fail while the elements still work, or the reverse.
        maybe_fail("setGainElement");
        for (int i = 0; i < control.num_elements; ++i)
            if (name == control.elements[i]) {
                control.element_gain[i] = value;
                return;
            }
        throw std::runtime_error("no gain element " + name);
    }
    // An unknown element reads as 0.0, while setting one throws.
    double getGain(const int, const size_t, const std::string &name) const override
    {
        for (int i = 0; i < control.num_elements; ++i)
            if (name == control.elements[i])
                return control.element_gain[i];
        return 0.0;
    }

    void setBandwidth(const int, const size_t, const double bw) override
    {
        maybe_fail("setBandwidth");
        control.bandwidth = bw;
    }
    double getBandwidth(const int, const size_t) const override { return control.bandwidth; }

    bool hasDCOffsetMode(const int, const size_t) const override { return control.has_dc_offset; }
    bool getDCOffsetMode(const int, const size_t) const override { return true; }
    bool hasDCOffset(const int, const size_t) const override { return control.has_dc_offset; }
    // The corrections are constants, so a test can expect their exact text; the has functions
    // decide whether the device claims to support them.
    std::complex<double> getDCOffset(const int, const size_t) const override { return {0.125, -0.25}; }
    bool hasIQBalance(const int, const size_t) const override { return control.has_iq_balance; }
    std::complex<double> getIQBalance(const int, const size_t) const override { return {1.5, -0.5}; }
    bool hasFrequencyCorrection(const int, const size_t) const override { return control.has_freq_correction; }
    double getFrequencyCorrection(const int, const size_t) const override { return 2.5; }

    SoapySDR::Stream *setupStream(const int, const std::string &format, const std::vector<size_t> &channels,
                                  const SoapySDR::Kwargs &) override
    {
        maybe_fail("setupStream");
        // Accepts 16-bit complex samples on exactly one channel, the layout that readStream
        // copies.
        if (format != SOAPY_SDR_CS16 || channels.size() != 1)
            throw std::runtime_error("unsupported stream");
        snprintf(control.stream_format, sizeof control.stream_format, "%s", format.c_str());
        control.stream_channel = channels[0];
        control.live_streams++;
        // The stream type is opaque and this device has no state per stream. The record's address
        // serves as a handle that is not null; the other stream calls ignore it.
        return reinterpret_cast<SoapySDR::Stream *>(&control);
    }
    void closeStream(SoapySDR::Stream *) override { control.live_streams--; }
    // Fails by return code and not by exception, so it searches the failure list itself instead of
    // calling maybe_fail.
    int activateStream(SoapySDR::Stream *, const int, const long long, const size_t) override
    {
        for (int i = 0; i < control.num_failures; ++i)
            if (!strcmp(control.failures[i], "activateStream"))
                return SOAPY_SDR_STREAM_ERROR;
        control.active_streams++;
        return 0;
    }
    int readStream(SoapySDR::Stream *, void *const *buffs, const size_t numElems, int &flags, long long &timeNs,
                   const long) override
    {
        flags = 0;
        timeNs = 0;
        // Every call counts, including one that ends in an overflow or in end_status.
        int index = control.reads++;
        // Runs before the outcome is chosen, so a callback can change what this read finds, for
        // example by freeing a buffer.
        if (control.on_read)
            control.on_read(index);
        // index starts at 0 and the scripted number at 1, so 2 picks the call with index 1.
        // position stays put, so the next read continues where the last samples ended.
        if (control.overflow_at_read == index + 1)
            return SOAPY_SDR_OVERFLOW;
        if (!control.recording || control.position >= control.recording_samples)
            return control.end_status;
        // The smallest of the room offered, the chunk and what is left; a chunk of 0 sets no
        // limit. With 120000 samples and a chunk of 50000, and enough room, the reads give 50000,
        // 50000 and 20000.
        size_t n = std::min(
            {numElems, control.chunk ? control.chunk : numElems, control.recording_samples - control.position});
        memcpy(buffs[0], control.recording + 2 * control.position, n * 4);
        control.position += n;
        return (int)n;
    }
};

}  // namespace

// A device matches if it holds each requested pair with an equal value, so a request without pairs
// returns every scripted device.
static SoapySDR::KwargsList find_test(const SoapySDR::Kwargs &args)
{
    SoapySDR::KwargsList out;
    for (int i = 0; i < control.num_devices; ++i) {
        SoapySDR::Kwargs dev = parse_pairs(control.devices[i]);
        bool match = true;
        for (const auto &kv : args) {
            // The scripted strings need not contain the driver name, so comparing it would reject
            // devices such as "label=Test One,serial=T1".
            if (kv.first == "driver")
                continue;
            auto it = dev.find(kv.first);
            if (it == dev.end() || it->second != kv.second)
                match = false;
        }
        if (match)
            out.push_back(dev);
    }
    return out;
}

// The arguments are ignored because the devices share one record. The caller takes ownership of
// the new object.
static SoapySDR::Device *make_test(const SoapySDR::Kwargs &)
{
    maybe_fail("make");
    return new TestDevice();
}

// Its constructor does the registration while the library is being loaded, so the object matters
// although no code refers to it.
static SoapySDR::Registry register_test("skyloomtest", &find_test, &make_test, SOAPY_SDR_ABI_VERSION);
