// Scripted libbladeRF: implements exactly the calls the bladeRF source makes,
// against the installed libbladeRF headers.
#include "bladerf_double.h"

#include <cstdio>
#include <cstring>

// Stands in for libbladeRF by keeping one script, one text log of calls and two live-object
// counters in file-level state shared by the functions below. A test resets that state, edits the
// script through the reference it is given, and then lets the source call the bladerf_* functions.
// Those log their arguments and mostly take their status from record(), while setters leave their
// values in the log for some getters to read back. bladerf_stream plays the scripted transfers
// into the callback stored by bladerf_init_stream, on the caller's thread.
struct bladerf {
    int id;
};

// State kept between bladerf_init_stream and bladerf_deinit_stream. The buffer list has one entry
// whatever number of buffers was asked for, so a callback must work on the sample pointer it is
// passed.
struct bladerf_stream {
    struct bladerf *dev;
    bladerf_stream_cb callback;
    void *user_data;
    size_t samples_per_buffer;
    std::vector<uint32_t> buffer;  // one transfer buffer, 4-byte words
    void *buffer_list[1];
};

static bladerf_double_script script;
static std::vector<std::string> calls;
static int open_devices = 0;
static int live_streams = 0;
// Index of the next scripted call to play. Zero also means that no scripted call has been played
// yet, which keeps between_stream_calls from running.
static size_t next_stream_call = 0;
// Each successful open hands out this same object, so open_devices counts opens and not distinct
// handles.
static bladerf device_instance = {1};

// argc says how many of the two numbers go into the text: fmt("set_gain", 0, 66, 2) gives
// "set_gain 0 66", while argc 0 gives the bare name.
static std::string fmt(const char *name, long long a = 0, long long b = 0, int argc = 0)
{
    char text[256];
    if (argc == 0)
        snprintf(text, sizeof text, "%s", name);
    else if (argc == 1)
        snprintf(text, sizeof text, "%s %lld", name, a);
    else
        snprintf(text, sizeof text, "%s %lld %lld", name, a, b);
    return text;
}

// Records the call and returns its scripted status (0 unless it is the one
// made to fail).
static int record(const std::string &name, const std::string &text)
{
    // Logged before the failure check, so a call that is made to fail still shows up in the log.
    calls.push_back(text);
    // The whole name must match, and it can be finer than the logged text: "set_gain_tx" fails a
    // call that is logged as "set_gain 1 -100".
    if (!script.fail_call.empty() && script.fail_call == name)
        return script.fail_status;
    return 0;
}

void bladerf_double_reset(void)
{
    // Value initialisation zeroes the numbers and empties the strings, lists and hook, so the
    // lines below set the fields that need another value.
    script = bladerf_double_script{};
    script.open_status = 0;
    script.fpga_size = BLADERF_FPGA_40KLE;
    script.speed = BLADERF_DEVICE_SPEED_HIGH;
    script.fail_status = BLADERF_ERR_IO;
    script.lna_gain = BLADERF_LNA_GAIN_MAX;
    script.rxvga1 = 30;
    script.rxvga2 = 3;
    memset(&script.dc_cals, 0, sizeof script.dc_cals);
    calls.clear();
    open_devices = 0;
    live_streams = 0;
    next_stream_call = 0;
}

bladerf_double_script &bladerf_double(void)
{
    return script;
}
// Rewinds the position alone; script, log and counters stay. The next bladerf_stream call counts
// as the first again and skips the hook.
void bladerf_double_reset_stream_position(void)
{
    next_stream_call = 0;
}
const std::vector<std::string> &bladerf_double_calls(void)
{
    return calls;
}
int bladerf_double_open_devices(void)
{
    return open_devices;
}
int bladerf_double_live_streams(void)
{
    return live_streams;
}

// A plain text prefix, not a match on whole arguments: "set_gain 0 5" is also found in "set_gain 0
// 50".
bool bladerf_double_called(const std::string &prefix)
{
    for (const auto &c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

std::vector<uint8_t> bladerf_double_transfer(unsigned block_size, const std::vector<uint64_t> &timestamps,
                                             const std::vector<uint32_t> &flags, const std::vector<int16_t> &iq,
                                             size_t iq_first_sample, uint32_t magic)
{
    std::vector<uint8_t> out(block_size * timestamps.size(), 0);
    // Each block has a 16-byte header (4 magic, 8 timestamp, 4 flags), then 4 bytes per I/Q pair:
    // 1024 bytes hold 252 samples, 2048 hold 508.
    size_t per_block = (block_size - 16) / 4;
    size_t sample = iq_first_sample;
    for (size_t k = 0; k < timestamps.size(); ++k) {
        uint8_t *b = out.data() + k * block_size;
        // Header fields are written byte by byte, lowest first, so the layout doesn't depend on
        // the host: 0x12344321 becomes 21 43 34 12.
        for (int i = 0; i < 4; ++i)
            b[i] = (uint8_t)(magic >> (8 * i));
        for (int i = 0; i < 8; ++i)
            b[4 + i] = (uint8_t)(timestamps[k] >> (8 * i));
        uint32_t f = k < flags.size() ? flags[k] : 0;
        for (int i = 0; i < 4; ++i)
            b[12 + i] = (uint8_t)(f >> (8 * i));
        // sample isn't reset between blocks, so with 1024-byte blocks and a start of 0, block 1
        // begins at pair 252 of iq.
        for (size_t s = 0; s < per_block; ++s, ++sample) {
            int16_t i_val = 2 * sample + 1 < iq.size() ? iq[2 * sample] : 0;
            int16_t q_val = 2 * sample + 1 < iq.size() ? iq[2 * sample + 1] : 0;
            uint8_t *p = b + 16 + 4 * s;
            p[0] = (uint8_t)(i_val & 0xff);
            // The cast to unsigned keeps the sign bits as plain data: -2 is 0xfffe and is stored
            // as fe ff.
            p[1] = (uint8_t)((uint16_t)i_val >> 8);
            p[2] = (uint8_t)(q_val & 0xff);
            p[3] = (uint8_t)((uint16_t)q_val >> 8);
        }
    }
    return out;
}

extern "C" {

void bladerf_set_usb_reset_on_open(bool enabled)
{
    calls.push_back(fmt("set_usb_reset_on_open", enabled, 0, 1));
}

// The result comes from open_status and not from fail_call. A negative status leaves *device and
// the open count untouched; a null identifier is logged as "(null)".
int bladerf_open(struct bladerf **device, const char *identifier)
{
    calls.push_back(std::string("open ") + (identifier ? identifier : "(null)"));
    if (script.open_status < 0)
        return script.open_status;
    *device = &device_instance;
    open_devices++;
    return 0;
}

void bladerf_close(struct bladerf *)
{
    calls.push_back("close");
    // Not limited at zero, so one close too many shows as a count of -1 in the tests that expect
    // 0.
    open_devices--;
}

// Not logged, so printing an error doesn't change the sequence of calls that tests examine.
const char *bladerf_strerror(int error)
{
    switch (error) {
    case BLADERF_ERR_IO:
        return "File or device I/O failure";
    case BLADERF_ERR_TIMEOUT:
        return "Operation timed out";
    case BLADERF_ERR_NODEV:
        return "No devices available";
    default:
        return "Unexpected error";
    }
}

int bladerf_get_fpga_size(struct bladerf *, bladerf_fpga_size *size)
{
    int st = record("get_fpga_size", "get_fpga_size");
    if (st == 0)
        *size = script.fpga_size;
    return st;
}

int bladerf_load_fpga(struct bladerf *, const char *fpga)
{
    return record("load_fpga", std::string("load_fpga ") + fpga);
}

// Has no status to return, so fail_call doesn't act on it; a test provokes the failure by
// scripting an unknown speed.
bladerf_dev_speed bladerf_device_speed(struct bladerf *)
{
    calls.push_back("device_speed");
    return script.speed;
}

int bladerf_set_sample_rate(struct bladerf *, bladerf_channel ch, bladerf_sample_rate rate, bladerf_sample_rate *actual)
{
    // The request is echoed as the actual rate, even when the call is scripted to fail; a null
    // pointer is allowed.
    if (actual)
        *actual = rate;
    return record("set_sample_rate", fmt("set_sample_rate", ch, rate, 2));
}

int bladerf_set_frequency(struct bladerf *, bladerf_channel ch, bladerf_frequency frequency)
{
    return record("set_frequency", fmt("set_frequency", ch, (long long)frequency, 2));
}

int bladerf_set_lpf_mode(struct bladerf *, bladerf_channel ch, bladerf_lpf_mode mode)
{
    return record("set_lpf_mode", fmt("set_lpf_mode", ch, mode, 2));
}

int bladerf_set_bandwidth(struct bladerf *, bladerf_channel ch, bladerf_bandwidth bandwidth, bladerf_bandwidth *actual)
{
    if (actual)
        *actual = bandwidth;
    return record("set_bandwidth", fmt("set_bandwidth", ch, bandwidth, 2));
}

int bladerf_set_gain(struct bladerf *, bladerf_channel ch, bladerf_gain gain)
{
    // The two directions have separate failure names so that a test can fail one of them, while
    // the log text tells them apart by channel number.
    return record(ch == BLADERF_MODULE_TX ? "set_gain_tx" : "set_gain_rx", fmt("set_gain", ch, gain, 2));
}

int bladerf_set_loopback(struct bladerf *, bladerf_loopback lb)
{
    return record("set_loopback", fmt("set_loopback", lb, 0, 1));
}

int bladerf_calibrate_dc(struct bladerf *, bladerf_cal_module module)
{
    // The name serves as both failure key and log text, so the log shows which calibration ran
    // without an argument.
    const char *name = module == BLADERF_DC_CAL_LPF_TUNING ? "calibrate_dc_lpf_tuning"
                       : module == BLADERF_DC_CAL_RX_LPF   ? "calibrate_dc_rx_lpf"
                       : module == BLADERF_DC_CAL_RXVGA2   ? "calibrate_dc_rxvga2"
                                                           : "calibrate_dc_other";
    return record(name, name);
}

int bladerf_get_sample_rate(struct bladerf *, bladerf_channel, bladerf_sample_rate *rate)
{
    int st = record("get_sample_rate", "get_sample_rate");
    *rate = 9600000;
    // The loop runs on to the end, so the last rate set wins: "set_sample_rate 0 2400000" gives
    // 2400000, the number after the last space. Without such a call the value above stays.
    for (const auto &c : calls)
        if (c.rfind("set_sample_rate", 0) == 0)
            *rate = (bladerf_sample_rate)atoll(c.substr(c.rfind(' ') + 1).c_str());
    return st;
}

// Reports 1090 MHz whatever frequency was set.
int bladerf_get_frequency(struct bladerf *, bladerf_channel, bladerf_frequency *frequency)
{
    *frequency = 1090000000;
    return record("get_frequency", "get_frequency");
}

int bladerf_get_lpf_mode(struct bladerf *, bladerf_channel, bladerf_lpf_mode *mode)
{
    *mode = BLADERF_LPF_NORMAL;
    // The mode was logged as its enum number, so "set_lpf_mode 0 1" reads back as mode 1; the last
    // one set wins.
    for (const auto &c : calls)
        if (c.rfind("set_lpf_mode", 0) == 0)
            *mode = (bladerf_lpf_mode)atoi(c.substr(c.rfind(' ') + 1).c_str());
    return record("get_lpf_mode", "get_lpf_mode");
}

int bladerf_get_bandwidth(struct bladerf *, bladerf_channel, bladerf_bandwidth *bandwidth)
{
    *bandwidth = 0;
    // As for the sample rate, the last logged bandwidth wins; 0 is reported when none was set.
    for (const auto &c : calls)
        if (c.rfind("set_bandwidth", 0) == 0)
            *bandwidth = (bladerf_bandwidth)atoll(c.substr(c.rfind(' ') + 1).c_str());
    return record("get_bandwidth", "get_bandwidth");
}

int bladerf_get_lna_gain(struct bladerf *, bladerf_lna_gain *gain)
{
    *gain = script.lna_gain;
    return record("get_lna_gain", "get_lna_gain");
}

int bladerf_get_rxvga1(struct bladerf *, int *gain)
{
    *gain = script.rxvga1;
    return record("get_rxvga1", "get_rxvga1");
}

int bladerf_get_rxvga2(struct bladerf *, int *gain)
{
    *gain = script.rxvga2;
    return record("get_rxvga2", "get_rxvga2");
}

int bladerf_get_correction(struct bladerf *, bladerf_channel, bladerf_correction corr, bladerf_correction_value *value)
{
    // A correction other than these four leaves *value as the caller had it, though the call is
    // still logged.
    switch (corr) {
    case BLADERF_CORR_DCOFF_I:
        *value = script.corr_dc_i;
        break;
    case BLADERF_CORR_DCOFF_Q:
        *value = script.corr_dc_q;
        break;
    case BLADERF_CORR_PHASE:
        *value = script.corr_phase;
        break;
    case BLADERF_CORR_GAIN:
        *value = script.corr_gain;
        break;
    }
    return record("get_correction", fmt("get_correction", corr, 0, 1));
}

int bladerf_lms_get_dc_cals(struct bladerf *, struct bladerf_lms_dc_cals *dc_cals)
{
    *dc_cals = script.dc_cals;
    return record("lms_get_dc_cals", "lms_get_dc_cals");
}

int bladerf_init_stream(struct bladerf_stream **stream, struct bladerf *dev, bladerf_stream_cb callback,
                        void ***buffers, size_t num_buffers, bladerf_format format, size_t samples_per_buffer,
                        size_t num_transfers, void *user_data)
{
    // Formatted here because fmt() takes at most two numbers.
    char text[160];
    snprintf(text, sizeof text, "init_stream %zu %d %zu %zu", num_buffers, (int)format, samples_per_buffer,
             num_transfers);
    int st = record("init_stream", text);
    // Returns before anything is allocated, so a failed call leaves nothing to free and doesn't
    // raise live_streams.
    if (st < 0)
        return st;
    auto *s = new struct bladerf_stream;
    s->dev = dev;
    s->callback = callback;
    s->user_data = user_data;
    s->samples_per_buffer = samples_per_buffer;
    s->buffer.assign(samples_per_buffer, 0);
    s->buffer_list[0] = s->buffer.data();
    *buffers = s->buffer_list;
    *stream = s;
    live_streams++;
    return 0;
}

int bladerf_set_stream_timeout(struct bladerf *, bladerf_direction dir, unsigned int timeout)
{
    return record("set_stream_timeout", fmt("set_stream_timeout", dir, timeout, 2));
}

// Turning on and turning off can be made to fail separately, though both are logged as
// "enable_module" with the flag as last number.
int bladerf_enable_module(struct bladerf *, bladerf_channel ch, bool enable)
{
    return record(enable ? "enable_module_on" : "enable_module_off", fmt("enable_module", ch, enable, 2));
}

int bladerf_stream(struct bladerf_stream *stream, bladerf_channel_layout layout)
{
    calls.push_back(fmt("stream", layout, 0, 1));
    // Runs before the script is looked at, so the hook may free FIFO buffers or add stream calls
    // for this very call to play.
    if (next_stream_call > 0 && script.between_stream_calls)
        script.between_stream_calls();
    // With the script used up, the stream ends at once with status 0, as if it had finished by
    // itself.
    if (next_stream_call >= script.stream_calls.size())
        return 0;
    // The reference points into the script's list, so stream_calls must not be changed from within
    // the callbacks below.
    const bladerf_double_stream_call &call = script.stream_calls[next_stream_call++];
    for (const auto &t : call.transfers) {
        // The transfer is copied into the stream's own buffer, as the library
        // hands out its buffers; longer transfers get a buffer of their size.
        if (t.size() > stream->buffer.size() * 4)
            stream->buffer.assign((t.size() + 3) / 4, 0);
        memcpy(stream->buffer.data(), t.data(), t.size());
        // The length is passed in 4-byte words with the headers counted in: a 1024-byte block
        // makes 256, not 252.
        void *back =
            stream->callback(stream->dev, stream, nullptr, stream->buffer.data(), t.size() / 4, stream->user_data);
        // A null return is the callback's request to stop: the remaining transfers and the
        // scripted status are dropped. Another pointer just means go on.
        if (!back)
            return 0;
    }
    return call.status;
}

// Takes a stream made by bladerf_init_stream and frees its buffer too, so sample pointers handed
// to the callback end here.
void bladerf_deinit_stream(struct bladerf_stream *stream)
{
    calls.push_back("deinit_stream");
    live_streams--;
    delete stream;
}

}  // extern "C"
