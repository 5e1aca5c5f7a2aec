// bladeRF source: configures a first-generation bladeRF through libbladeRF,
// streams in the SC16 Q11 metadata format and delivers the samples through
// the FIFO and the converter. Device timestamps stamp every buffer; a gap
// (device overrun, timestamp jump, full FIFO) always starts a new buffer.
#include "sdr_bladerf.h"

#include <libbladeRF.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdr.h"

namespace {

struct bladerf_source_state {
    char *fpga_path;  // null: choose by FPGA size; "": load none
    unsigned decimation;
    bladerf_lpf_mode lpf_mode;
    unsigned lpf_bandwidth;
    struct bladerf *device;
    iq_convert_fn converter;
    struct converter_state *converter_state;
    unsigned block_size;  // bytes per metadata block
};

constexpr uint32_t META_MAGIC = 0x12344321;
constexpr unsigned META_HEADER_BYTES = 16;
constexpr size_t STREAM_SAMPLES = 131072;  // samples (4-byte words) per stream buffer
constexpr size_t STREAM_BUFFERS = 7;
constexpr size_t STREAM_TRANSFERS = 7;
constexpr unsigned WEDGED_TIMEOUTS = 5;

const char *const FPGA_40KLE_PATH = "/usr/share/Nuand/bladeRF/hostedx40.rbf";
const char *const FPGA_115KLE_PATH = "/usr/share/Nuand/bladeRF/hostedx115.rbf";

// What the callback keeps between transfers.
struct bladerf_stream_state {
    uint64_t nextTimestamp;  // device timestamp expected next, 0 = none yet
    bool overrun;            // a discontinuity is pending
    bool dropped;            // the pending discontinuity is a forward jump
    bool first_buffer;       // no transfer handled since streaming began
};

}  // namespace

static bladerf_source_state BladeRF = {nullptr, 1, BLADERF_LPF_NORMAL, 1750000, nullptr, nullptr, nullptr, 0};
static bladerf_stream_state bladerf_rx = {0, false, false, true};
// Consecutive stream time-outs; Run counts them, every callback resets them.
static std::atomic<unsigned> timeouts{0};

static uint32_t load_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static uint64_t load_le64(const uint8_t *p)
{
    return (uint64_t)load_le32(p) | (uint64_t)load_le32(p + 4) << 32;
}

void bladeRFInitConfig(void)
{
    free(BladeRF.fpga_path);
    BladeRF.fpga_path = nullptr;
    BladeRF.decimation = 1;
    BladeRF.lpf_mode = BLADERF_LPF_NORMAL;
    BladeRF.lpf_bandwidth = 1750000;
    BladeRF.device = nullptr;
    BladeRF.converter = nullptr;
    BladeRF.converter_state = nullptr;
    BladeRF.block_size = 0;
}

void bladeRFShowHelp(void)
{
    printf("      bladeRF-specific options (use with --device-type bladerf)\n");
    printf("\n");
    printf("--device <ident>         select device by bladeRF 'device identifier'\n");
    printf("--bladerf-fpga <path>    use alternative FPGA bitstream ('' to disable FPGA load)\n");
    printf("--bladerf-decimation <N> assume FPGA decimates by a factor of N\n");
    printf("--bladerf-bandwidth <hz> set LPF bandwidth ('bypass' to bypass the LPF)\n");
    printf("\n");
}

bool bladeRFHandleOption(int argc, char **argv, int *jptr)
{
    int j = *jptr;
    bool more = j + 1 < argc;
    if (!more)
        return false;
    const char *value = argv[j + 1];

    if (!strcmp(argv[j], "--bladerf-fpga")) {
        char *copy = strdup(value);
        if (!copy) {
            fprintf(stderr, "bladeRF: out of memory storing --bladerf-fpga\n");
            return false;
        }
        free(BladeRF.fpga_path);
        BladeRF.fpga_path = copy;
    } else if (!strcmp(argv[j], "--bladerf-decimation")) {
        // A factor below 1 would divide every timestamp by zero or wrap.
        long factor = strtol(value, nullptr, 10);
        if (factor < 1 || factor > 1024) {
            fprintf(stderr, "bladeRF: --bladerf-decimation must be between 1 and 1024, not '%s'\n", value);
            return false;
        }
        BladeRF.decimation = (unsigned)factor;
    } else if (!strcmp(argv[j], "--bladerf-bandwidth")) {
        if (!strcasecmp(value, "bypass")) {
            BladeRF.lpf_mode = BLADERF_LPF_BYPASSED;
        } else {
            BladeRF.lpf_mode = BLADERF_LPF_NORMAL;
            BladeRF.lpf_bandwidth = (unsigned)strtol(value, nullptr, 10);
        }
    } else {
        return false;
    }
    *jptr = j + 1;
    return true;
}

// Prints the device's configuration as read back, or one line saying it
// could not be read.
static void show_config(void)
{
    struct bladerf *dev = BladeRF.device;
    bladerf_sample_rate rate = 0;
    bladerf_frequency freq = 0;
    bladerf_lpf_mode lpf_mode = BLADERF_LPF_NORMAL;
    bladerf_bandwidth lpf_bw = 0;
    bladerf_lna_gain lna_gain = BLADERF_LNA_GAIN_UNKNOWN;
    int rxvga1 = 0, rxvga2 = 0;
    int16_t lms_dc_i = 0, lms_dc_q = 0, fpga_phase = 0, fpga_gain = 0;
    struct bladerf_lms_dc_cals dc_cals;
    memset(&dc_cals, 0, sizeof(dc_cals));

    if (bladerf_get_sample_rate(dev, BLADERF_MODULE_RX, &rate) < 0 ||
        bladerf_get_frequency(dev, BLADERF_MODULE_RX, &freq) < 0 ||
        bladerf_get_lpf_mode(dev, BLADERF_MODULE_RX, &lpf_mode) < 0 ||
        bladerf_get_bandwidth(dev, BLADERF_MODULE_RX, &lpf_bw) < 0 || bladerf_get_lna_gain(dev, &lna_gain) < 0 ||
        bladerf_get_rxvga1(dev, &rxvga1) < 0 || bladerf_get_rxvga2(dev, &rxvga2) < 0 ||
        bladerf_get_correction(dev, BLADERF_MODULE_RX, BLADERF_CORR_DCOFF_I, &lms_dc_i) < 0 ||
        bladerf_get_correction(dev, BLADERF_MODULE_RX, BLADERF_CORR_DCOFF_Q, &lms_dc_q) < 0 ||
        bladerf_get_correction(dev, BLADERF_MODULE_RX, BLADERF_CORR_PHASE, &fpga_phase) < 0 ||
        bladerf_get_correction(dev, BLADERF_MODULE_RX, BLADERF_CORR_GAIN, &fpga_gain) < 0 ||
        bladerf_lms_get_dc_cals(dev, &dc_cals) < 0) {
        fprintf(stderr, "bladeRF: couldn't read back device configuration\n");
        return;
    }

    int lna_db;
    switch (lna_gain) {
    case BLADERF_LNA_GAIN_BYPASS:
        lna_db = 0;
        break;
    case BLADERF_LNA_GAIN_MID:
        lna_db = 3;
        break;
    case BLADERF_LNA_GAIN_MAX:
        lna_db = 6;
        break;
    default:
        lna_db = -1;
        break;
    }

    fprintf(stderr, "bladeRF: sampling rate: %.1f MHz\n", rate / 1e6);
    fprintf(stderr, "bladeRF: frequency:     %.1f MHz\n", freq / 1e6);
    fprintf(stderr, "bladeRF: LNA gain:      %ddB\n", lna_db);
    fprintf(stderr, "bladeRF: RXVGA1 gain:   %ddB\n", rxvga1);
    fprintf(stderr, "bladeRF: RXVGA2 gain:   %ddB\n", rxvga2);
    switch (lpf_mode) {
    case BLADERF_LPF_NORMAL:
        fprintf(stderr, "bladeRF: LPF bandwidth: %.2f MHz\n", lpf_bw / 1e6);
        break;
    case BLADERF_LPF_BYPASSED:
        fprintf(stderr, "bladeRF: LPF bypassed\n");
        break;
    case BLADERF_LPF_DISABLED:
        fprintf(stderr, "bladeRF: LPF disabled\n");
        break;
    default:
        fprintf(stderr, "bladeRF: LPF in unknown state\n");
        break;
    }
    fprintf(stderr, "bladeRF: calibration settings:\n");
    fprintf(stderr, "  LMS DC adjust:     I=%d Q=%d\n", lms_dc_i, lms_dc_q);
    fprintf(stderr, "  FPGA phase adjust: %+.3f degrees\n", fpga_phase * 10.0 / 4096);
    fprintf(stderr, "  FPGA gain adjust:  %+.3f\n", fpga_gain / 4096.0);
    fprintf(stderr, "  LMS LPF tuning:    %d\n", dc_cals.lpf_tuning);
    fprintf(stderr, "  LMS RX LPF filter: I=%d Q=%d\n", dc_cals.rx_lpf_i, dc_cals.rx_lpf_q);
    fprintf(stderr, "  LMS RXVGA2 DC ref: %d\n", dc_cals.dc_ref);
    fprintf(stderr, "  LMS RXVGA2A:       I=%d Q=%d\n", dc_cals.rxvga2a_i, dc_cals.rxvga2a_q);
    fprintf(stderr, "  LMS RXVGA2B:       I=%d Q=%d\n", dc_cals.rxvga2b_i, dc_cals.rxvga2b_q);
}

// Prints the failure of a library call and closes the device: Open's common
// failure exit.
static bool open_failed(const char *format, int status)
{
    fprintf(stderr, format, bladerf_strerror(status));
    bladeRFClose();
    return false;
}

static int gain_as_int(float gain)
{
    if (!(gain > (float)INT_MIN))  // also NaN
        return gain > 0 ? INT_MAX : INT_MIN;
    if (gain >= (float)INT_MAX)
        return INT_MAX;
    return (int)gain;
}

bool bladeRFOpen(void)
{
    if (BladeRF.device)
        return true;

    int status;
    bladerf_set_usb_reset_on_open(true);
    if ((status = bladerf_open(&BladeRF.device, Modes.dev_name)) < 0) {
        BladeRF.device = nullptr;
        fprintf(stderr, "Failed to open bladeRF: %s\n", bladerf_strerror(status));
        return false;
    }

    const char *fpga_path = BladeRF.fpga_path;
    if (!fpga_path) {
        bladerf_fpga_size size;
        if ((status = bladerf_get_fpga_size(BladeRF.device, &size)) < 0)
            return open_failed("bladerf_get_fpga_size failed: %s\n", status);
        if (size == BLADERF_FPGA_40KLE) {
            fpga_path = FPGA_40KLE_PATH;
        } else if (size == BLADERF_FPGA_115KLE) {
            fpga_path = FPGA_115KLE_PATH;
        } else {
            fprintf(stderr, "bladeRF: unknown FPGA size, skipping FPGA load\n");
        }
    }
    if (fpga_path && fpga_path[0]) {
        fprintf(stderr, "bladeRF: loading FPGA bitstream from %s\n", fpga_path);
        if ((status = bladerf_load_fpga(BladeRF.device, fpga_path)) < 0)
            return open_failed("bladerf_load_fpga() failed: %s\n", status);
    }

    switch (bladerf_device_speed(BladeRF.device)) {
    case BLADERF_DEVICE_SPEED_HIGH:
        BladeRF.block_size = 1024;
        break;
    case BLADERF_DEVICE_SPEED_SUPER:
        BladeRF.block_size = 2048;
        break;
    default:
        fprintf(stderr, "couldn't determine bladerf device speed\n");
        bladeRFClose();
        return false;
    }

    bladerf_sample_rate actual_rate = 0;
    unsigned device_rate = (unsigned)(BladeRF.decimation * Modes.sample_rate);
    if ((status = bladerf_set_sample_rate(BladeRF.device, BLADERF_MODULE_RX, device_rate, &actual_rate)) < 0)
        return open_failed("bladerf_set_sample_rate failed: %s\n", status);
    if ((status = bladerf_set_frequency(BladeRF.device, BLADERF_MODULE_RX, (bladerf_frequency)Modes.freq)) < 0)
        return open_failed("bladerf_set_frequency failed: %s\n", status);
    if ((status = bladerf_set_lpf_mode(BladeRF.device, BLADERF_MODULE_RX, BladeRF.lpf_mode)) < 0)
        return open_failed("bladerf_set_lpf_mode failed: %s\n", status);
    bladerf_bandwidth actual_bw = 0;
    if ((status = bladerf_set_bandwidth(BladeRF.device, BLADERF_MODULE_RX, BladeRF.lpf_bandwidth, &actual_bw)) < 0)
        return open_failed("bladerf_set_lpf_bandwidth failed: %s\n", status);

    // Transmit side fully down so it cannot leak into the receiver.
    if ((status = bladerf_set_gain(BladeRF.device, BLADERF_MODULE_TX, -100)) < 0)
        return open_failed("bladerf_set_gain(TX) failed: %s\n", status);
    if ((status = bladerf_set_gain(BladeRF.device, BLADERF_MODULE_RX, gain_as_int(Modes.gain))) < 0)
        return open_failed("bladerf_set_gain(RX) failed: %s\n", status);

    if ((status = bladerf_set_loopback(BladeRF.device, BLADERF_LB_NONE)) < 0)
        return open_failed("bladerf_set_loopback() failed: %s\n", status);

    if ((status = bladerf_calibrate_dc(BladeRF.device, BLADERF_DC_CAL_LPF_TUNING)) < 0)
        return open_failed("bladerf_calibrate_dc(LPF_TUNING) failed: %s\n", status);
    if ((status = bladerf_calibrate_dc(BladeRF.device, BLADERF_DC_CAL_RX_LPF)) < 0)
        return open_failed("bladerf_calibrate_dc(RX_LPF) failed: %s\n", status);
    if ((status = bladerf_calibrate_dc(BladeRF.device, BLADERF_DC_CAL_RXVGA2)) < 0)
        return open_failed("bladerf_calibrate_dc(RXVGA2) failed: %s\n", status);

    show_config();

    BladeRF.converter = init_converter(INPUT_SC16Q11, Modes.sample_rate, Modes.dc_filter, &BladeRF.converter_state);
    if (!BladeRF.converter) {
        fprintf(stderr, "can't initialize sample converter\n");
        bladeRFClose();
        return false;
    }
    return true;
}

// The buffer being filled inside one callback, with its level sums.
struct bladerf_fill {
    struct mag_buf *buf;
    double level_sum;
    double power_sum;
    unsigned blocks;
};

static void finish_buffer(bladerf_fill *fill)
{
    if (!fill->buf)
        return;
    fill->buf->mean_level = fill->blocks ? fill->level_sum / fill->blocks : 0.0;
    fill->buf->mean_power = fill->blocks ? fill->power_sum / fill->blocks : 0.0;
    fifo_enqueue(fill->buf);
    fill->buf = nullptr;
}

// Called by libbladeRF inside bladerf_stream with one transfer of num_samples
// 4-byte words, block headers included. Returns the transfer for reuse, or
// null to end the stream.
static void *handle_bladerf_samples(struct bladerf *, struct bladerf_stream *, struct bladerf_metadata *, void *samples,
                                    size_t num_samples, void *)
{
    uint64_t entryTimestamp = mstime();
    sdrMonitor();
    if (Modes.exit.load(std::memory_order_seq_cst))
        return nullptr;

    timeouts.store(0);

    const unsigned block_size = BladeRF.block_size;
    const unsigned samples_per_block = (block_size - META_HEADER_BYTES) / 4;
    const uint8_t *bytes = static_cast<const uint8_t *>(samples);
    const size_t total_bytes = num_samples * 4;
    bladerf_fill fill = {nullptr, 0.0, 0.0, 0};

    // Only whole blocks: a trailing partial block would be read past its end.
    for (size_t offset = 0; block_size > META_HEADER_BYTES && offset + block_size <= total_bytes;
         offset += block_size) {
        const uint8_t *block = bytes + offset;
        if (load_le32(block) != META_MAGIC) {
            if (!bladerf_rx.first_buffer)
                fprintf(stderr, "bladeRF: wrong metadata header magic value, skipping rest of buffer\n");
            break;
        }
        uint64_t timestamp = load_le64(block + 4);
        uint32_t flags = load_le32(block + 12);

        if (flags & 1)
            bladerf_rx.overrun = true;
        if (bladerf_rx.nextTimestamp && timestamp != bladerf_rx.nextTimestamp) {
            bladerf_rx.overrun = true;
            bladerf_rx.dropped = timestamp > bladerf_rx.nextTimestamp;
        }

        if (!fill.buf || bladerf_rx.overrun || fill.buf->validLength + samples_per_block > fill.buf->totalLength) {
            finish_buffer(&fill);
            struct mag_buf *buf = fifo_acquire(0);
            // A buffer too small for even one block is as good as none.
            if (buf && buf->overlap + samples_per_block > buf->totalLength) {
                buf->validLength = buf->overlap;
                buf->flags = MAGBUF_DISCONTINUOUS;
                buf->dropped = 0;
                buf->mean_level = buf->mean_power = 0.0;
                fifo_enqueue(buf);
                buf = nullptr;
            }
            if (!buf) {
                bladerf_rx.overrun = true;
                continue;
            }
            buf->validLength = buf->overlap;
            buf->flags = bladerf_rx.overrun ? (unsigned)MAGBUF_DISCONTINUOUS : 0u;
            buf->dropped = bladerf_rx.dropped ? 1 : 0;
            buf->sampleTimestamp = (uint64_t)(timestamp * 12e6 / Modes.sample_rate / BladeRF.decimation);
            double behind_ms = (double)(num_samples - offset / 4) * 1000.0 / Modes.sample_rate / BladeRF.decimation;
            buf->sysTimestamp = entryTimestamp - (uint64_t)behind_ms;
            fill = {buf, 0.0, 0.0, 0};
            bladerf_rx.overrun = false;
            bladerf_rx.dropped = false;
        }

        double level = 0.0, power = 0.0;
        BladeRF.converter(const_cast<uint8_t *>(block + META_HEADER_BYTES), fill.buf->data + fill.buf->validLength,
                          samples_per_block, BladeRF.converter_state, &level, &power);
        fill.level_sum += level;
        fill.power_sum += power;
        fill.blocks++;
        bladerf_rx.nextTimestamp = timestamp + (uint64_t)BladeRF.decimation * samples_per_block;
        fill.buf->validLength += samples_per_block;
    }

    finish_buffer(&fill);
    bladerf_rx.first_buffer = false;
    return samples;
}

void bladeRFRun(void)
{
    if (!BladeRF.device)
        return;

    struct bladerf_stream *stream = nullptr;
    void **buffers = nullptr;
    int status;

    bladerf_rx = {0, false, false, true};

    if ((status = bladerf_init_stream(&stream, BladeRF.device, handle_bladerf_samples, &buffers, STREAM_BUFFERS,
                                      BLADERF_FORMAT_SC16_Q11_META, STREAM_SAMPLES, STREAM_TRANSFERS, nullptr)) < 0) {
        fprintf(stderr, "bladerf_init_stream() failed: %s\n", bladerf_strerror(status));
        stream = nullptr;
        goto out;
    }

    {
        unsigned ms_per_transfer = (unsigned)(131072000.0 / Modes.sample_rate);
        if ((status = bladerf_set_stream_timeout(BladeRF.device, BLADERF_RX, ms_per_transfer * 9)) < 0) {
            fprintf(stderr, "bladerf_set_stream_timeout() failed: %s\n", bladerf_strerror(status));
            goto out;
        }
    }

    if ((status = bladerf_enable_module(BladeRF.device, BLADERF_MODULE_RX, true)) < 0) {
        fprintf(stderr, "bladerf_enable_module(RX, true) failed: %s\n", bladerf_strerror(status));
        goto out;
    }

    timeouts.store(0);
    for (;;) {
        status = bladerf_stream(stream, BLADERF_RX_X1);
        if (status >= 0)
            break;
        fprintf(stderr, "bladerf_stream() failed: %s\n", bladerf_strerror(status));
        if (status != BLADERF_ERR_TIMEOUT)
            break;
        // A receiver that is shutting down has no use for another attempt.
        if (Modes.exit.load(std::memory_order_seq_cst))
            break;
        if (timeouts.fetch_add(1) + 1 >= WEDGED_TIMEOUTS) {
            fprintf(stderr, "bladerf is wedged, giving up.\n");
            break;
        }
    }

out:
    if ((status = bladerf_enable_module(BladeRF.device, BLADERF_MODULE_RX, false)) < 0)
        fprintf(stderr, "bladerf_enable_module(RX, false) failed: %s\n", bladerf_strerror(status));
    if (stream)
        bladerf_deinit_stream(stream);
}

void bladeRFClose(void)
{
    if (BladeRF.converter) {
        cleanup_converter(BladeRF.converter_state);
        BladeRF.converter = nullptr;
        BladeRF.converter_state = nullptr;
    }
    if (BladeRF.device) {
        bladerf_close(BladeRF.device);
        BladeRF.device = nullptr;
    }
}
