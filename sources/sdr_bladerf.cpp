// bladeRF source: configures a first-generation bladeRF through libbladeRF,
// streams in the SC16 Q11 metadata format and delivers the samples through
// the FIFO and the converter. Device timestamps stamp every buffer; a gap
// (device overrun, timestamp jump, full FIFO) always starts a new buffer.
#include "sdr_bladerf.h"

#include <libbladeRF.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_table.h"
#include "sdr.h"

namespace {

// Settings and run-time objects of the one bladeRF source. The option parser fills in the
// settings, Open the device, block size and delivery, and Run the staging buffer, which it frees
// again before returning.
struct bladerf_source_state {
    char *fpga_path;  // null: choose by FPGA size; "": load none
    // Device samples per delivered sample. Block timestamps count device samples, so the callback
    // divides them by this factor.
    unsigned decimation;
    bladerf_lpf_mode lpf_mode;
    unsigned lpf_bandwidth;
    // Null while closed. Open and Run both test it to decide whether there is anything to do.
    struct bladerf *device;
    struct sample_delivery delivery;
    unsigned block_size;  // bytes per metadata block
    uint8_t *staging;     // Run's copy of one transfer's samples, headers stripped
};

// Each block starts with this little-endian word. An 8-byte timestamp follows at offset 4 and a
// 4-byte flags word at offset 12, and the samples begin at offset 16.
constexpr uint32_t META_MAGIC = 0x12344321;
constexpr unsigned META_HEADER_BYTES = 16;
// Also fixes the staging buffer at 131072 * 4 = 524288 bytes, which is a whole number of blocks at
// either block size: 512 of 1024 bytes or 256 of 2048.
constexpr size_t STREAM_SAMPLES = 131072;  // samples (4-byte words) per stream buffer
constexpr size_t STREAM_BUFFERS = 7;
constexpr size_t STREAM_TRANSFERS = 7;
// Time-outs in a row, with no callback between them, after which Run gives up.
constexpr unsigned WEDGED_TIMEOUTS = 5;

const char *const FPGA_40KLE_PATH = "/usr/share/Nuand/bladeRF/hostedx40.rbf";
const char *const FPGA_115KLE_PATH = "/usr/share/Nuand/bladeRF/hostedx115.rbf";

// What the callback keeps between transfers.
struct bladerf_stream_state {
    // Counted in device samples, before decimation, and compared with the timestamp of each block.
    uint64_t nextTimestamp;  // device timestamp expected next, 0 = none yet
    // While true, a block without the magic word is skipped without a message.
    bool first_buffer;       // no transfer handled since streaming began
};

// The bladeRF's receive gain (LNA, RXVGA1 and RXVGA2 together), dB.
constexpr double RX_GAIN_MIN = 0 + BLADERF_RXVGA1_GAIN_MIN + BLADERF_RXVGA2_GAIN_MIN;
// The lower limit counts the LNA as bypassed, 0 dB, and the upper one takes all three stages at
// their maximum. Open clamps the requested gain to this range.
constexpr double RX_GAIN_MAX = BLADERF_LNA_GAIN_MAX_DB + BLADERF_RXVGA1_GAIN_MAX + BLADERF_RXVGA2_GAIN_MAX;

}  // namespace

// The values are positional, so they must follow the field order of the struct. They repeat the
// defaults set in bladeRFInitConfig, and the two have to be changed together.
static bladerf_source_state BladeRF = {nullptr, 1, BLADERF_LPF_NORMAL, 1750000, nullptr, {}, 0, nullptr};
static bladerf_stream_state bladerf_rx = {0, true};
// Consecutive stream time-outs; Run counts them, every callback resets them.
static std::atomic<unsigned> timeouts{0};

// Assembles the word byte by byte, so neither the alignment of p nor the host's byte order
// matters. The bytes 21 43 34 12 give 0x12344321. The casts come before the shifts because a byte
// of 0x80 or more shifted by 24 would not fit a signed int.
static uint32_t load_le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The low half comes first. The block timestamp sits at offset 4, which is not 8-byte aligned, so
// it is read through this function and not through a pointer cast.
static uint64_t load_le64(const uint8_t *p)
{
    return (uint64_t)load_le32(p) | (uint64_t)load_le32(p + 4) << 32;
}

// Belongs before Open or after Close: it overwrites the device pointer, the delivery and the
// staging pointer without releasing what they refer to. Only the path is freed, so a stored path
// must be heap memory owned by this struct.
void bladeRFInitConfig(void)
{
    free(BladeRF.fpga_path);
    BladeRF.fpga_path = nullptr;
    BladeRF.decimation = 1;
    BladeRF.lpf_mode = BLADERF_LPF_NORMAL;
    BladeRF.lpf_bandwidth = 1750000;
    BladeRF.device = nullptr;
    BladeRF.delivery = sample_delivery{};
    BladeRF.block_size = 0;
    BladeRF.staging = nullptr;
}

namespace {

// --bladerf-bandwidth: 'bypass' (any case) or a bandwidth in Hz.
bool parse_bandwidth(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    // Only the mode changes here. The stored bandwidth stays as it was, and Open still passes it
    // to the device.
    if (!strcasecmp(value, "bypass")) {
        BladeRF.lpf_mode = BLADERF_LPF_BYPASSED;
        return true;
    }
    long long hz = 0;
    if (!option_read_long(who, opt, value, &hz, err))
        return false;
    // Going back to normal mode lets a later number override an earlier 'bypass', so the last
    // option given wins.
    BladeRF.lpf_mode = BLADERF_LPF_NORMAL;
    // The narrowing cast relies on the limits in the option's table entry, 1500000 to 28000000,
    // which fit an unsigned.
    BladeRF.lpf_bandwidth = (unsigned)hz;
    return true;
}

// Entries either point straight at a field of BladeRF or name a parser of their own. --device has
// neither, so it stores nothing here; Open takes the device identifier from Modes.dev_name.
const struct option_def bladerf_options[] = {
    {"--device", true, "<ident>", "select device by bladeRF 'device identifier'", OPTION_HELP, 0, 0, nullptr, nullptr,
     nullptr},
    {"--bladerf-fpga", true, "<path>", "use alternative FPGA bitstream ('' to disable FPGA load)", OPTION_STRING, 0, 0,
     &BladeRF.fpga_path, nullptr, nullptr},
    // A factor below 1 would divide every timestamp by zero or wrap.
    {"--bladerf-decimation", true, "<N>", "assume FPGA decimates by a factor of N", OPTION_UNSIGNED, 1, 1024,
     &BladeRF.decimation, nullptr, nullptr},
    {"--bladerf-bandwidth", true, "<hz>", "set LPF bandwidth ('bypass' to bypass the LPF)", OPTION_CUSTOM, 1500000,
     28000000, nullptr, "must be 'bypass' or a whole number of Hz from 1500000 to 28000000", parse_bandwidth},
};

}  // namespace

const struct option_table bladeRFOptions =
    option_table_of("bladeRF", "      bladeRF-specific options (use with --device-type bladerf)", 25, bladerf_options);

void bladeRFShowHelp(void)
{
    option_print_help(&bladeRFOptions);
}

bool bladeRFHandleOption(int argc, char **argv, int *jptr)
{
    return option_handle_argv(&bladeRFOptions, argc, argv, jptr);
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

    // The chain stops at the first failing read. Nothing is then printed from the partly filled
    // values, and Open carries on, since this report has no result to return.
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

    // Turns the library's enumeration into dB for printing. A value outside the three known
    // settings shows as -1.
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
    // The raw value is scaled by 10 / 4096, so 4096 prints as +10.000 degrees and 410 as +1.001.
    fprintf(stderr, "  FPGA phase adjust: %+.3f degrees\n", fpga_phase * 10.0 / 4096);
    // Here 4096 stands for 1.0, so a raw value of 2048 prints as +0.500.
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
    // The format comes from the caller and must hold exactly one %s, for the library's error text.
    // The result is always false, so that Open can return this call directly.
    fprintf(stderr, format, bladerf_strerror(status));
    bladeRFClose();
    return false;
}

bool bladeRFOpen(void)
{
    // An open device is left as it is; settings changed since then take effect only after Close
    // and another Open.
    if (BladeRF.device)
        return true;

    int status;
    // Has to precede bladerf_open, because it changes how that call opens the device.
    bladerf_set_usb_reset_on_open(true);
    if ((status = bladerf_open(&BladeRF.device, Modes.dev_name)) < 0) {
        // Keeps Close from being handed a handle that was never opened.
        BladeRF.device = nullptr;
        fprintf(stderr, "Failed to open bladeRF: %s\n", bladerf_strerror(status));
        return false;
    }

    // The choice is made in a local pointer and the setting stays null, so another Open picks the
    // path again from the size of the device it finds.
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
    // The load is skipped for an unknown FPGA size, where the pointer is still null, and for an
    // empty path given by the user.
    if (fpga_path && fpga_path[0]) {
        fprintf(stderr, "bladeRF: loading FPGA bitstream from %s\n", fpga_path);
        if ((status = bladerf_load_fpga(BladeRF.device, fpga_path)) < 0)
            return open_failed("bladerf_load_fpga() failed: %s\n", status);
    }

    // The block size follows the USB speed, and the callback depends on it to find each header.
    // After the 16 header bytes, a 1024-byte block holds 252 samples and a 2048-byte block 508.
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
    // The device runs faster by the decimation factor, so that the wanted rate is left after the
    // FPGA has decimated. With a factor of 4 and 2400000 samples per second wanted, it is set to
    // 9600000.
    unsigned device_rate = (unsigned)(BladeRF.decimation * Modes.sample_rate);
    if ((status = bladerf_set_sample_rate(BladeRF.device, BLADERF_MODULE_RX, device_rate, &actual_rate)) < 0)
        return open_failed("bladerf_set_sample_rate failed: %s\n", status);
    if ((status = bladerf_set_frequency(BladeRF.device, BLADERF_MODULE_RX, (bladerf_frequency)Modes.freq)) < 0)
        return open_failed("bladerf_set_frequency failed: %s\n", status);
    if ((status = bladerf_set_lpf_mode(BladeRF.device, BLADERF_MODULE_RX, BladeRF.lpf_mode)) < 0)
        return open_failed("bladerf_set_lpf_mode failed: %s\n", status);
    // The bandwidth is set in bypass mode too.
    bladerf_bandwidth actual_bw = 0;
    if ((status = bladerf_set_bandwidth(BladeRF.device, BLADERF_MODULE_RX, BladeRF.lpf_bandwidth, &actual_bw)) < 0)
        return open_failed("bladerf_set_lpf_bandwidth failed: %s\n", status);

    // Transmit side fully down so it cannot leak into the receiver.
    if ((status = bladerf_set_gain(BladeRF.device, BLADERF_MODULE_TX, -100)) < 0)
        return open_failed("bladerf_set_gain(TX) failed: %s\n", status);
    struct gain_request request = gain_requested();
    // The device is already open at this point, so the refusal has to close it before returning.
    if (request.kind == GAIN_REQUEST_AGC) {
        fprintf(stderr, "bladeRF: the device has no automatic gain control: give --gain in dB or max\n");
        bladeRFClose();
        return false;
    }
    // The cast drops any fraction after clamping, so 30.7 dB is set as 30.
    int rx_gain = (int)gain_clamped_db("bladeRF", request, RX_GAIN_MIN, RX_GAIN_MAX);
    if ((status = bladerf_set_gain(BladeRF.device, BLADERF_MODULE_RX, rx_gain)) < 0)
        return open_failed("bladerf_set_gain(RX) failed: %s\n", status);

    // With loopback off, the receiver takes its signal from the antenna side and not from the
    // device's own transmit path.
    if ((status = bladerf_set_loopback(BladeRF.device, BLADERF_LB_NONE)) < 0)
        return open_failed("bladerf_set_loopback() failed: %s\n", status);

    // Calibration comes after frequency, filter and gain are set, so that it is done under the
    // conditions used for reception.
    if ((status = bladerf_calibrate_dc(BladeRF.device, BLADERF_DC_CAL_LPF_TUNING)) < 0)
        return open_failed("bladerf_calibrate_dc(LPF_TUNING) failed: %s\n", status);
    if ((status = bladerf_calibrate_dc(BladeRF.device, BLADERF_DC_CAL_RX_LPF)) < 0)
        return open_failed("bladerf_calibrate_dc(RX_LPF) failed: %s\n", status);
    if ((status = bladerf_calibrate_dc(BladeRF.device, BLADERF_DC_CAL_RXVGA2)) < 0)
        return open_failed("bladerf_calibrate_dc(RXVGA2) failed: %s\n", status);

    // Placed after calibration so that the corrections it reads back are the final ones.
    show_config();

    // The converter gets the delivered rate, not device_rate, to match the callback, which gives
    // times and losses in delivered samples.
    if (!delivery_open(&BladeRF.delivery, INPUT_SC16Q11, Modes.sample_rate)) {
        fprintf(stderr, "can't initialize sample converter\n");
        bladeRFClose();
        return false;
    }
    return true;
}

// A run of blocks without a gap, gathered in the staging buffer: delivered
// as one block, stamped with the device time of its first sample.
struct bladerf_run {
    // Also the write position in the staging buffer: the next block goes to byte samples * 4.
    unsigned samples;
    double device_time;  // in delivered samples
    // When this is non-zero, gap is false: a loss is reported either as a count or as a gap, not
    // as both.
    unsigned lost;       // samples the timestamps show lost before the run
    bool gap;            // a loss of unknown size before the run
};

// An empty run returns at once, so a gap found at the first block of a transfer delivers nothing.
// Otherwise the run is cleared afterwards, and the next block starts a new one at the front of the
// staging buffer.
static void deliver_run(bladerf_run *run)
{
    if (!run->samples)
        return;
    // The gap is announced before the block, since it lies between the samples delivered earlier
    // and this run.
    if (run->gap)
        delivery_gap(&BladeRF.delivery);
    delivery_block(&BladeRF.delivery, BladeRF.staging, run->samples, run->device_time, run->lost);
    *run = {};
}

// Called by libbladeRF inside bladerf_stream with one transfer of num_samples
// 4-byte words, block headers included. Returns the transfer for reuse, or
// null to end the stream.
static void *handle_bladerf_samples(struct bladerf *, struct bladerf_stream *, struct bladerf_metadata *, void *samples,
                                    size_t num_samples, void *)
{
    sdrMonitor();
    if (Modes.exit.load(std::memory_order_seq_cst))
        return nullptr;

    // A transfer arrived, so the device is alive. Only time-outs with no callback between them add
    // up to the limit in Run.
    timeouts.store(0);

    const unsigned block_size = BladeRF.block_size;
    const unsigned samples_per_block = (block_size - META_HEADER_BYTES) / 4;
    const unsigned decimation = BladeRF.decimation;
    const uint8_t *bytes = static_cast<const uint8_t *>(samples);
    // The staging buffer holds one whole transfer.
    const size_t total_bytes = std::min(num_samples, STREAM_SAMPLES) * 4;
    bladerf_run run = {};

    // Only whole blocks: a trailing partial block would be read past its end.
    for (size_t offset = 0; block_size > META_HEADER_BYTES && offset + block_size <= total_bytes;
         offset += block_size) {
        const uint8_t *block = bytes + offset;
        // Without the magic word the block limits can't be relied on, so the rest of the transfer
        // is dropped. The expected timestamp stays unchanged, and the next good block then shows
        // the dropped part as a forward jump.
        if (load_le32(block) != META_MAGIC) {
            if (!bladerf_rx.first_buffer)
                fprintf(stderr, "bladeRF: wrong metadata header magic value, skipping rest of buffer\n");
            break;
        }
        uint64_t timestamp = load_le64(block + 4);
        uint32_t flags = load_le32(block + 12);

        // A discontinuity (device overrun, timestamp jump) starts a new run:
        // a buffer never spans a gap. A forward jump tells how much was lost.
        bool gap = (flags & 1) != 0;
        unsigned lost = 0;
        // No comparison is made until one block has set the expected time. With 1000 expected,
        // 1400 received and a decimation of 4, lost becomes 100. A backward jump sets only gap,
        // because its size says nothing about the loss.
        if (bladerf_rx.nextTimestamp && timestamp != bladerf_rx.nextTimestamp) {
            gap = true;
            if (timestamp > bladerf_rx.nextTimestamp)
                lost = (unsigned)std::min<uint64_t>((timestamp - bladerf_rx.nextTimestamp) / decimation, UINT_MAX);
        }
        // The finished run has to go out first, as the new one reuses the same staging buffer.
        if (gap)
            deliver_run(&run);
        // Only the first block of a run sets its time and loss; the blocks after it follow without
        // a break. A timestamp of 1400 with a decimation of 4 gives a device time of 350.
        if (!run.samples) {
            run.device_time = (double)timestamp / decimation;
            run.lost = lost;
            // Covers an overrun flag without a jump, a backward jump, and a forward jump too short
            // to make one delivered sample.
            run.gap = gap && !lost;
        }
        // Packs the samples without their headers. The copy can't outgrow the buffer, because it
        // is always shorter than the transfer it came from.
        memcpy(BladeRF.staging + (size_t)run.samples * 4, block + META_HEADER_BYTES, (size_t)samples_per_block * 4);
        run.samples += samples_per_block;
        // Timestamps advance at the device rate: 252 samples with a decimation of 4 move the
        // expected time on by 1008.
        bladerf_rx.nextTimestamp = timestamp + (uint64_t)decimation * samples_per_block;
    }

    // Runs don't continue across transfers, because the next callback fills the staging buffer
    // from its start again.
    deliver_run(&run);
    bladerf_rx.first_buffer = false;
    return samples;
}

bool bladeRFRun(void)
{
    if (!BladeRF.device)
        return true;

    struct bladerf_stream *stream = nullptr;
    void **buffers = nullptr;
    int status;
    bool ok = false;

    // Forgets the timestamps of an earlier stream, which would otherwise look like a jump at the
    // first block.
    bladerf_rx = {0, true};
    delivery_start(&BladeRF.delivery);
    // Allocated before streaming starts, since the callback copies into it without a check.
    BladeRF.staging = static_cast<uint8_t *>(malloc(STREAM_SAMPLES * 4));
    if (!BladeRF.staging) {
        fprintf(stderr, "bladeRF: can't allocate the sample buffer\n");
        goto out;
    }

    if ((status = bladerf_init_stream(&stream, BladeRF.device, handle_bladerf_samples, &buffers, STREAM_BUFFERS,
                                      BLADERF_FORMAT_SC16_Q11_META, STREAM_SAMPLES, STREAM_TRANSFERS, nullptr)) < 0) {
        fprintf(stderr, "bladerf_init_stream() failed: %s\n", bladerf_strerror(status));
        // Makes the clean-up at out skip a stream that was not created.
        stream = nullptr;
        goto out;
    }

    {
        // The time one transfer takes, in milliseconds: 131072 samples at 2400000 per second give
        // 54, and the time-out is nine times that, 486 ms. The enclosing braces keep the gotos
        // above from jumping over this initialization, which C++ forbids.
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
        // Blocks while the callback handles transfers, and returns once the callback has ended the
        // stream or an error has occurred.
        status = bladerf_stream(stream, BLADERF_RX_X1);
        if (status >= 0)
            break;
        fprintf(stderr, "bladerf_stream() failed: %s\n", bladerf_strerror(status));
        // Only a time-out is worth another attempt; other errors end the loop.
        if (status != BLADERF_ERR_TIMEOUT)
            break;
        // A receiver that is shutting down has no use for another attempt.
        if (Modes.exit.load(std::memory_order_seq_cst))
            break;
        // fetch_add returns the old count, so the fifth time-out in a row sees 4 + 1 and gives up.
        if (timeouts.fetch_add(1) + 1 >= WEDGED_TIMEOUTS) {
            fprintf(stderr, "bladerf is wedged, giving up.\n");
            break;
        }
    }
    // The stream ends normally only when the callback saw the exit request.
    ok = Modes.exit.load(std::memory_order_seq_cst) != 0;
    // A negative status has already been reported in the loop.
    if (!ok && status >= 0)
        fprintf(stderr, "bladeRF: streaming ended unexpectedly, probably lost the device\n");

out:
    // Reached on success and failure alike. The receiver is switched off before the stream is
    // released, and the staging buffer is freed last because the callback writes to it.
    if ((status = bladerf_enable_module(BladeRF.device, BLADERF_MODULE_RX, false)) < 0)
        fprintf(stderr, "bladerf_enable_module(RX, false) failed: %s\n", bladerf_strerror(status));
    if (stream)
        bladerf_deinit_stream(stream);
    free(BladeRF.staging);
    BladeRF.staging = nullptr;
    return ok;
}

void bladeRFClose(void)
{
    // Also runs when Open failed before delivery_open, so it must cope with a delivery that is
    // still zeroed.
    delivery_close(&BladeRF.delivery);
    if (BladeRF.device) {
        bladerf_close(BladeRF.device);
        BladeRF.device = nullptr;
    }
}
