// RTL-SDR source: device selection by index or serial, the tuner's gains as a
// ladder of steps topped by tuner AGC, and asynchronous streaming into the
// sample FIFO through a bounce buffer.
#include "sdr_rtlsdr.h"

#include <rtl-sdr.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_table.h"
#include "sdr.h"

namespace {

struct rtlsdr_state {
    rtlsdr_dev_t *dev;
    bool digital_agc;
    int ppm_error;
    int direct_sampling;
    uint8_t *bounce_buffer;
    struct sample_delivery delivery;
    int *gains;      // tenths of a dB, ascending, last entry = tuner AGC
    int gain_steps;  // entries in gains, 0 without gain control
    int current_gain;
};

// One librtlsdr transfer: 131,072 UC8 samples.
constexpr uint32_t TRANSFER_BYTES = 262144;
constexpr uint32_t TRANSFER_SAMPLES = TRANSFER_BYTES / 2;
constexpr uint32_t TRANSFER_BUFFERS = 4;
// The AGC step sits 9.0 dB above the highest fixed tuner gain.
constexpr int AGC_STEP_EXTRA = 90;
// librtlsdr's USB strings are at most 256 bytes with the terminator.
constexpr size_t USB_STRING = 256;

struct usb_strings {
    char manufacturer[USB_STRING];
    char product[USB_STRING];
    char serial[USB_STRING];
};

}  // namespace

static rtlsdr_state RTLSDR;
// Set by rtlsdrStop: the end of streaming that follows is no failure.
static std::atomic_bool stop_requested{false};
// Samples of a transfer beyond the bounce buffer (librtlsdr never sends
// more than asked), lost before the next block; the callback's alone.
static unsigned excess_lost;

static bool exitRequested(void)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int stop = Modes.exit.load(std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return stop != 0;
}

// Reads the three strings of device index; librtlsdr's result (0 = read).
static int readUsbStrings(uint32_t index, usb_strings *out)
{
    memset(out, 0, sizeof(*out));
    int result = rtlsdr_get_device_usb_strings(index, out->manufacturer, out->product, out->serial);
    out->manufacturer[USB_STRING - 1] = out->product[USB_STRING - 1] = out->serial[USB_STRING - 1] = 0;
    return result;
}

// Text for a failed librtlsdr call: errno when the library set it, else the
// call's own result code (librtlsdr does not promise errno).
static const char *failureText(int saved_errno, int code, char *scratch, size_t size)
{
    if (saved_errno != 0)
        return strerror(saved_errno);
    snprintf(scratch, size, "librtlsdr error %d", code);
    return scratch;
}

static void showDevices(uint32_t count)
{
    fprintf(stderr, "rtlsdr: found %d device(s):\n", (int)count);
    for (uint32_t i = 0; i < count; ++i) {
        usb_strings s;
        if (readUsbStrings(i, &s) == 0)
            fprintf(stderr, "  %d:  %s, %s, SN: %s\n", (int)i, s.manufacturer, s.product, s.serial);
        else
            fprintf(stderr, "  %d:  unable to read device details\n", (int)i);
    }
}

// The index that text names among count devices, or -1. "0" is index 0; other
// text starting with "0" is only a serial; a complete decimal number below
// count is an index; otherwise exact, prefix and suffix serial passes.
static int selectDevice(const char *text, uint32_t count)
{
    if (count == 0)
        return -1;
    if (!strcmp(text, "0"))
        return 0;
    long long index = 0;
    if (text[0] != '0' && parse_long_strict(text, 0, (long long)count - 1, &index) == PARSE_OK)
        return (int)index;

    size_t text_len = strlen(text);
    for (int pass = 0; pass < 3; ++pass) {
        for (uint32_t i = 0; i < count; ++i) {
            usb_strings s;
            if (readUsbStrings(i, &s) != 0)
                continue;
            size_t serial_len = strlen(s.serial);
            bool match = false;
            if (pass == 0)
                match = !strcmp(s.serial, text);
            else if (pass == 1)
                match = !strncmp(s.serial, text, text_len);
            else
                match = serial_len > text_len && !strcmp(s.serial + serial_len - text_len, text);
            if (match)
                return (int)i;
        }
    }
    return -1;
}

// Start step for the gain request: AGC = the tuner AGC step, maximum = the
// highest fixed gain, else the fixed gain nearest in dB to the request
// clamped into the tuner's range (lower step on a tie).
static int startGainStep(void)
{
    int agc_step = RTLSDR.gain_steps - 1;
    struct gain_request request = gain_requested();
    if (request.kind == GAIN_REQUEST_AGC)
        return agc_step;
    if (request.kind == GAIN_REQUEST_MAX)
        return agc_step - 1;
    double db = gain_clamped_db("rtlsdr", request, RTLSDR.gains[0] / 10.0, RTLSDR.gains[agc_step - 1] / 10.0);
    int best = 0;
    double best_distance = fabs(RTLSDR.gains[0] / 10.0 - db);
    for (int step = 1; step < agc_step; ++step) {
        double distance = fabs(RTLSDR.gains[step] / 10.0 - db);
        if (distance < best_distance) {
            best = step;
            best_distance = distance;
        }
    }
    return best;
}

// Builds the gain ladder from the tuner's gains. False (message printed,
// nothing new held) when the tuner's gains can't be read.
static bool buildGainLadder(void)
{
    int count = rtlsdr_get_tuner_gains(RTLSDR.dev, nullptr);
    if (count <= 0) {
        fprintf(stderr, "rtlsdr: error getting tuner gains\n");
        return false;
    }
    int *gains = static_cast<int *>(calloc((size_t)count + 1, sizeof(int)));
    if (!gains) {
        fprintf(stderr, "rtlsdr: can't allocate gain table\n");
        return false;
    }
    if (rtlsdr_get_tuner_gains(RTLSDR.dev, gains) != count) {
        fprintf(stderr, "rtlsdr: error getting tuner gains\n");
        free(gains);
        return false;
    }
    std::sort(gains, gains + count);
    gains[count] = gains[count - 1] + AGC_STEP_EXTRA;
    RTLSDR.gains = gains;
    RTLSDR.gain_steps = count + 1;
    return true;
}

void rtlsdrInitConfig(void)
{
    RTLSDR = rtlsdr_state{};
}

namespace {

const struct option_def rtlsdr_options[] = {
    {"--device", true, "<index|serial>", "select device by index or serial number", OPTION_HELP, 0, 0, nullptr, nullptr,
     nullptr},
    {"--enable-agc", false, nullptr, "enable digital AGC (not tuner AGC!)", OPTION_SET_BOOL, 0, 0, &RTLSDR.digital_agc,
     nullptr, nullptr},
    {"--ppm", true, "<correction>", "set oscillator frequency correction in PPM", OPTION_INT, -1000, 1000,
     &RTLSDR.ppm_error, nullptr, nullptr},
    {"--direct", true, "<0|1|2>", "set direct sampling mode", OPTION_INT, 0, 2, &RTLSDR.direct_sampling, nullptr,
     nullptr},
};

}  // namespace

const struct option_table rtlsdrOptions =
    option_table_of("rtlsdr", "      rtlsdr-specific options (use with --device-type rtlsdr)", 25, rtlsdr_options);

void rtlsdrShowHelp(void)
{
    option_print_help(&rtlsdrOptions);
}

bool rtlsdrHandleOption(int argc, char **argv, int *jptr)
{
    return option_handle_argv(&rtlsdrOptions, argc, argv, jptr);
}

bool rtlsdrOpen(void)
{
    if (RTLSDR.dev)
        return true;

    uint32_t count = rtlsdr_get_device_count();
    if (count == 0) {
        fprintf(stderr, "rtlsdr: no supported devices found.\n");
        return false;
    }
    // The rate goes to the device as a 32-bit integer and divides timestamps.
    if (!(Modes.sample_rate >= 1.0 && Modes.sample_rate <= (double)UINT32_MAX)) {
        fprintf(stderr, "rtlsdr: unsupported sample rate %.0f\n", Modes.sample_rate);
        return false;
    }

    int index = 0;
    if (Modes.dev_name) {
        index = selectDevice(Modes.dev_name, count);
        if (index < 0) {
            fprintf(stderr, "rtlsdr: no device matching '%s' found.\n", Modes.dev_name);
            showDevices(count);
            return false;
        }
    }

    char scratch[64];
    usb_strings strings;
    errno = 0;
    int result = readUsbStrings((uint32_t)index, &strings);
    if (result != 0) {
        int saved = errno;
        fprintf(stderr, "rtlsdr: error querying device #%d: %s\n", index,
                failureText(saved, result, scratch, sizeof(scratch)));
        return false;
    }
    const char *name = rtlsdr_get_device_name((uint32_t)index);
    fprintf(stderr, "rtlsdr: using device #%d: %s (%s, %s, SN %s)\n", index, name ? name : "", strings.manufacturer,
            strings.product, strings.serial);

    errno = 0;
    result = rtlsdr_open(&RTLSDR.dev, (uint32_t)index);
    if (result < 0) {
        int saved = errno;
        RTLSDR.dev = nullptr;
        fprintf(stderr, "rtlsdr: error opening the RTLSDR device: %s\n",
                failureText(saved, result, scratch, sizeof(scratch)));
        return false;
    }

    if (RTLSDR.direct_sampling) {
        fprintf(stderr, "rtlsdr: direct sampling from input %d\n", RTLSDR.direct_sampling);
        rtlsdr_set_direct_sampling(RTLSDR.dev, RTLSDR.direct_sampling);
        RTLSDR.gain_steps = 0;
    } else {
        if (!buildGainLadder())
            return false;  // the device stays open until rtlsdrClose
        rtlsdrSetGain(startGainStep());
    }

    if (RTLSDR.digital_agc) {
        fprintf(stderr, "rtlsdr: enabling digital AGC\n");
        rtlsdr_set_agc_mode(RTLSDR.dev, 1);
    }

    rtlsdr_set_freq_correction(RTLSDR.dev, RTLSDR.ppm_error);
    rtlsdr_set_center_freq(RTLSDR.dev, (uint32_t)Modes.freq);
    rtlsdr_set_sample_rate(RTLSDR.dev, (uint32_t)Modes.sample_rate);
    rtlsdr_reset_buffer(RTLSDR.dev);

    if (!delivery_open(&RTLSDR.delivery, INPUT_UC8, Modes.sample_rate)) {
        fprintf(stderr, "rtlsdr: can't initialize sample converter\n");
        rtlsdrClose();
        return false;
    }

    RTLSDR.bounce_buffer = static_cast<uint8_t *>(malloc(TRANSFER_BYTES));
    if (!RTLSDR.bounce_buffer) {
        fprintf(stderr, "rtlsdr: can't allocate bounce buffer\n");
        rtlsdrClose();
        return false;
    }

    if (Modes.adaptive_range_target == 0.0f)
        Modes.adaptive_range_target = 30.0f;
    return true;
}

// One transfer from librtlsdr, on the thread inside rtlsdr_read_async.
static void rtlsdrCallback(unsigned char *buf, uint32_t len, void *ctx)
{
    (void)ctx;
    sdrMonitor();
    if (exitRequested()) {
        rtlsdr_cancel_async(RTLSDR.dev);
        return;
    }
    if (len < 2)
        return;
    // The samples go through the bounce buffer, which holds one transfer;
    // anything beyond (librtlsdr never sends more) is lost.
    unsigned n = std::min(len / 2, TRANSFER_SAMPLES);
    memcpy(RTLSDR.bounce_buffer, buf, (size_t)n * 2);
    unsigned lost = excess_lost;
    excess_lost = len / 2 - n;
    delivery_block(&RTLSDR.delivery, RTLSDR.bounce_buffer, n, DELIVERY_NO_TIME, lost);
}

bool rtlsdrRun(void)
{
    if (!RTLSDR.dev)
        return true;
    delivery_start(&RTLSDR.delivery);
    stop_requested.store(false);
    excess_lost = 0;
    int status = rtlsdr_read_async(RTLSDR.dev, rtlsdrCallback, nullptr, TRANSFER_BUFFERS, TRANSFER_BYTES);
    if (exitRequested() || stop_requested.load())
        return true;
    fprintf(stderr, "rtlsdr: rtlsdr_read_async returned unexpectedly, probably lost the USB "
                    "device, bailing out\n");
    if (status < 0)
        fprintf(stderr, "rtlsdr: rtlsdr_read_async failed with code %d\n", status);
    return false;
}

void rtlsdrStop(void)
{
    if (RTLSDR.dev) {
        stop_requested.store(true);
        rtlsdr_cancel_async(RTLSDR.dev);
    }
}

void rtlsdrClose(void)
{
    if (RTLSDR.dev) {
        rtlsdr_close(RTLSDR.dev);
        RTLSDR.dev = nullptr;
    }
    delivery_close(&RTLSDR.delivery);
    free(RTLSDR.bounce_buffer);
    RTLSDR.bounce_buffer = nullptr;
    free(RTLSDR.gains);
    RTLSDR.gains = nullptr;
    // No ladder any more: the gain operations report no gain control.
    RTLSDR.gain_steps = 0;
    RTLSDR.current_gain = 0;
}

int rtlsdrGetGain(void)
{
    return RTLSDR.current_gain;
}

int rtlsdrGetMaxGain(void)
{
    return RTLSDR.gain_steps - 1;
}

double rtlsdrGetGainDb(int step)
{
    if (!RTLSDR.gains)
        return 0.0;
    step = std::clamp(step, 0, RTLSDR.gain_steps - 1);
    return RTLSDR.gains[step] / 10.0;
}

int rtlsdrSetGain(int step)
{
    if (!RTLSDR.gains)
        return -1;
    if (step < 0)
        step = 0;
    int agc_step = RTLSDR.gain_steps - 1;
    if (step >= agc_step) {
        if (rtlsdr_set_tuner_gain_mode(RTLSDR.dev, 0) < 0) {
            fprintf(stderr, "rtlsdr: failed to enable tuner AGC\n");
            return RTLSDR.current_gain;
        }
        fprintf(stderr, "rtlsdr: tuner gain set to about %.1f dB (gain step %d) (tuner AGC enabled)\n",
                RTLSDR.gains[agc_step] / 10.0, agc_step);
        RTLSDR.current_gain = agc_step;
        return agc_step;
    }
    if (rtlsdr_set_tuner_gain_mode(RTLSDR.dev, 1) < 0) {
        fprintf(stderr, "rtlsdr: failed to disable tuner AGC\n");
        return RTLSDR.current_gain;
    }
    if (rtlsdr_set_tuner_gain(RTLSDR.dev, RTLSDR.gains[step]) < 0) {
        fprintf(stderr, "rtlsdr: failed to set tuner gain to %.1fdB\n", RTLSDR.gains[step] / 10.0);
        return RTLSDR.current_gain;
    }
    fprintf(stderr, "rtlsdr: tuner gain set to %.1f dB (gain step %d)\n", RTLSDR.gains[step] / 10.0, step);
    RTLSDR.current_gain = step;
    return step;
}
