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

#include "sdr.h"

namespace {

struct hackrf_state {
    hackrf_device *device;
    uint64_t freq;  // Hz
    int enable_amp;
    int enable_ant_pwr;
    int lna_gain;  // dB, 0..40 in steps of 8
    int vga_gain;  // dB, 0..62 in steps of 2
    int rate;      // device samples per second
    int ppm;
    iq_convert_fn converter;
    struct converter_state *converter_state;
};

constexpr uint64_t DEFAULT_FREQ = 1090000000;
constexpr int DEFAULT_RATE = 2400000;

}  // namespace

static hackrf_state HackRF;
// Delivery counters, touched only by the receive callback (reset by Run
// before the receive thread starts).
static unsigned dropped;
static uint64_t sampleCounter;

static bool exitRequested(void)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int stop = Modes.exit.load(std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return stop != 0;
}

void hackRFInitConfig(void)
{
    HackRF = hackrf_state{};
    HackRF.freq = DEFAULT_FREQ;
    HackRF.lna_gain = 32;
    HackRF.vga_gain = 50;
    HackRF.rate = DEFAULT_RATE;
}

void hackRFShowHelp(void)
{
    printf("      HackRF-specific options (use with --device-type hackrf)\n");
    printf("\n");
    printf("--enable-amp             enable amplifier (disabled unless specified)\n");
    printf("--enable-antenna-power   enable DC power to the antenna connector (disabled unless specified)\n");
    printf("--lna-gain               set LNA gain (default: 32dB. Range 0-40 in 8dB steps)\n");
    printf("--vga-gain               set VGA gain (default: 50dB. Range 0-62 in 2dB steps)\n");
    printf("--samplerate             set sample rate (default: 2400000Hz)\n");
    printf("--ppm                    ppm correction (default: 0)\n");
    printf("\n");
}

// Reads a whole decimal int; false (with a message) for anything else.
static bool parseDecimal(const char *option, const char *text, int *out)
{
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || *end != 0 || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        fprintf(stderr, "HackRF: invalid value '%s' for %s\n", text, option);
        return false;
    }
    *out = (int)value;
    return true;
}

bool hackRFHandleOption(int argc, char **argv, int *jptr)
{
    int j = *jptr;
    bool more = j + 1 < argc;
    const char *option = argv[j];
    int value = 0;

    if (!strcmp(option, "--lna-gain") && more) {
        if (!parseDecimal(option, argv[j + 1], &value))
            return false;
        if (value % 8) {
            fprintf(stderr, "Error: --lna-gain must be multiple of 8\n");
            return false;
        }
        if ((unsigned)value > 40) {
            fprintf(stderr, "Error: --lna-gain range is 0 - 40\n");
            return false;
        }
        HackRF.lna_gain = value;
        *jptr = j + 1;
        return true;
    }
    if (!strcmp(option, "--vga-gain") && more) {
        if (!parseDecimal(option, argv[j + 1], &value))
            return false;
        if (value % 2) {
            fprintf(stderr, "Error: --vga-gain must be multiple of 2\n");
            return false;
        }
        if ((unsigned)value > 62) {
            fprintf(stderr, "Error: --vga-gain range is 0 - 62\n");
            return false;
        }
        HackRF.vga_gain = value;
        *jptr = j + 1;
        return true;
    }
    if (!strcmp(option, "--ppm") && more) {
        if (!parseDecimal(option, argv[j + 1], &HackRF.ppm))
            return false;
        *jptr = j + 1;
        return true;
    }
    if (!strcmp(option, "--samplerate") && more) {
        if (!parseDecimal(option, argv[j + 1], &HackRF.rate))
            return false;
        *jptr = j + 1;
        return true;
    }
    if (!strcmp(option, "--enable-amp")) {
        HackRF.enable_amp = 1;
        return true;
    }
    if (!strcmp(option, "--enable-antenna-power")) {
        HackRF.enable_ant_pwr = 1;
        return true;
    }
    return false;
}

// Corrects rate and frequency by (1e6 - ppm) / 1e6. False (with a message,
// settings unchanged) when the correction leaves no positive value.
static bool applyPpm(void)
{
    if (HackRF.ppm == 0)
        return true;
    double rate = (double)HackRF.rate * (1000000.0 - HackRF.ppm) / 1000000.0 + 0.5;
    int64_t factor = 1000000 - (int64_t)HackRF.ppm;
    int64_t freq = (int64_t)HackRF.freq * factor / 1000000;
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
        HackRF.device = nullptr;
        hackrf_exit();
        return false;
    }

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

    HackRF.converter = init_converter(INPUT_UC8, Modes.sample_rate, Modes.dc_filter, &HackRF.converter_state);
    if (!HackRF.converter) {
        fprintf(stderr, "HackRF: can't initialize sample converter\n");
        return false;  // the device stays open until hackRFClose
    }
    return true;
}

// Signed bytes to unsigned offset bytes, in place: bit 7 of every byte
// flipped, eight bytes at a time.
static void flipSignBits(uint8_t *bytes, size_t length)
{
    const uint64_t mask = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, bytes + i, 8);
        word ^= mask;
        memcpy(bytes + i, &word, 8);
    }
    for (; i < length; ++i)
        bytes[i] ^= 0x80;
}

// One filled receive transfer, on libhackrf's thread. 0 goes on, -1 stops.
static int handle_hackrf_samples(hackrf_transfer *transfer)
{
    sdrMonitor();
    if (exitRequested())
        return -1;
    if (transfer->valid_length < 0)
        return -1;

    unsigned length = (unsigned)transfer->valid_length;
    uint8_t *bytes = transfer->buffer;
    flipSignBits(bytes, length);

    unsigned n = length / 2;
    struct mag_buf *out = fifo_acquire(0);
    if (!out) {
        sampleCounter += n;
        dropped += n;
        return 0;
    }

    out->flags = 0;
    if (dropped) {
        out->dropped = dropped;
        out->flags = MAGBUF_DISCONTINUOUS;
    }
    dropped = 0;

    out->sampleTimestamp = (uint64_t)((double)sampleCounter * 12000000.0 / Modes.sample_rate);
    sampleCounter += n;
    out->sysTimestamp = mstime() - (uint64_t)(n * 1000.0 / Modes.sample_rate);

    unsigned room = out->totalLength > out->overlap ? out->totalLength - out->overlap : 0;
    unsigned todo = std::min(n, room);
    dropped = n - todo;

    HackRF.converter(bytes, out->data + out->overlap, todo, HackRF.converter_state, &out->mean_level, &out->mean_power);
    out->validLength = out->overlap + todo;
    fifo_enqueue(out);
    return 0;
}

void hackRFRun(void)
{
    if (!HackRF.device) {
        fprintf(stderr, "hackRFRun: HackRF.device = NULL\n");
        return;
    }
    sampleCounter = 0;
    dropped = 0;
    if (hackrf_start_rx(HackRF.device, handle_hackrf_samples, nullptr) != HACKRF_SUCCESS) {
        fprintf(stderr, "hackrf_start_rx failed\n");
        hackRFClose();
        exit(1);
    }

    const struct timespec poll = {0, 100000000};
    while (hackrf_is_streaming(HackRF.device) == HACKRF_TRUE) {
        // A device that stops delivering must not hold up shutdown.
        if (exitRequested()) {
            hackrf_stop_rx(HackRF.device);
            break;
        }
        nanosleep(&poll, nullptr);
    }
    fprintf(stderr, "HackRF stopped streaming %d\n", hackrf_is_streaming(HackRF.device));
}

void hackRFClose(void)
{
    if (HackRF.device) {
        hackrf_close(HackRF.device);
        hackrf_exit();
        HackRF.device = nullptr;
    }
    if (HackRF.converter || HackRF.converter_state) {
        if (HackRF.converter_state)
            cleanup_converter(HackRF.converter_state);
        HackRF.converter = nullptr;
        HackRF.converter_state = nullptr;
    }
}
