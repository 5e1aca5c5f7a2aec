// SoapySDR source: enumerates and makes one device through SoapySDR's C
// interface, configures channel, rate, antenna, frequency, gains and
// bandwidth, and reads a CS16 stream into the FIFO through the converter.
#include "sdr_soapy.h"

#include <SoapySDR/Device.h>
#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Types.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "option_table.h"
#include "sdr.h"

namespace {

// All state of the one device this source handles: the option values that parsing writes, the
// handles that soapyOpen fills, and the gain ladder that the gain calls read. The order is
// soapyInitConfig, option parsing, soapyOpen, soapyRun, soapyClose. The gain calls work on the
// range and step that soapyOpen stored, so before it they see an all-zero range.
struct soapy_state {
    SoapySDRDevice *dev;
    // Belongs to dev and is closed before it; both are null while nothing is open.
    SoapySDRStream *stream;
    struct sample_delivery delivery;
    size_t channel;
    // Heap string, or null when no antenna was requested; soapyOpen then leaves the device's own
    // choice in place.
    char *antenna;
    // In Hz. Zero means not chosen, and soapyOpen replaces it with a default that depends on the
    // driver.
    double bandwidth;
    bool enable_agc;
    int num_gain_elements;
    // Heap array of num_gain_elements heap strings, each still in its raw name:db form until
    // soapyOpen parses it.
    char **gain_elements;
    // Limits in dB as the device reports them, but with step adjusted by soapyOpen. A step of 0
    // marks that no range has been read yet.
    SoapySDRRange gain_range;
    // Counted in gain_range.step units above gain_range.minimum, so 0 stands for the lowest gain.
    int current_gain_step;
};

// The most samples one read may return, and the size of the staging buffer in samples; a read may
// return fewer.
constexpr size_t READ_SAMPLES = 131072;
// Five seconds in microseconds. A device that stays silent this long makes the read fail, which
// ends soapyRun.
constexpr long READ_TIMEOUT_US = 5000000;

}  // namespace

static soapy_state SOAPY = {nullptr, nullptr, {}, 0, nullptr, 0.0, false, 0, nullptr, {0.0, 0.0, 0.0}, 0};

// Frees the option strings before resetting, so it may be called again to start over; the static
// initializer makes the first call find null pointers and a zero count. It drops dev and stream
// without releasing them, so an open device must go through soapyClose first.
void soapyInitConfig(void)
{
    SOAPY.dev = nullptr;
    SOAPY.stream = nullptr;
    SOAPY.delivery = sample_delivery{};
    SOAPY.channel = 0;
    free(SOAPY.antenna);
    SOAPY.antenna = nullptr;
    SOAPY.bandwidth = 0.0;
    SOAPY.enable_agc = false;
    for (int i = 0; i < SOAPY.num_gain_elements; ++i)
        free(SOAPY.gain_elements[i]);
    free(SOAPY.gain_elements);
    SOAPY.num_gain_elements = 0;
    SOAPY.gain_elements = nullptr;
    SOAPY.gain_range = {0.0, 0.0, 0.0};
    SOAPY.current_gain_step = 0;
}

namespace {

// --gain-element: each setting is kept in order; its form is checked by Open.
bool parse_gain_element(const char *who, const struct option_def *opt, const char *value, struct option_error *err)
{
    // The grown array is stored at once, because realloc may have moved the old block. If the copy
    // below then fails, the count is unchanged and the extra slot is simply unused, so the list
    // stays valid.
    char **grown = static_cast<char **>(realloc(SOAPY.gain_elements, (SOAPY.num_gain_elements + 1) * sizeof(char *)));
    if (grown)
        SOAPY.gain_elements = grown;
    char *copy = grown ? strdup(value) : nullptr;
    if (!copy) {
        snprintf(err->text, sizeof err->text, "%s: out of memory storing %s", who, opt->name);
        return false;
    }
    SOAPY.gain_elements[SOAPY.num_gain_elements++] = copy;
    return true;
}

// Most rows point straight at a SOAPY field, which parsing fills in. The --device row has no
// target, since soapyOpen takes the device string from Modes.dev_name. --gain-element may be
// repeated, so it needs its own parser to append to the list.
const struct option_def soapy_options[] = {
    {"--device", true, "<string>", "select/configure device", OPTION_HELP, 0, 0, nullptr, nullptr, nullptr},
    {"--channel", true, "<num>", "select channel if device supports multiple channels (default: 0)", OPTION_SIZE, 0,
     255, &SOAPY.channel, nullptr, nullptr},
    {"--antenna", true, "<string>", "select antenna (default depends on device)", OPTION_STRING, 0, 0, &SOAPY.antenna,
     nullptr, nullptr},
    {"--bandwidth", true, "<hz>", "set the baseband filter width (default: 3MHz, SDRPlay: 5MHz)", OPTION_DOUBLE, 0, 1e9,
     &SOAPY.bandwidth, nullptr, nullptr},
    {"--enable-agc", false, nullptr, "enable Automatic Gain Control if supported by device", OPTION_SET_BOOL, 0, 0,
     &SOAPY.enable_agc, nullptr, nullptr},
    {"--gain-element", true, "<name>:<db>", "set gain in dB for a named gain element", OPTION_CUSTOM, 0, 0, nullptr,
     nullptr, parse_gain_element},
};

}  // namespace

const struct option_table soapyOptions =
    option_table_of("soapy", "      SoapySDR-specific options (use with --device-type soapy)", 27, soapy_options);

void soapyShowHelp(void)
{
    option_print_help(&soapyOptions);
}

bool soapyHandleOption(int argc, char **argv, int *jptr)
{
    return option_handle_argv(&soapyOptions, argc, argv, jptr);
}

// Writes key=value pairs joined by commas, without a newline, so callers can put a label before
// them and end the line themselves.
static void print_kwargs(const SoapySDRKwargs *args)
{
    for (size_t i = 0; i < args->size; ++i)
        fprintf(stderr, "%s%s=%s", i ? ", " : "", args->keys[i], args->vals[i]);
}

static void print_device_list(const SoapySDRKwargs *list, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        fprintf(stderr, "  #%zu: ", i);
        print_kwargs(&list[i]);
        fprintf(stderr, "\n");
    }
}

// The current total gain followed by each listed element's gain.
static void print_gains(void)
{
    fprintf(stderr, "%.1fdB", SoapySDRDevice_getGain(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel));
    size_t count = 0;
    char **names = SoapySDRDevice_listGains(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, &count);
    for (size_t i = 0; names && i < count; ++i)
        fprintf(stderr, "; %s=%.1fdB", names[i],
                SoapySDRDevice_getGainElement(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, names[i]));
    // The library allocated both the array and its strings, so its own function must free them,
    // using the count it returned.
    if (names)
        SoapySDRStrings_clear(&names, count);
    fprintf(stderr, "\n");
}

// Closes the stream and releases the device, whichever is held.
static void release_device(void)
{
    // The stream goes first because closing it needs a live device. Clearing each pointer makes a
    // repeated call do nothing.
    if (SOAPY.stream) {
        SoapySDRDevice_closeStream(SOAPY.dev, SOAPY.stream);
        SOAPY.stream = nullptr;
    }
    if (SOAPY.dev) {
        SoapySDRDevice_unmake(SOAPY.dev);
        SOAPY.dev = nullptr;
    }
}

// Open's failure exit: nothing of the device is left behind.
static bool open_failed(void)
{
    // Always yields false, so a failing step in soapyOpen can release the device and return in one
    // statement. The stored gain elements are kept until soapyClose.
    release_device();
    return false;
}

// Applies the --gain-element settings; false after the message when one is
// malformed or refused.
static bool apply_gain_elements(void)
{
    for (int i = 0; i < SOAPY.num_gain_elements; ++i) {
        const char *setting = SOAPY.gain_elements[i];
        const char *colon = strchr(setting, ':');
        // Splits at the first colon and requires something after it: "LNA:20" gives the name "LNA"
        // and the text "20", while "LNA" and "LNA:" are both rejected.
        if (!colon || !colon[1]) {
            fprintf(stderr,
                    "soapy: don't understand a gain element setting of '%s' (should be formatted as <element>:<db>)\n",
                    setting);
            return false;
        }
        size_t name_len = (size_t)(colon - setting);
        // The library wants a terminated name, and the setting itself is left intact, so the part
        // before the colon is copied. Both failure paths below set ok instead of returning, so
        // that the copy is freed on every path.
        char *name = static_cast<char *>(malloc(name_len + 1));
        if (!name) {
            fprintf(stderr, "soapy: out of memory applying gain element '%s'\n", setting);
            return false;
        }
        memcpy(name, setting, name_len);
        name[name_len] = 0;
        const char *value_text = colon + 1;
        double value = 0;
        bool ok = true;
        if (parse_double_strict(value_text, -1000.0, 1000.0, &value) != PARSE_OK) {
            fprintf(stderr,
                    "soapy: don't understand a gain value of '%s' for gain element %s (should be a floating-point gain "
                    "in dB)\n",
                    value_text, name);
            ok = false;
        } else if (SoapySDRDevice_setGainElement(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, name, value) != 0) {
            fprintf(stderr, "soapy: setGainElement(%s,%.1fdB) failed: %s\n", name, value, SoapySDRDevice_lastError());
            ok = false;
        }
        free(name);
        if (!ok)
            return false;
    }
    return true;
}

// Reads the values back from the device instead of repeating the requested ones, since hardware
// may round or adjust them. Offset, balance and correction are printed only where the device says
// it supports them.
static void print_report(bool has_agc)
{
    SoapySDRDevice *dev = SOAPY.dev;
    size_t ch = SOAPY.channel;
    fprintf(stderr, "soapy: total gain:      ");
    print_gains();
    fprintf(stderr, "soapy: frequency:       %.1f MHz\n", SoapySDRDevice_getFrequency(dev, SOAPY_SDR_RX, ch) / 1e6);
    fprintf(stderr, "soapy: sample rate:     %.1f MHz\n", SoapySDRDevice_getSampleRate(dev, SOAPY_SDR_RX, ch) / 1e6);
    fprintf(stderr, "soapy: bandwidth:       %.1f MHz\n", SoapySDRDevice_getBandwidth(dev, SOAPY_SDR_RX, ch) / 1e6);
    if (has_agc)
        fprintf(stderr, "soapy: AGC mode:        %s\n",
                SoapySDRDevice_getGainMode(dev, SOAPY_SDR_RX, ch) ? "automatic" : "manual");
    char *antenna = SoapySDRDevice_getAntenna(dev, SOAPY_SDR_RX, ch);
    if (antenna) {
        if (antenna[0])
            fprintf(stderr, "soapy: antenna:         %s\n", antenna);
        SoapySDR_free(antenna);
    }
    if (SoapySDRDevice_hasDCOffset(dev, SOAPY_SDR_RX, ch)) {
        fprintf(stderr, "soapy: DC offset mode:  %s\n",
                SoapySDRDevice_getDCOffsetMode(dev, SOAPY_SDR_RX, ch) ? "automatic" : "manual");
        double i = 0, q = 0;
        if (SoapySDRDevice_getDCOffset(dev, SOAPY_SDR_RX, ch, &i, &q) == 0)
            fprintf(stderr, "soapy: DC offset:  I=%.3f Q=%.3f\n", i, q);
    }
    if (SoapySDRDevice_hasIQBalance(dev, SOAPY_SDR_RX, ch)) {
        double i = 0, q = 0;
        if (SoapySDRDevice_getIQBalance(dev, SOAPY_SDR_RX, ch, &i, &q) == 0)
            fprintf(stderr, "soapy: IQ balance is I=%.1f, Q=%.1f\n", i, q);
    }
    if (SoapySDRDevice_hasFrequencyCorrection(dev, SOAPY_SDR_RX, ch))
        fprintf(stderr, "soapy: freq correction: %.1f ppm\n",
                SoapySDRDevice_getFrequencyCorrection(dev, SOAPY_SDR_RX, ch));
}

bool soapyOpen(void)
{
    // The same string is used to enumerate and later to make the device, so the device that was
    // listed is the one described by the arguments used to open it.
    const char *device_string = Modes.dev_name ? Modes.dev_name : "";

    size_t count = 0;
    SoapySDRKwargs *found = SoapySDRDevice_enumerateStrArgs(device_string, &count);
    // A failed enumeration is treated like an empty one, so both end in the list of available
    // devices.
    if (!found)
        count = 0;
    if (count == 0) {
        SoapySDRKwargsList_clear(found, count);
        fprintf(stderr, "soapy: no matching devices found; available devices:\n");
        size_t all_count = 0;
        SoapySDRKwargs *all = SoapySDRDevice_enumerate(nullptr, &all_count);
        if (all) {
            print_device_list(all, all_count);
            SoapySDRKwargsList_clear(all, all_count);
        }
        return false;
    }
    // An ambiguous selection is refused rather than resolved by taking the first match; the list
    // shows which arguments tell the devices apart.
    if (count > 1) {
        fprintf(stderr, "soapy: more than one matching device found; matching devices:\n");
        print_device_list(found, count);
        SoapySDRKwargsList_clear(found, count);
        fprintf(stderr, "soapy: please select a single device with --device\n");
        return false;
    }
    fprintf(stderr, "soapy: selected device:  ");
    print_kwargs(&found[0]);
    fprintf(stderr, "\n");
    SoapySDRKwargsList_clear(found, count);

    SOAPY.dev = SoapySDRDevice_makeStrArgs(device_string);
    if (!SOAPY.dev) {
        fprintf(stderr, "soapy: failed to create device: %s\n", SoapySDRDevice_lastError());
        return false;
    }

    SoapySDRKwargs info = SoapySDRDevice_getHardwareInfo(SOAPY.dev);
    if (info.size > 0) {
        fprintf(stderr, "soapy: hardware info:  ");
        print_kwargs(&info);
        fprintf(stderr, "\n");
    }
    // The structure is returned by value, but its keys and values are heap memory that the caller
    // must release, even when it was not printed.
    SoapySDRKwargs_clear(&info);

    char *driver = SoapySDRDevice_getDriverKey(SOAPY.dev);
    if (driver) {
        fprintf(stderr, "soapy: driver key:      %s\n", driver);
        // Applies only when no bandwidth was given. It must run before the general default below,
        // which fills any value still at zero.
        if (!strcmp(driver, "SDRplay") && SOAPY.bandwidth == 0)
            SOAPY.bandwidth = 5000000;
        SoapySDR_free(driver);
    }
    char *hardware = SoapySDRDevice_getHardwareKey(SOAPY.dev);
    if (hardware) {
        fprintf(stderr, "soapy: hardware key:    %s\n", hardware);
        SoapySDR_free(hardware);
    }
    if (SOAPY.bandwidth == 0)
        SOAPY.bandwidth = 3000000;

    size_t channels = SoapySDRDevice_getNumChannels(SOAPY.dev, SOAPY_SDR_RX);
    // Channels count from zero, so the message adds one: channel 2 on a device with two channels
    // reports "only supports 2 channels, not 3". Channel 0 is let through whatever count the
    // device reports.
    if (SOAPY.channel != 0 && SOAPY.channel >= channels) {
        fprintf(stderr, "soapy: device only supports %zu channels, not %zu\n", channels, SOAPY.channel + 1);
        return open_failed();
    }

    if (SoapySDRDevice_setSampleRate(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, Modes.sample_rate) != 0) {
        fprintf(stderr, "soapy: setSampleRate failed: %s\n", SoapySDRDevice_lastError());
        return open_failed();
    }

    if (SOAPY.antenna && SoapySDRDevice_setAntenna(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, SOAPY.antenna) != 0) {
        fprintf(stderr, "soapy: setAntenna(%s) failed: %s\n", SOAPY.antenna, SoapySDRDevice_lastError());
        fprintf(stderr, "soapy: available antennas: ");
        size_t n = 0;
        char **names = SoapySDRDevice_listAntennas(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, &n);
        for (size_t i = 0; names && i < n; ++i)
            fprintf(stderr, "%s%s", i ? ", " : "", names[i]);
        fprintf(stderr, "\n");
        if (names)
            SoapySDRStrings_clear(&names, n);
        return open_failed();
    }

    if (SoapySDRDevice_setFrequency(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, Modes.freq, nullptr) != 0) {
        fprintf(stderr, "soapy: setFrequency failed: %s\n", SoapySDRDevice_lastError());
        return open_failed();
    }

    SOAPY.gain_range = SoapySDRDevice_getGainRange(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel);
    // The step later divides the gain range, so it must be positive. Written as a negated
    // comparison, the test also catches NaN. A missing step becomes 1 dB, and very fine ones are
    // raised to 0.1 dB to keep the ladder short.
    if (!(SOAPY.gain_range.step > 0))
        SOAPY.gain_range.step = 1.0;
    else if (SOAPY.gain_range.step <= 0.1)
        SOAPY.gain_range.step = 0.1;

    bool has_agc = SoapySDRDevice_hasGainMode(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel);
    struct gain_request request = gain_requested();
    // Either the option or the gain request selects automatic gain. In that mode the requested
    // gain and the gain elements are not applied.
    if (SOAPY.enable_agc || request.kind == GAIN_REQUEST_AGC) {
        if (!has_agc) {
            fprintf(stderr, "soapy: device does not support enabling AGC\n");
            return open_failed();
        }
        if (SoapySDRDevice_setGainMode(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, true) != 0) {
            fprintf(stderr, "soapy: setGainMode failed: %s\n", SoapySDRDevice_lastError());
            return open_failed();
        }
    } else {
        // Automatic gain is switched off before setting a value, since the device could otherwise
        // override it.
        if (has_agc && SoapySDRDevice_setGainMode(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, false) != 0) {
            fprintf(stderr, "soapy: setGainMode failed: %s\n", SoapySDRDevice_lastError());
            return open_failed();
        }
        double gain = gain_clamped_db("soapy", request, SOAPY.gain_range.minimum, SOAPY.gain_range.maximum);
        if (SoapySDRDevice_setGain(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, gain) < 0) {
            fprintf(stderr, "soapy: setGain(%.1fdB) failed\n", gain);
            return open_failed();
        }
        // Must follow the total gain: setting the total spreads it over the elements and would
        // overwrite values set individually before.
        if (!apply_gain_elements())
            return open_failed();
    }

    // The start step comes from the gain the device reports, not from the request, as the device
    // may have rounded it. With a minimum of 0 and a step of 1, a reported 32.4 dB gives step 32.
    double steps = (SoapySDRDevice_getGain(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel) - SOAPY.gain_range.minimum) /
                   SOAPY.gain_range.step;
    // The check keeps NaN, infinity and huge values out of the conversion to int; such results
    // start the ladder at step 0.
    SOAPY.current_gain_step = std::isfinite(steps) && std::fabs(steps) < 1e9 ? (int)std::lround(steps) : 0;

    // Zero means no target was set. It becomes 60% of the gain span, so a range of 0 to 50 dB
    // gives 30 dB.
    if (Modes.adaptive_range_target == 0)
        Modes.adaptive_range_target = (float)((SOAPY.gain_range.maximum - SOAPY.gain_range.minimum) * 0.6);

    if (SoapySDRDevice_setBandwidth(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, SOAPY.bandwidth) != 0) {
        fprintf(stderr, "soapy: setBandwidth(%.1f MHz) failed: %s\n", SOAPY.bandwidth / 1e6,
                SoapySDRDevice_lastError());
        return open_failed();
    }

    print_report(has_agc);

    size_t channel = SOAPY.channel;
    SOAPY.stream = SoapySDRDevice_setupStream(SOAPY.dev, SOAPY_SDR_RX, SOAPY_SDR_CS16, &channel, 1, nullptr);
    if (!SOAPY.stream) {
        fprintf(stderr, "soapy: setupStream failed: %s\n", SoapySDRDevice_lastError());
        return open_failed();
    }

    // The converter's input format has to match the CS16 format requested for the stream above.
    if (!delivery_open(&SOAPY.delivery, INPUT_SC16, Modes.sample_rate)) {
        fprintf(stderr, "soapy: can't initialize sample converter\n");
        return open_failed();
    }
    return true;
}

// Returns true when there is no device or when Modes.exit ended the loop, and false when
// activation, allocation or a read fails. The exit flag is tested between reads, so stopping can
// wait for the read in progress, up to its timeout.
bool soapyRun(void)
{
    if (!SOAPY.dev)
        return true;
    if (SoapySDRDevice_activateStream(SOAPY.dev, SOAPY.stream, 0, 0, 0) != 0) {
        fprintf(stderr, "soapy: activateStream failed: %s\n", SoapySDRDevice_lastError());
        return false;
    }

    void *staging = malloc(READ_SAMPLES * 4);
    if (!staging) {
        fprintf(stderr, "soapy: can't allocate the sample buffer\n");
        return false;
    }
    delivery_start(&SOAPY.delivery);
    unsigned overflows = 0;
    uint64_t overflow_reported_ms = 0;
    bool ok = true;

    while (!Modes.exit.load(std::memory_order_seq_cst)) {
        void *buffs[1] = {staging};
        int flags = 0;
        long long time_ns = 0;
        int n =
            SoapySDRDevice_readStream(SOAPY.dev, SOAPY.stream, buffs, READ_SAMPLES, &flags, &time_ns, READ_TIMEOUT_US);
        if (n == SOAPY_SDR_OVERFLOW) {
            // The device dropped samples we did not take in time; the stream
            // itself goes on. Mark the gap on the next buffer instead of
            // ending the receiver. How many were lost is not known.
            delivery_gap(&SOAPY.delivery);
            ++overflows;
            uint64_t now = mstime();
            // The first overflow is reported at once, later ones at most every ten seconds, so a
            // struggling host is not flooded with messages. The count still includes those not
            // printed.
            if (overflow_reported_ms == 0 || now - overflow_reported_ms >= 10000) {
                fprintf(stderr, "soapy: overflow, the device dropped samples (%u so far)\n", overflows);
                overflow_reported_ms = now;
            }
            continue;
        }
        // Every other error, a timeout included, and a read of zero samples end the run. Overflow
        // is also a negative code, so it has to be handled before this test.
        if (n <= 0) {
            fprintf(stderr, "soapy: readStream failed: %s\n", n < 0 ? SoapySDR_errToStr(n) : "no samples read");
            ok = false;
            break;
        }
        // A full FIFO costs this block but does not stop the stream. Only the n samples actually
        // read are passed on, without a device timestamp.
        if (!delivery_block(&SOAPY.delivery, staging, (unsigned)n, DELIVERY_NO_TIME, 0))
            fprintf(stderr, "soapy: fifo is full, dropping samples\n");
    }

    free(staging);
    return ok;
}

void soapyClose(void)
{
    // Clears what it releases, so a second call, or one after soapyOpen has already cleaned up,
    // finds no device and no gain elements. The gain settings do not survive closing.
    release_device();
    delivery_close(&SOAPY.delivery);
    for (int i = 0; i < SOAPY.num_gain_elements; ++i)
        free(SOAPY.gain_elements[i]);
    free(SOAPY.gain_elements);
    SOAPY.gain_elements = nullptr;
    SOAPY.num_gain_elements = 0;
}

int soapyGetGain(void)
{
    return SOAPY.current_gain_step;
}

int soapyGetMaxGain(void)
{
    // Without a range from soapyOpen the step is still 0, and -1 reports that there is no ladder.
    if (!(SOAPY.gain_range.step > 0))
        return -1;
    // Rounded up so that the top step reaches the maximum: 0 to 49.6 dB in steps of 1 gives 50,
    // and soapyGetGainDb limits step 50 to 49.6 dB.
    return (int)std::ceil((SOAPY.gain_range.maximum - SOAPY.gain_range.minimum) / SOAPY.gain_range.step);
}

// Steps outside the ladder give the nearest end of the range, so a negative step yields the
// minimum. Before soapyOpen has read a range the result is 0.
double soapyGetGainDb(int step)
{
    double db = SOAPY.gain_range.minimum + step * SOAPY.gain_range.step;
    if (db < SOAPY.gain_range.minimum)
        db = SOAPY.gain_range.minimum;
    if (db > SOAPY.gain_range.maximum)
        db = SOAPY.gain_range.maximum;
    return db;
}

int soapySetGain(int step)
{
    double db = soapyGetGainDb(step);
    if (!SOAPY.dev)
        return -1;
    // On refusal the stored step is left alone, so soapyGetGain keeps returning the previous one
    // even though this call returns -1.
    if (SoapySDRDevice_setGain(SOAPY.dev, SOAPY_SDR_RX, SOAPY.channel, db) != 0) {
        fprintf(stderr, "soapy: setGain(%.1fdB) failed: %s\n", db, SoapySDRDevice_lastError());
        return -1;
    }
    fprintf(stderr, "soapy: total gain set to ");
    print_gains();
    SOAPY.current_gain_step = step;
    return step;
}
