// LimeSDR source: lists the LimeSuite devices, picks one by serial number,
// chooses the receive port by its bandwidth range, configures and
// calibrates it and reads fixed-size blocks into the FIFO.
#include "sdr_limesdr.h"

#include <lime/LimeSuite.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_table.h"
#include "sdr.h"

namespace {

// Drives a LimeSDR receiver from option defaults through to a released device, with one static
// LimeSDR object carrying the state between the steps. limesdrInitConfig fills it first, the
// option parsers then overwrite single fields, and limesdrOpen turns those settings into device
// calls. limesdrRun blocks in a receive loop that passes each block on through the delivery
// member, and limesdrClose releases whatever the fields say is held. A null dev means no device is
// open, and is_stream_opened tells whether there is a stream to destroy.
struct limesdr_state {
    lms_device_t *dev;
    lms_stream_t stream;
    bool is_stream_opened;
    char verbosity;
    size_t oversample;
    float gain;
    float lpfbw;
    float bw;
    lms_info_str_t serial;
    int bytes_in_sample;
    struct sample_delivery delivery;
};

constexpr size_t RECV_SAMPLES = 131072;
// Also bounds how long limesdrRun takes to notice Modes.exit on a silent device, since the flag is
// tested only between receive calls: about one second.
constexpr unsigned RECV_TIMEOUT_MS = 1000;
// A device that delivers nothing for this many receive time-outs in a row
// (half a minute) is taken as gone.
constexpr unsigned RECV_TIMEOUTS_GIVE_UP = 30;
// LMS_SetGaindB's range for the receiver.
constexpr double GAIN_DB_MAX = 73.0;
// An index into LimeSuite's list of receive ports, used when no port can be matched to the
// frequency.
constexpr size_t LNAW_ANTENNA = 3;
// Spare entries beyond the counted devices, for devices that appear between
// the count and the listing.
constexpr int DEVICE_LIST_SPARE = 8;

}  // namespace

static limesdr_state LimeSDR;
// Read by the log handler, which LimeSuite may call from any thread.
static std::atomic<int> limesdr_verbosity{3};

// The channel set here is only a default: --limesdr-channel writes straight into this structure,
// so the defaults must be in place before options are parsed. The I16 format has to agree with the
// 4 bytes a sample in limesdrInitConfig and with INPUT_SC16 in limesdrOpen.
static void stream_defaults(lms_stream_t *stream)
{
    memset(stream, 0, sizeof *stream);
    stream->isTx = false;
    stream->channel = 0;
    stream->fifoSize = 1024 * 1024;
    stream->throughputVsLatency = 1.0f;
    stream->dataFmt = lms_stream_t::LMS_FMT_I16;
    stream->linkFmt = lms_stream_t::LMS_LINK_FMT_DEFAULT;
    stream->handle = 0;
}

void limesdrLogHandler(int lvl, const char *msg)
{
    // A lower level is more severe, so the default threshold of 3 lets critical (0) to info (3)
    // through and drops debug (4).
    if (lvl > limesdr_verbosity.load())
        return;
    // Standard output carries decoded messages only: every level goes to
    // standard error.
    fprintf(stderr, "limesdr: %s\n", msg ? msg : "");
}

// The source's own messages go through the same handler as LimeSuite's.
static void limesdr_log(int lvl, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void limesdr_log(int lvl, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    // Text longer than the buffer is cut to 511 characters and stays terminated.
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    limesdrLogHandler(lvl, text);
}

// Call it before option parsing, which it would otherwise undo, and while no device is open: dev
// and the delivery are overwritten, not released.
void limesdrInitConfig(void)
{
    LimeSDR.dev = nullptr;
    stream_defaults(&LimeSDR.stream);
    LimeSDR.is_stream_opened = false;
    LimeSDR.verbosity = 3;
    limesdr_verbosity.store(3);
    LimeSDR.oversample = 0;
    // Negative means that no normalized gain was given. The option accepts only 0 to 1, so
    // limesdrOpen can tell a requested 0.0 from an absent one.
    LimeSDR.gain = -1.0f;
    LimeSDR.lpfbw = 2400000.0f;
    LimeSDR.bw = 2500000.0f;
    LimeSDR.serial[0] = 0;
    LimeSDR.bytes_in_sample = 4;
    LimeSDR.delivery = sample_delivery{};
    LMS_RegisterLogHandler(limesdrLogHandler);
}

namespace {

bool parse_verbosity(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    long long v = 0;
    if (!option_read_long(who, opt, value, &v, err))
        return false;
    LimeSDR.verbosity = (char)v;
    // The log handler reads this atomic copy, so a new level applies from the next message on.
    limesdr_verbosity.store((int)v);
    return true;
}

bool parse_serial(const char *who, const struct option_def *, const char *value, struct option_error *err)
{
    // The comparison uses >= because the terminator needs a place too; this is what makes the
    // strcpy below fit.
    if (strlen(value) >= sizeof(LimeSDR.serial)) {
        snprintf(err->text, sizeof err->text, "%s: --limesdr-serial value is longer than %zu characters", who,
                 sizeof(LimeSDR.serial) - 1);
        return false;
    }
    strcpy(LimeSDR.serial, value);
    return true;
}

// LMS_SetSampleRate's oversampling: 0 lets the library choose.
bool parse_oversample(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    long long v = 0;
    if (!option_read_long(who, opt, value, &v, err))
        return false;
    // Clearing the lowest set bit leaves zero only for 0 and the powers of two: 8 & 7 is 0 and
    // passes, while 6 & 5 is 4 and is refused.
    if (v & (v - 1))
        return option_refuse(who, opt, value, err);
    LimeSDR.oversample = (size_t)v;
    return true;
}

const struct option_def limesdr_options[] = {
    {"--limesdr-verbosity", true, nullptr, "set verbosity level for LimeSDR messages", OPTION_CUSTOM, LMS_LOG_CRITICAL,
     LMS_LOG_DEBUG, nullptr, "must be a whole number from 0 to 4", parse_verbosity},
    {"--limesdr-serial", true, nullptr, "serial number of desired device", OPTION_CUSTOM, 0, 0, nullptr, nullptr,
     parse_serial},
    {"--limesdr-channel", true, nullptr, "set number of an RX channel", OPTION_UNSIGNED, 0, 15, &LimeSDR.stream.channel,
     nullptr, nullptr},
    {"--limesdr-oversample", true, nullptr, "set RF oversampling ratio", OPTION_CUSTOM, 0, 32, nullptr,
     "must be 0 (automatic), 1, 2, 4, 8, 16 or 32", parse_oversample},
    {"--limesdr-gain", true, nullptr, "set normalized gain (range: 0.0 to 1.0)", OPTION_FLOAT, 0, 1, &LimeSDR.gain,
     nullptr, nullptr},
    {"--limesdr-lpfbw", true, nullptr, "set LPF bandwidth", OPTION_FLOAT, 1e6, 200e6, &LimeSDR.lpfbw, nullptr, nullptr},
    {"--limesdr-bw", true, nullptr, "set bandwidth", OPTION_FLOAT, 1e6, 200e6, &LimeSDR.bw, nullptr, nullptr},
};

// The option table holds only an address for the channel, so a difference in width would not be
// caught where the value is stored.
static_assert(sizeof(unsigned) == sizeof(LimeSDR.stream.channel), "--limesdr-channel is stored as unsigned");

}  // namespace

const struct option_table limesdrOptions =
    option_table_of("limesdr", "      limesdr-specific options (use with --device-type limesdr)", 25, limesdr_options);

void limesdrShowHelp(void)
{
    option_print_help(&limesdrOptions);
}

bool limesdrHandleOption(int argc, char **argv, int *jptr)
{
    return option_handle_argv(&limesdrOptions, argc, argv, jptr);
}

// Open's failure exit: logs at level 1 and releases stream and device.
static bool open_failed(const char *message)
{
    // The message is logged before the release, so it comes ahead of anything LimeSuite logs while
    // closing.
    limesdr_log(LMS_LOG_ERROR, "%s", message);
    limesdrClose();
    return false;
}

// The receive port whose bandwidth range covers the receiver's frequency,
// else LNAW.
static size_t select_antenna(void)
{
    const size_t ch = LimeSDR.stream.channel;
    // With a null list the call only counts the ports; the second call fills in the names. A
    // failure in either is not fatal, since the caller still gets a usable index.
    int count = LMS_GetAntennaList(LimeSDR.dev, LMS_CH_RX, ch, nullptr);
    lms_name_t *names = count > 0 ? static_cast<lms_name_t *>(calloc((size_t)count, sizeof(lms_name_t))) : nullptr;
    if (!names || LMS_GetAntennaList(LimeSDR.dev, LMS_CH_RX, ch, names) < 0) {
        free(names);
        limesdr_log(LMS_LOG_ERROR, "unable to get antenna list");
        limesdr_log(LMS_LOG_WARNING, "no suitable rx antenna range found, using LNAW");
        return LNAW_ANTENNA;
    }
    for (int i = 0; i < count; ++i) {
        names[i][sizeof(lms_name_t) - 1] = 0;
        lms_range_t range;
        if (LMS_GetAntennaBW(LimeSDR.dev, LMS_CH_RX, ch, (size_t)i, &range) < 0) {
            fprintf(stderr, "limesdr: unable to get antenna bandwidth for antenna %d (%s)\n", i, names[i]);
            continue;
        }
        // Both ends are inclusive and the first match in list order wins. At 1090 MHz a port
        // reporting 700 to 900 MHz is passed over and one reporting 700 to 2600 MHz is taken.
        if (range.min <= Modes.freq && Modes.freq <= range.max) {
            fprintf(stderr, "limesdr: selected rx antenna %d (%s) with bandwidth %.1f .. %.1fMHz\n", i, names[i],
                    range.min / 1e6, range.max / 1e6);
            free(names);
            return (size_t)i;
        }
    }
    free(names);
    limesdr_log(LMS_LOG_WARNING, "no suitable rx antenna range found, using LNAW");
    return LNAW_ANTENNA;
}

// The first listed device whose text has "serial=" followed somewhere by
// the wanted serial; the first device when no serial was given; -1 if none.
static int choose_device(lms_info_str_t *list, int count)
{
    if (!LimeSDR.serial[0])
        return count > 0 ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const char *key = strstr(list[i], "serial=");
        // The wanted text may match part of a serial: 3A5 is found in serial=00013A57. If several
        // devices match, the first one listed is chosen.
        if (key && strstr(key + strlen("serial="), LimeSDR.serial))
            return i;
    }
    return -1;
}

bool limesdrOpen(void)
{
    // Count first, then list into room for all of them: the list call writes
    // one entry per connected device, however many there are.
    int count = LMS_GetDeviceList(nullptr);
    if (count < 0) {
        limesdr_log(LMS_LOG_ERROR, "unable to get a number of connected devices");
        return false;
    }
    // With 2 devices counted there is room for 10, so a few more may appear before the second
    // call.
    int room = count + DEVICE_LIST_SPARE;
    lms_info_str_t *list = static_cast<lms_info_str_t *>(calloc((size_t)room, sizeof(lms_info_str_t)));
    if (!list) {
        limesdr_log(LMS_LOG_ERROR, "out of memory listing devices");
        return false;
    }
    count = LMS_GetDeviceList(list);
    if (count < 0) {
        free(list);
        limesdr_log(LMS_LOG_ERROR, "unable to get a number of connected devices");
        return false;
    }
    // Keeps the loops below and choose_device inside the allocated entries.
    if (count > room)
        count = room;
    if (count == 0) {
        free(list);
        limesdr_log(LMS_LOG_ERROR, "no connected devices");
        return false;
    }
    for (int i = 0; i < count; ++i)
        list[i][sizeof(lms_info_str_t) - 1] = 0;

    limesdr_log(LMS_LOG_INFO, "connected devices:");
    for (int i = 0; i < count; ++i)
        limesdr_log(LMS_LOG_INFO, "%s", list[i]);

    int chosen = choose_device(list, count);
    if (chosen < 0) {
        free(list);
        limesdr_log(LMS_LOG_ERROR, "unable to find desired device");
        return false;
    }
    limesdr_log(LMS_LOG_INFO, "selected device:");
    limesdr_log(LMS_LOG_INFO, "%s", list[chosen]);

    int status = LMS_Open(&LimeSDR.dev, list[chosen], nullptr);
    free(list);
    if (status != 0) {
        // Keeps limesdrClose, reached through open_failed, from closing a handle that was never
        // opened.
        LimeSDR.dev = nullptr;
        return open_failed("unable to open device");
    }
    if (LMS_Init(LimeSDR.dev) != 0)
        return open_failed("unable to initialize device");
    // The channel comes from the stream settings, so the tuning calls below and the stream itself
    // address the same one.
    const size_t ch = LimeSDR.stream.channel;
    if (LMS_EnableChannel(LimeSDR.dev, LMS_CH_RX, ch, true) != 0)
        return open_failed("unable to enable RX channel");

    size_t antenna = select_antenna();
    if (LMS_SetAntenna(LimeSDR.dev, LMS_CH_RX, ch, antenna) != 0)
        return open_failed("unable to set RF port");

    if (LMS_SetLOFrequency(LimeSDR.dev, LMS_CH_RX, ch, Modes.freq) != 0)
        return open_failed("unable to set frequency");
    if (LMS_SetSampleRate(LimeSDR.dev, Modes.sample_rate, LimeSDR.oversample) != 0)
        return open_failed("unable to set sampling rate");

    int gain_status;
    struct gain_request request = gain_requested();
    // --limesdr-gain takes precedence over the receiver's general gain request. Without it, a
    // maximum request becomes normalized gain 1.0, an AGC request fails the open, and anything
    // else is set in dB.
    if (LimeSDR.gain >= 0) {
        gain_status = LMS_SetNormalizedGain(LimeSDR.dev, LMS_CH_RX, ch, LimeSDR.gain);
    } else if (request.kind == GAIN_REQUEST_MAX) {
        gain_status = LMS_SetNormalizedGain(LimeSDR.dev, LMS_CH_RX, ch, 1.0);
    } else if (request.kind == GAIN_REQUEST_AGC) {
        return open_failed("the device has no automatic gain control: give --gain in dB or max");
    } else {
        double db = gain_clamped_db("limesdr", request, 0.0, GAIN_DB_MAX);
        // The library takes whole decibels, so the cast drops the fraction: 40.7 dB becomes 40.
        gain_status = LMS_SetGaindB(LimeSDR.dev, LMS_CH_RX, ch, (unsigned)db);
    }
    if (gain_status != 0)
        return open_failed("unable to set gain");

    if (LMS_SetLPFBW(LimeSDR.dev, LMS_CH_RX, ch, LimeSDR.lpfbw) != 0)
        return open_failed("unable to set LP filter");

    LimeSDR.is_stream_opened = true;
    if (LMS_SetupStream(LimeSDR.dev, &LimeSDR.stream) != 0) {
        // A stream that failed to set up must not be destroyed, so the flag is taken back before
        // open_failed runs limesdrClose. Failures further down leave it set, and the stream is
        // then destroyed.
        LimeSDR.is_stream_opened = false;
        return open_failed("unable to setup stream");
    }

    // The bw setting is used for calibration only; the analog filter above has its own, lpfbw.
    if (LMS_Calibrate(LimeSDR.dev, LMS_CH_RX, ch, LimeSDR.bw, 0) != 0)
        return open_failed("unable to calibrate device");

    if (!delivery_open(&LimeSDR.delivery, INPUT_SC16, Modes.sample_rate))
        return open_failed("can't initialize sample converter");
    return true;
}

bool limesdrRun(void)
{
    if (!LimeSDR.dev)
        return true;

    // 4 bytes times 131072 samples, 524288 bytes, the most one receive call can return.
    void *samples = malloc((size_t)LimeSDR.bytes_in_sample * RECV_SAMPLES);
    if (!samples) {
        limesdr_log(LMS_LOG_ERROR, "out of memory allocating sample buffer");
        return false;
    }

    delivery_start(&LimeSDR.delivery);
    bool ok = true;
    if (LMS_StartStream(&LimeSDR.stream) != 0) {
        limesdr_log(LMS_LOG_ERROR, "unable to start stream");
        // Skips the loop but still goes through the common exit below, which frees the buffer.
        ok = false;
    }
    unsigned timeouts = 0;
    while (ok && !Modes.exit.load(std::memory_order_seq_cst)) {
        int got = LMS_RecvStream(&LimeSDR.stream, samples, RECV_SAMPLES, nullptr, RECV_TIMEOUT_MS);
        if (got < 0) {
            limesdr_log(LMS_LOG_ERROR, "LMS_RecvStream failed");
            ok = false;
            break;
        }
        // Nothing arrived within the time-out. Only an unbroken run of these ends the loop,
        // because a block with samples resets the count: 30 in a row at 1000 ms each make the 30 s
        // in the message.
        if (got == 0) {
            if (++timeouts >= RECV_TIMEOUTS_GIVE_UP) {
                limesdr_log(LMS_LOG_ERROR, "no samples from the device for %u s, giving up",
                            RECV_TIMEOUTS_GIVE_UP * RECV_TIMEOUT_MS / 1000);
                ok = false;
            }
            continue;
        }
        timeouts = 0;
        sdrMonitor();
        // A call may return fewer samples than asked for, so the received count is passed on, not
        // the block size.
        delivery_block(&LimeSDR.delivery, samples, (unsigned)got, DELIVERY_NO_TIME, 0);
    }

    free(samples);
    LMS_StopStream(&LimeSDR.stream);
    return ok;
}

// The stream goes before the device because destroying it needs the open handle. Resetting the
// flag and the pointer makes a second call skip both parts. limesdrRun must have returned first,
// as it uses the stream and the delivery.
void limesdrClose(void)
{
    delivery_close(&LimeSDR.delivery);
    if (LimeSDR.is_stream_opened) {
        LMS_StopStream(&LimeSDR.stream);
        LMS_DestroyStream(LimeSDR.dev, &LimeSDR.stream);
        LimeSDR.is_stream_opened = false;
    }
    if (LimeSDR.dev) {
        LMS_Close(LimeSDR.dev);
        LimeSDR.dev = nullptr;
    }
}
