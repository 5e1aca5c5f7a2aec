// HackRF source: option checks, ppm correction of rate and frequency, device
// set-up through libhackrf, and delivery of each receive transfer to the
// sample FIFO after flipping the sign bit of every byte.
#include "sdr_hackrf.h"

#include <hackrf.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "option_table.h"
#include "sdr.h"

namespace {

// Settings, device handle and delivery of the one HackRF source. The option table writes the
// settings and Open applies them.
struct hackrf_state {
    hackrf_device *device;
    uint64_t freq;  // Hz
    int enable_amp;
    int enable_ant_pwr;
    int lna_gain;  // dB, 0..40 in steps of 8
    int vga_gain;  // dB, 0..62 in steps of 2
    // Open replaces this with the ppm-corrected rate, so afterwards it holds what the device was
    // told and not what the user asked for.
    int rate;      // device samples per second
    int ppm;
    struct sample_delivery delivery;
};

// The option table has no entry for the frequency, so this value, after any ppm correction, is
// what Open tunes to.
constexpr uint64_t DEFAULT_FREQ = 1090000000;
constexpr int DEFAULT_RATE = 2400000;

}  // namespace

// Starts out all zero. The defaults come from hackRFInitConfig, which therefore has to run before
// options are parsed and before Open; run later, it would wipe the options.
static hackrf_state HackRF;

// Asked both by the receive callback and by the loop in Run, which are on different threads.
static bool exitRequested(void)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int stop = Modes.exit.load(std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return stop != 0;
}

void hackRFInitConfig(void)
{
    // Drops the device pointer without closing it, so this belongs before Open or after Close.
    HackRF = hackrf_state{};
    HackRF.freq = DEFAULT_FREQ;
    HackRF.lna_gain = 32;
    HackRF.vga_gain = 50;
    HackRF.rate = DEFAULT_RATE;
}

namespace {

// --lna-gain and --vga-gain: a whole number on the amplifier's grid.
bool parse_amp_gain(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    long long v = 0;
    // Limiting the number to the range of int makes the cast further down exact. Text that is not
    // such a number is refused here.
    if (parse_long_strict(value, INT_MIN, INT_MAX, &v) != PARSE_OK)
        return option_refuse(who, opt, value, err);
    // One parser serves both options, and the name decides the step and the field written.
    bool lna = !strcmp(opt->name, "--lna-gain");
    long grid = lna ? 8 : 2;
    // The step is checked before the range: an LNA gain of 41 is refused as no multiple of 8,
    // while 48 passes here and fails the range check. So does -8, whose remainder is 0.
    if (v % grid) {
        snprintf(err->text, sizeof err->text, "Error: %s must be multiple of %ld", opt->name, grid);
        return false;
    }
    if (v < (long)opt->lo || v > (long)opt->hi) {
        snprintf(err->text, sizeof err->text, "Error: %s range is %.0f - %.0f", opt->name, opt->lo, opt->hi);
        return false;
    }
    (lna ? HackRF.lna_gain : HackRF.vga_gain) = (int)v;
    return true;
}

const struct option_def hackrf_options[] = {
    {"--enable-amp", false, nullptr, "enable amplifier (disabled unless specified)", OPTION_SET_INT, 1, 0,
     &HackRF.enable_amp, nullptr, nullptr},
    {"--enable-antenna-power", false, nullptr, "enable DC power to the antenna connector (disabled unless specified)",
     OPTION_SET_INT, 1, 0, &HackRF.enable_ant_pwr, nullptr, nullptr},
    {"--lna-gain", true, nullptr, "set LNA gain (default: 32dB. Range 0-40 in 8dB steps)", OPTION_CUSTOM, 0, 40,
     nullptr, "must be 0 to 40 in steps of 8", parse_amp_gain},
    {"--vga-gain", true, nullptr, "set VGA gain (default: 50dB. Range 0-62 in 2dB steps)", OPTION_CUSTOM, 0, 62,
     nullptr, "must be 0 to 62 in steps of 2", parse_amp_gain},
    {"--samplerate", true, nullptr, "set sample rate (default: 2400000Hz)", OPTION_INT, 2000000, 20000000, &HackRF.rate,
     nullptr, nullptr},
    {"--ppm", true, nullptr, "ppm correction (default: 0)", OPTION_INT, -1000000, 1000000, &HackRF.ppm, nullptr,
     nullptr},
};

}  // namespace

const struct option_table hackRFOptions =
    option_table_of("HackRF", "      HackRF-specific options (use with --device-type hackrf)", 25, hackrf_options);

void hackRFShowHelp(void)
{
    option_print_help(&hackRFOptions);
}

bool hackRFHandleOption(int argc, char **argv, int *jptr)
{
    return option_handle_argv(&hackRFOptions, argc, argv, jptr);
}

// Corrects rate and frequency by (1e6 - ppm) / 1e6. False (with a message,
// settings unchanged) when the correction leaves no positive value.
static bool applyPpm(void)
{
    if (HackRF.ppm == 0)
        return true;
    // The added 0.5 makes the later cast round to the nearest integer. A rate of 2400000 with 10
    // ppm becomes 2399976.
    double rate = (double)HackRF.rate * (1000000.0 - HackRF.ppm) / 1000000.0 + 0.5;
    int64_t factor = 1000000 - (int64_t)HackRF.ppm;
    // Multiplying before dividing keeps the precision, and 64 bits are enough: 1090000000 * 999990
    // / 1000000 gives 1089989100.
    int64_t freq = (int64_t)HackRF.freq * factor / 1000000;
    // Tested before the cast and before anything is stored, as converting an out-of-range double
    // to int is undefined. A ppm of 1000000 leaves a rate of 0.5 and a frequency of 0, and is
    // refused.
    if (!(rate >= 1.0 && rate <= (double)INT_MAX) || freq <= 0) {
        fprintf(stderr, "HackRF: ppm correction %d leaves no usable frequency or sample rate\n", HackRF.ppm);
        return false;
    }
    HackRF.rate = (int)rate;
    HackRF.freq = (uint64_t)freq;
    return true;
}

// Reports a failed set-up call, closes the device and leaves the library.
static bool failConfigure(const char *call, int code)
{
    // For failures after hackrf_open has succeeded. Clearing the pointer keeps hackRFClose from
    // closing the device and leaving the library a second time.
    fprintf(stderr, "HackRF: %s failed with code %d\n", call, code);
    hackrf_close(HackRF.device);
    hackrf_exit();
    HackRF.device = nullptr;
    return false;
}

bool hackRFOpen(void)
{
    if (HackRF.device)
        return true;
    // The ppm correction makes the device's true rate the one asked for:
    // that rate is the time base of the samples.
    double true_rate = (double)HackRF.rate;
    // Done before the library is started, so a refusal has nothing to release.
    if (!applyPpm())
        return false;

    int status = hackrf_init();
    if (status != HACKRF_SUCCESS) {
        fprintf(stderr, "HackRF: hackrf_init failed with code %d\n", status);
        return false;
    }
    status = hackrf_open(&HackRF.device);
    if (status != HACKRF_SUCCESS) {
        fprintf(stderr, "HackRF: hackrf_open failed with code %d\n", status);
        // The library was started but no device is open, so only hackrf_exit is needed here.
        HackRF.device = nullptr;
        hackrf_exit();
        return false;
    }

    // From here on each failing step goes through failConfigure, which closes the device and
    // leaves the library.
    if ((status = hackrf_set_freq(HackRF.device, HackRF.freq)) != HACKRF_SUCCESS)
        return failConfigure("hackrf_set_freq", status);
    if ((status = hackrf_set_sample_rate(HackRF.device, (double)HackRF.rate)) != HACKRF_SUCCESS)
        return failConfigure("hackrf_set_sample_rate", status);
    if ((status = hackrf_set_amp_enable(HackRF.device, (uint8_t)HackRF.enable_amp)) != HACKRF_SUCCESS)
        return failConfigure("hackrf_set_amp_enable", status);
    if ((status = hackrf_set_lna_gain(HackRF.device, (uint32_t)HackRF.lna_gain)) != HACKRF_SUCCESS)
        return failConfigure("hackrf_set_lna_gain", status);
    if ((status = hackrf_set_vga_gain(HackRF.device, (uint32_t)HackRF.vga_gain)) != HACKRF_SUCCESS)
        return failConfigure("hackrf_set_vga_gain", status);
    if ((status = hackrf_set_antenna_enable(HackRF.device, (uint8_t)HackRF.enable_ant_pwr)) != HACKRF_SUCCESS)
        return failConfigure("hackrf_set_antenna_enable", status);

    fprintf(stderr, "freq : %llu\n", (unsigned long long)HackRF.freq);
    fprintf(stderr, "lna_gain : %d\n", HackRF.lna_gain);
    fprintf(stderr, "vga_gain : %d\n", HackRF.vga_gain);
    fprintf(stderr, "samplerate : %d\n", HackRF.rate);
    fprintf(stderr, "ppm : %d\n", HackRF.ppm);

    // The format is unsigned 8-bit because the callback flips the sign bits before delivery.
    if (!delivery_open(&HackRF.delivery, INPUT_UC8, true_rate)) {
        fprintf(stderr, "HackRF: can't initialize sample converter\n");
        return false;  // the device stays open until hackRFClose
    }
    return true;
}

// Signed bytes to unsigned offset bytes, in place: bit 7 of every byte
// flipped, eight bytes at a time.
static void flipSignBits(uint8_t *bytes, size_t length)
{
    // Flipping bit 7 adds 128 to a signed byte: -128 becomes 0, 0 becomes 128 and 127 becomes 255.
    // The mask is the same in each byte, so the host's byte order doesn't matter.
    const uint64_t mask = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        // Copying through a local word avoids any demand on the alignment of the buffer.
        memcpy(&word, bytes + i, 8);
        word ^= mask;
        memcpy(bytes + i, &word, 8);
    }
    // Handles the last bytes, at most seven, when the length is not a multiple of eight.
    for (; i < length; ++i)
        bytes[i] ^= 0x80;
}

// One filled receive transfer, on libhackrf's thread. 0 goes on, -1 stops.
static int handle_hackrf_samples(hackrf_transfer *transfer)
{
    sdrMonitor();
    if (exitRequested())
        return -1;
    // A negative length would turn into a huge one in the cast below.
    if (transfer->valid_length < 0)
        return -1;

    unsigned length = (unsigned)transfer->valid_length;
    uint8_t *bytes = transfer->buffer;
    flipSignBits(bytes, length);

    delivery_block(&HackRF.delivery, bytes, length / 2, DELIVERY_NO_TIME, 0);
    return 0;
}

bool hackRFRun(void)
{
    // A missing device counts as a failure here, whereas bladeRFRun returns true for it.
    if (!HackRF.device) {
        fprintf(stderr, "hackRFRun: HackRF.device = NULL\n");
        return false;
    }
    // Must come before hackrf_start_rx, since the callback may deliver from its own thread as soon
    // as reception starts.
    delivery_start(&HackRF.delivery);
    int status = hackrf_start_rx(HackRF.device, handle_hackrf_samples, nullptr);
    if (status != HACKRF_SUCCESS) {
        fprintf(stderr, "hackrf_start_rx failed\n");
        fprintf(stderr, "HackRF: hackrf_start_rx failed with code %d\n", status);
        return false;
    }

    // The wait is 100 ms, so an exit request is noticed within about a tenth of a second even when
    // no transfers arrive.
    const struct timespec poll = {0, 100000000};
    // Streaming also ends without hackrf_stop_rx, when the callback returns -1 or the device goes
    // away.
    while (hackrf_is_streaming(HackRF.device) == HACKRF_TRUE) {
        // A device that stops delivering must not hold up shutdown.
        if (exitRequested()) {
            hackrf_stop_rx(HackRF.device);
            break;
        }
        nanosleep(&poll, nullptr);
    }
    fprintf(stderr, "HackRF stopped streaming %d\n", hackrf_is_streaming(HackRF.device));
    // Only the exit flag tells a requested stop from a lost device, as the loop ends the same way
    // for both.
    if (exitRequested())
        return true;
    fprintf(stderr, "HackRF: streaming ended unexpectedly, probably lost the device\n");
    return false;
}

void hackRFClose(void)
{
    // The device is closed before the delivery, so that no callback can still be using the
    // delivery when it is released.
    if (HackRF.device) {
        hackrf_close(HackRF.device);
        hackrf_exit();
        HackRF.device = nullptr;
    }
    // Runs even without a device, because a delivery may be left over or never have been opened.
    delivery_close(&HackRF.delivery);
}
