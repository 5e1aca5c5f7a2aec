// SoapySDR source through the real libSoapySDR and our test device module
// (driver "skyloomtest"), with the real FIFO, converter and demodulator.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <SoapySDR/Errors.h>
#include <SoapySDR/Modules.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "source_harness.h"
#include "sdr.h"
#include "sdr_soapy.h"
#include "soapy_test_module.h"

namespace {

// Opens and runs the soapy source against a scripted device. The environment finds the module's
// control record once and keeps it in ctl; the fixture then clears and refills that record before
// each test. A test changes the record or Modes, calls soapyOpen and perhaps soapyRun, and checks
// the messages on stderr, the settings left in the record and the buffers taken from the FIFO.
// soapyRun is called directly by the test and returns when the scripted stream ends or an exit is
// requested, so draining is done afterwards or from the on_read callback.
soapytest_control *ctl;

// Finds the control record inside the module that SoapySDR itself loaded.
class SoapyModuleEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // CTest sets these; direct runs get the same isolation here.
        setenv("SOAPY_SDR_PLUGIN_PATH", SOAPYTEST_MODULE_DIR, 0);
        // The last argument 0 keeps a value that is already set. Both variables have to be in
        // place before the modules are loaded, since that is when the search path is used.
        setenv("SOAPY_SDR_ROOT", SOAPYTEST_EMPTY_ROOT, 0);
        SoapySDR_loadModules();
        // RTLD_NOLOAD gives a handle only if the library is already in the process. Loading it
        // here instead would hide the case that SoapySDR did not find it.
        void *module = dlopen(SOAPYTEST_MODULE_FILE, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(module, nullptr) << "SoapySDR did not load " << SOAPYTEST_MODULE_FILE;
        // dlsym returns a plain pointer, so the cast must repeat the signature declared in the
        // module's header.
        auto get = reinterpret_cast<soapytest_control *(*)(void)>(dlsym(module, "soapytest_control_record"));
        ASSERT_NE(get, nullptr);
        ctl = get();
        dlclose(module);  // SoapySDR keeps its own reference
    }
};

// Initialised before main, so the environment is registered by the time the tests start.
// googletest owns the object and deletes it.
const auto *const module_env = ::testing::AddGlobalTestEnvironment(new SoapyModuleEnvironment);

class SoapySource : public ::testing::Test {
protected:
    std::string dev_name;
    void SetUp() override
    {
        ASSERT_NE(ctl, nullptr);
        source_setup();
        soapyInitConfig();
        // Removes the failures, callbacks, counters and recording of the previous test; zero means
        // none for each of them.
        memset(ctl, 0, sizeof *ctl);
        ctl->num_devices = 1;
        strcpy(ctl->devices[0], "label=Test One,serial=T1");
        strcpy(ctl->driver_key, "TestDriver");
        strcpy(ctl->hardware_key, "TestHW");
        ctl->num_channels = 2;
        ctl->num_antennas = 2;
        strcpy(ctl->antennas[0], "RX");
        strcpy(ctl->antennas[1], "TX/RX");
        strcpy(ctl->antenna, "RX");
        ctl->gain_min = 0;
        // Deliberately not a whole number of 1.0 dB steps above the minimum, so the top step is a
        // short one.
        ctl->gain_max = 49.6;
        ctl->gain_step = 1.0;
        ctl->has_gain_mode = true;
        ctl->end_status = SOAPY_SDR_TIMEOUT;
        Modes.gain = 20;
        dev_name = "driver=skyloomtest";
        // Points into the fixture's string. A test that assigns dev_name must set this pointer
        // again, because the assignment may move the characters.
        Modes.dev_name = dev_name.data();
    }
    // Closing comes first so that the two counts show leaks. It also runs after tests that closed
    // the source themselves or never opened it, so soapyClose has to accept both.
    void TearDown() override
    {
        soapyClose();
        EXPECT_EQ(ctl->live_devices, 0);
        EXPECT_EQ(ctl->live_streams, 0);
        Modes.dev_name = nullptr;
        source_teardown();
    }
    // Adds to the scripted failures; several can be active at once, and the next SetUp clears
    // them.
    void fail(const char *call) { strcpy(ctl->failures[ctl->num_failures++], call); }
    // Passes the arguments on as a command line parser would and returns how many options were
    // taken. An option with a value counts once, because soapyHandleOption moves j on to the
    // value. The pointers stay valid during the call, as args is a copy owned by this function.
    int options(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        int taken = 0;
        for (int j = 0; j < (int)argv.size(); ++j)
            if (soapyHandleOption((int)argv.size(), argv.data(), &j))
                taken++;
        return taken;
    }
    bool open_capture(std::string *err)
    {
        testing::internal::CaptureStderr();
        bool ok = soapyOpen();
        *err = testing::internal::GetCapturedStderr();
        return ok;
    }
    // Runs the source; its result goes to run_ok.
    std::string run_capture()
    {
        testing::internal::CaptureStderr();
        run_ok = soapyRun();
        return testing::internal::GetCapturedStderr();
    }
    bool run_ok = false;
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

TEST_F(SoapySource, ShowHelp)
{
    testing::internal::CaptureStdout();
    soapyShowHelp();
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this checks how the help text begins.
    EXPECT_EQ(out.rfind("      SoapySDR-specific options (use with --device-type soapy)\n\n", 0), 0u);
    EXPECT_TRUE(has(out, "--gain-element <name>:<db> set gain in dB for a named gain element\n\n"));
}

TEST_F(SoapySource, OpensOneDeviceAndReports)
{
    ctl->has_dc_offset = true;
    ctl->has_iq_balance = true;
    ctl->has_freq_correction = true;
    strcpy(ctl->hardware_info, "origin=test,version=3");
    ctl->num_elements = 2;
    strcpy(ctl->elements[0], "LNA");
    strcpy(ctl->elements[1], "VGA");
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_TRUE(has(err, "soapy: selected device:  ")) << err;
    EXPECT_TRUE(has(err, "serial=T1"));
    EXPECT_TRUE(has(err, "soapy: hardware info:  origin=test, version=3\n")) << err;
    EXPECT_TRUE(has(err, "soapy: driver key:      TestDriver\n"));
    EXPECT_TRUE(has(err, "soapy: hardware key:    TestHW\n"));
    // The elements read 0.0 because a total gain was set and no element was.
    EXPECT_TRUE(has(err, "soapy: total gain:      20.0dB; LNA=0.0dB; VGA=0.0dB\n")) << err;
    EXPECT_TRUE(has(err, "soapy: frequency:       1090.0 MHz\n"));
    EXPECT_TRUE(has(err, "soapy: sample rate:     2.4 MHz\n"));
    EXPECT_TRUE(has(err, "soapy: bandwidth:       3.0 MHz\n"));
    EXPECT_TRUE(has(err, "soapy: AGC mode:        manual\n"));
    EXPECT_TRUE(has(err, "soapy: antenna:         RX\n"));
    EXPECT_TRUE(has(err, "soapy: DC offset mode:  automatic\n"));
    EXPECT_TRUE(has(err, "soapy: DC offset:  I=0.125 Q=-0.250\n"));
    EXPECT_TRUE(has(err, "soapy: IQ balance is I=1.5, Q=-0.5\n"));
    EXPECT_TRUE(has(err, "soapy: freq correction: 2.5 ppm\n"));
    EXPECT_EQ(ctl->rate, 2400000.0);
    EXPECT_EQ(ctl->freq, 1090000000.0);
    EXPECT_STREQ(ctl->stream_format, "CS16");
    EXPECT_EQ(ctl->live_streams, 1);
    // The gain mode is set once even without AGC, so a device left in automatic mode by an earlier
    // user is put back to manual.
    EXPECT_EQ(ctl->gain_mode_calls, 1);
    EXPECT_FALSE(ctl->agc);
    EXPECT_EQ(soapyGetGain(), 20);
    // With no target set beforehand it becomes 60 percent of the top gain: 49.6 * 0.6 = 29.76.
    EXPECT_FLOAT_EQ(Modes.adaptive_range_target, (float)(49.6 * 0.6));
}

TEST_F(SoapySource, TwoMatchesRefused)
{
    ctl->num_devices = 2;
    strcpy(ctl->devices[0], "label=twin,serial=A1");
    strcpy(ctl->devices[1], "label=twin,serial=A2");
    // Both devices have this label and differ in serial, so the request is ambiguous. The listing
    // must show the serials for the user to choose by.
    dev_name = "driver=skyloomtest,label=twin";
    Modes.dev_name = dev_name.data();
    std::string err;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_TRUE(has(err, "soapy: more than one matching device found; matching devices:\n  #0: ")) << err;
    EXPECT_TRUE(has(err, "\n  #1: "));
    EXPECT_TRUE(has(err, "serial=A1") && has(err, "serial=A2"));
    EXPECT_TRUE(has(err, "soapy: please select a single device with --device\n"));
    // The refusal comes without a device having been left open.
    EXPECT_EQ(ctl->live_devices, 0);
}

TEST_F(SoapySource, NoMatchListsEveryDevice)
{
    ctl->num_devices = 2;
    strcpy(ctl->devices[0], "serial=A1");
    strcpy(ctl->devices[1], "serial=B2");
    // Neither device has this serial. The listing must therefore come from a search that does not
    // use the failed request, or it would be empty.
    dev_name = "serial=ZZ";
    Modes.dev_name = dev_name.data();
    std::string err;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_EQ(err.rfind("soapy: no matching devices found; available devices:\n", 0), 0u) << err;
    EXPECT_TRUE(has(err, "  #0: ")) << err;
    EXPECT_TRUE(has(err, "serial=A1") && has(err, "serial=B2")) << err;
    EXPECT_EQ(ctl->live_devices, 0);
}

TEST_F(SoapySource, NullDeviceStringSelectsTheOnlyDevice)
{
    // Without a device string nothing narrows the search, and the one scripted device is enough to
    // open.
    Modes.dev_name = nullptr;
    std::string err;
    EXPECT_TRUE(open_capture(&err)) << err;
}

// One row: the driver key the device reports, the options given, and the bandwidth in Hz that must
// reach the device.
struct bandwidth_case {
    const char *name;
    const char *driver;
    std::vector<std::string> args;
    double expect;
};

class SoapyBandwidth : public SoapySource, public ::testing::WithParamInterface<bandwidth_case> {};

TEST_P(SoapyBandwidth, Default)
{
    strcpy(ctl->driver_key, GetParam().driver);
    // The arguments come in pairs of name and value, so half their number are options; an empty
    // list gives 0.
    ASSERT_EQ(options(GetParam().args), (int)GetParam().args.size() / 2);
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_EQ(ctl->bandwidth, GetParam().expect);
}

// The key SDRplay gets 5 MHz by default; another key, or an empty one, gets 3 MHz. The last row
// shows that --bandwidth wins over the default for the driver.
INSTANTIATE_TEST_SUITE_P(Drivers, SoapyBandwidth,
                         ::testing::Values(bandwidth_case{"sdrplay", "SDRplay", {}, 5e6},
                                           bandwidth_case{"other", "rtlsdr", {}, 3e6},
                                           bandwidth_case{"nokey", "", {}, 3e6},
                                           bandwidth_case{"explicit", "SDRplay", {"--bandwidth", "1.5e6"}, 1.5e6}),
                         [](const auto &info) { return std::string(info.param.name); });

// A gain range as the device reports it, with the number of the highest step and the gain in dB
// that this step must give.
struct step_case {
    const char *name;
    double min, max, step;
    int max_step;
    double db_of_max;
};

class SoapyGainSteps : public SoapySource, public ::testing::WithParamInterface<step_case> {};

TEST_P(SoapyGainSteps, Ladder)
{
    const auto &c = GetParam();
    ctl->gain_min = c.min;
    ctl->gain_max = c.max;
    ctl->gain_step = c.step;
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_EQ(soapyGetMaxGain(), c.max_step);
    EXPECT_DOUBLE_EQ(soapyGetGainDb(c.max_step), c.db_of_max);
    // Step numbers beyond either end are held at the nearest limit instead of being extrapolated.
    EXPECT_DOUBLE_EQ(soapyGetGainDb(c.max_step + 7), c.max);
    EXPECT_DOUBLE_EQ(soapyGetGainDb(-5), c.min);
}

// A step of 0 is treated as 1 dB, giving 10 steps over 10 dB. A step of 0.05 would need 200, but
// the ladder has 100, so each is 0.1 dB. Half a dB gives 20. For 49.6 dB in steps of 1 the count
// is rounded up to 50.
INSTANTIATE_TEST_SUITE_P(Ranges, SoapyGainSteps,
                         ::testing::Values(step_case{"zero_step", 0, 10, 0, 10, 10},
                                           step_case{"fine_step", 0, 10, 0.05, 100, 10},
                                           step_case{"half_db", 0, 10, 0.5, 20, 10},
                                           step_case{"rtl_like", 0, 49.6, 1.0, 50, 49.6}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SoapySource, GainStepsOfRtlLikeRange)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Step 49 is still a full one at 49.0 dB; the next, 50, adds just 0.6 to reach 49.6.
    EXPECT_DOUBLE_EQ(soapyGetGainDb(49), 49.0);
    EXPECT_DOUBLE_EQ(soapyGetGainDb(0), 0.0);
}

// message is null for the setting that must be accepted, since there is no refusal to look for.
struct element_case {
    const char *name;
    const char *setting;
    bool ok;
    const char *message;
};

class SoapyGainElement : public SoapySource, public ::testing::WithParamInterface<element_case> {};

TEST_P(SoapyGainElement, Parse)
{
    const auto &c = GetParam();
    ctl->num_elements = 1;
    strcpy(ctl->elements[0], "LNA");
    // The option is taken even when its text is malformed; the setting is judged when the device
    // is opened, which is why the messages are looked for there.
    ASSERT_EQ(options({"--gain-element", c.setting}), 1);
    std::string err;
    EXPECT_EQ(open_capture(&err), c.ok) << err;
    if (c.message) {
        EXPECT_TRUE(has(err, c.message)) << err;
    }
    if (c.ok) {
        EXPECT_DOUBLE_EQ(ctl->element_gain[0], 12.5);
    } else {
        EXPECT_EQ(ctl->live_devices, 0);
    }
}

// The first three settings fail on their syntax. MIX:3 is well formed and gets as far as the
// device, which has no such element, so its message carries the device's own reason.
INSTANTIATE_TEST_SUITE_P(
    Settings, SoapyGainElement,
    ::testing::Values(
        element_case{
            "no_colon", "LNA12", false,
            "soapy: don't understand a gain element setting of 'LNA12' (should be formatted as <element>:<db>)\n"},
        element_case{
            "ends_with_colon", "LNA:", false,
            "soapy: don't understand a gain element setting of 'LNA:' (should be formatted as <element>:<db>)\n"},
        element_case{"trailing_text", "LNA:12dB", false,
                     "soapy: don't understand a gain value of '12dB' for gain element LNA (should be a floating-point "
                     "gain in dB)\n"},
        element_case{"refused", "MIX:3", false, "soapy: setGainElement(MIX,3.0dB) failed: no gain element MIX\n"},
        element_case{"accepted", "LNA:12.5", true, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SoapySource, AgcIgnoresElementsAndGain)
{
    ctl->num_elements = 1;
    strcpy(ctl->elements[0], "LNA");
    // Two options from three arguments: --enable-agc has no value.
    ASSERT_EQ(options({"--gain-element", "LNA:12.5", "--enable-agc"}), 2);
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_TRUE(ctl->agc);
    // With AGC on, neither the element setting nor Modes.gain may reach the device, as the
    // counters show.
    EXPECT_EQ(ctl->element_calls, 0);
    EXPECT_EQ(ctl->set_gain_calls, 0);
    EXPECT_TRUE(has(err, "soapy: AGC mode:        automatic\n"));
}

TEST_F(SoapySource, AgcWithoutGainModeFails)
{
    ctl->has_gain_mode = false;
    ASSERT_EQ(options({"--enable-agc"}), 1);
    std::string err;
    // The open fails instead of carrying on with manual gain, which the user did not ask for.
    EXPECT_FALSE(open_capture(&err));
    EXPECT_TRUE(has(err, "soapy: device does not support enabling AGC\n"));
    EXPECT_EQ(ctl->live_devices, 0);
}

TEST_F(SoapySource, OptionsAtEndOfLine)
{
    {
        char a0[] = "x", a1[] = "--enable-agc";
        char *argv[] = {a0, a1};
        int j = 1;
        // A switch needs nothing after it, so it is taken as the last argument and j stays on it.
        EXPECT_TRUE(soapyHandleOption(2, argv, &j));
        EXPECT_EQ(j, 1);
    }
    for (const char *opt : {"--channel", "--antenna", "--bandwidth", "--gain-element"}) {
        std::string o = opt;
        char a0[] = "x";
        char *argv[] = {a0, o.data()};
        int j = 1;
        // An option whose value is missing must be refused before argv is read past its end, with
        // j unmoved.
        EXPECT_FALSE(soapyHandleOption(2, argv, &j)) << opt;
        EXPECT_EQ(j, 1);
    }
    char a0[] = "--channel", a1[] = "1";
    char *argv[] = {a0, a1};
    int j = 0;
    EXPECT_TRUE(soapyHandleOption(2, argv, &j));
    // j is left on the value, so the caller's own increment goes to the next option.
    EXPECT_EQ(j, 1);
    // --ppm is not an option of this source. It and its value are both left alone.
    EXPECT_EQ(options({"--ppm", "3"}), 0);
}

TEST_F(SoapySource, MaxGainRequestSetsTopOfRange)
{
    // A request far above the range ends at its top: 49.6 dB, which is step 50.
    Modes.gain = 999999;
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_DOUBLE_EQ(ctl->gain, 49.6);
    EXPECT_EQ(soapyGetGain(), 50);
}

// A dB request outside the device's range is clamped, and the user told; an
// AGC request turns the device's gain mode on like --enable-agc.
TEST_F(SoapySource, GainRequestClampedOrAgc)
{
    Modes.gain = 80;
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_DOUBLE_EQ(ctl->gain, 49.6);
    EXPECT_TRUE(has(err, "soapy: gain 80.0 dB is outside the range 0.0 to 49.6 dB; using 49.6 dB\n")) << err;
    // The source is closed before each new attempt, so the next soapyOpen starts without a device.
    soapyClose();

    Modes.gain = GAIN_CODE_AGC;
    ctl->has_gain_mode = true;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_TRUE(ctl->agc);
    soapyClose();

    // The AGC request is still in place; what changes is the device, which now has no gain mode.
    ctl->has_gain_mode = false;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_TRUE(has(err, "soapy: device does not support enabling AGC\n")) << err;
}

TEST_F(SoapySource, SetGainOutsideRange)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    testing::internal::CaptureStderr();
    // The step asked for is returned and remembered as given, while the device receives the
    // limited gain: -3 is kept and 0.0 dB is set.
    EXPECT_EQ(soapySetGain(-3), -3);
    err = testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(ctl->gain, 0.0);
    EXPECT_EQ(soapyGetGain(), -3);
    EXPECT_TRUE(has(err, "soapy: total gain set to 0.0dB\n")) << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(soapySetGain(70), 70);
    // The text is not needed, but the capture has to be ended, because googletest allows one
    // capture of stderr at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_DOUBLE_EQ(ctl->gain, 49.6);

    // Scripted only after opening, as soapyOpen sets the gain too and would have failed.
    fail("setGain");
    testing::internal::CaptureStderr();
    EXPECT_EQ(soapySetGain(10), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(has(err, "soapy: setGain(10.0dB) failed: scripted failure of setGain\n")) << err;
    // The failed call returned -1 and left the previous step, 70, in place.
    EXPECT_EQ(soapyGetGain(), 70);
}

TEST_F(SoapySource, ChannelBeyondDevice)
{
    ctl->num_channels = 1;
    // Channels count from 0, so channel 1 needs a device with two, which is the 2 in the message.
    ASSERT_EQ(options({"--channel", "1"}), 1);
    std::string err;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_TRUE(has(err, "soapy: device only supports 1 channels, not 2\n")) << err;
    EXPECT_EQ(ctl->live_devices, 0);
}

TEST_F(SoapySource, SecondChannelStreams)
{
    ASSERT_EQ(options({"--channel", "1", "--antenna", "TX/RX"}), 2);
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    // The channel has to reach the stream setup, not just the tuning calls.
    EXPECT_EQ(ctl->stream_channel, 1u);
    EXPECT_STREQ(ctl->antenna, "TX/RX");
}

TEST_F(SoapySource, UnknownAntennaListsAvailable)
{
    ASSERT_EQ(options({"--antenna", "LNAW"}), 1);
    std::string err;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_TRUE(has(err, "soapy: setAntenna(LNAW) failed: no antenna LNAW\n")) << err;
    // The list comes from the device, so the user can see which names would have worked.
    EXPECT_TRUE(has(err, "soapy: available antennas: RX, TX/RX\n")) << err;
}

// The scripted call that fails and the text that soapyOpen must print for it.
struct soapy_failure_case {
    const char *call;
    const char *message;
};

class SoapyOpenFailure : public SoapySource, public ::testing::WithParamInterface<soapy_failure_case> {};

TEST_P(SoapyOpenFailure, LeavesNothing)
{
    // The calls fail at different stages of opening, so each case checks that whatever was made up
    // to that point is released.
    fail(GetParam().call);
    std::string err;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_TRUE(has(err, GetParam().message)) << err;
    EXPECT_EQ(ctl->live_devices, 0);
    EXPECT_EQ(ctl->live_streams, 0);
    // After a failed open, closing must be harmless, even when it is done twice; TearDown closes
    // once more.
    soapyClose();
    soapyClose();
}

// activateStream is not listed because the stream is started by soapyRun; its failure has a test
// of its own.
INSTANTIATE_TEST_SUITE_P(
    Calls, SoapyOpenFailure,
    ::testing::Values(
        soapy_failure_case{"make", "soapy: failed to create device: "},
        soapy_failure_case{"setSampleRate", "soapy: setSampleRate failed: scripted failure of setSampleRate\n"},
        soapy_failure_case{"setFrequency", "soapy: setFrequency failed: scripted failure of setFrequency\n"},
        soapy_failure_case{"setGainMode", "soapy: setGainMode failed: scripted failure of setGainMode\n"},
        soapy_failure_case{"setGain", "soapy: setGain(20.0dB) failed\n"},
        soapy_failure_case{"setBandwidth", "soapy: setBandwidth(3.0 MHz) failed: scripted failure of setBandwidth\n"},
        soapy_failure_case{"setupStream", "soapy: setupStream failed: "}),
    [](const auto &info) { return std::string(info.param.call); });

TEST_F(SoapySource, AdaptiveTargetKeptWhenPreset)
{
    // A value set before opening is kept and not replaced by 60 percent of the top gain.
    Modes.adaptive_range_target = 25;
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    EXPECT_FLOAT_EQ(Modes.adaptive_range_target, 25.0f);
}

TEST_F(SoapySource, CloseTwiceAndRunWithoutDevice)
{
    soapyRun();  // nothing open: returns at once
    EXPECT_EQ(ctl->reads, 0);
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    soapyClose();
    soapyClose();
    EXPECT_EQ(ctl->live_devices, 0);
    // With no device open, setting the gain fails with -1.
    EXPECT_EQ(soapySetGain(3), -1);
}

TEST_F(SoapySource, ActivateFailureEndsRun)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Opening does not activate the stream, so the failure shows up in the run.
    fail("activateStream");
    err = run_capture();
    EXPECT_TRUE(has(err, "soapy: activateStream failed: ")) << err;
    // After a failed start no read may be tried.
    EXPECT_EQ(ctl->reads, 0);
}

TEST_F(SoapySource, StreamsReplyToDemodulator)
{
    const size_t n = 120000;
    source_recording rec = source_ident_recording(INPUT_SC16, n, 70000.5, 0xa1b2c3);
    ctl->recording = rec.iq.data();
    ctl->recording_samples = n;
    // Splits the 120000 samples into reads of 50000, 50000 and 20000. The fourth read returns the
    // timeout, which ends the run.
    ctl->chunk = 50000;
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    err = run_capture();
    EXPECT_TRUE(has(err, std::string("soapy: readStream failed: ") + SoapySDR_errToStr(SOAPY_SDR_TIMEOUT))) << err;
    EXPECT_FALSE(run_ok);  // a read that fails ends the program with status 1
    std::vector<source_message> got;
    auto bufs = source_drain(true, &got);
    ASSERT_EQ(bufs.size(), 3u);
    // validLength includes the overlap at the front of the buffer, so the new samples are what
    // exceeds it.
    EXPECT_EQ(bufs[0].validLength, bufs[0].overlap + 50000);
    EXPECT_EQ(bufs[2].validLength, bufs[2].overlap + 20000);
    EXPECT_EQ(bufs[0].sampleTimestamp, 0u);
    // Timestamps advance by 5 for each sample, so the second buffer starts at 250000 and the third
    // at 500000.
    EXPECT_EQ(bufs[1].sampleTimestamp, 50000u * 5);
    EXPECT_EQ(bufs[2].sampleTimestamp, 100000u * 5);
    for (const auto &b : bufs)
        EXPECT_EQ(b.flags, 0u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].addr, 0xa1b2c3u);
}

TEST_F(SoapySource, OverflowMarksTheGapAndStreamingGoesOn)
{
    // Three reads of samples with an overflow reported before the second:
    // the receiver keeps streaming, the buffer after the overflow carries the
    // discontinuity flag, and a reply in it is still decoded.
    const size_t n = 120000;
    source_recording rec = source_ident_recording(INPUT_SC16, n, 100000.5, 0xa1b2c3);
    ctl->recording = rec.iq.data();
    ctl->recording_samples = n;
    ctl->chunk = 50000;
    ctl->end_status = SOAPY_SDR_TIMEOUT;
    // The second call gives no samples and the recording does not advance, so the three blocks
    // arrive as before. What differs is the mark on the second one.
    ctl->overflow_at_read = 2;
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    err = run_capture();
    EXPECT_TRUE(has(err, "soapy: overflow, the device dropped samples (1 so far)")) << err;
    EXPECT_TRUE(has(err, std::string("soapy: readStream failed: ") + SoapySDR_errToStr(SOAPY_SDR_TIMEOUT))) << err;
    std::vector<source_message> got;
    auto bufs = source_drain(true, &got);
    ASSERT_EQ(bufs.size(), 3u);
    // The mark belongs to the first buffer after the gap alone; the ones before and after it are
    // clean.
    EXPECT_EQ(bufs[0].flags, 0u);
    EXPECT_EQ(bufs[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(bufs[2].flags, 0u);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].addr, 0xa1b2c3u);
}

// Called before the read delivers its samples, so the buffer freed at index 2 is available to that
// same read.
void drain_on_third_read(int index)
{
    if (index == 2)
        source_drain(false);
}

TEST_F(SoapySource, FullFifoDropsWholeBlocks)
{
    // Replaces the FIFO made by SetUp with one that has a single buffer, so the second block finds
    // no room.
    source_teardown();
    source_setup(1);
    std::vector<int16_t> zeros(2 * 40000, 100);
    ctl->recording = zeros.data();
    ctl->recording_samples = 40000;
    ctl->chunk = 10000;
    ctl->on_read = drain_on_third_read;
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    err = run_capture();
    // read 0 fills the only buffer, read 1 is dropped, read 2 drains first.
    EXPECT_TRUE(has(err, "soapy: fifo is full, dropping samples\n")) << err;
    auto bufs = source_drain(false);
    // Read 3 finds the buffer in use again and is dropped too, so one buffer remains, holding the
    // samples of read 2.
    ASSERT_EQ(bufs.size(), 1u);
    EXPECT_EQ(bufs[0].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    // The buffer that follows a loss carries the number of samples lost, here the 10000 of read 1,
    // and its timestamp counts them: it starts at sample 20000.
    EXPECT_EQ(bufs[0].dropped, 10000u);
    EXPECT_EQ(bufs[0].sampleTimestamp, 20000u * 5);
}

TEST_F(SoapySource, BlockLongerThanBufferCarriesExcess)
{
    source_teardown();
    // Replaces the FIFO with one whose buffers take 30000 new samples, fewer than the 40000 in
    // each read.
    source_setup(4, 30000, 320);
    std::vector<int16_t> samples(2 * 80000, 50);
    ctl->recording = samples.data();
    ctl->recording_samples = 80000;
    ctl->chunk = 40000;
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    run_capture();
    auto bufs = source_drain(false);
    ASSERT_EQ(bufs.size(), 2u);
    EXPECT_EQ(bufs[0].validLength, bufs[0].overlap + 30000);
    EXPECT_EQ(bufs[0].flags, 0u);
    // The first block fills its buffer and its last 10000 samples don't fit. The loss is reported
    // on the next buffer, because the first one has no gap inside it.
    EXPECT_EQ(bufs[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(bufs[1].dropped, 10000u);
    // The second block keeps its true place, sample 40000, although only 30000 samples were stored
    // before it.
    EXPECT_EQ(bufs[1].sampleTimestamp, 40000u * 5);
}

// Sets the exit flag during the second read, which still returns its samples afterwards.
void exit_on_second_read(int index)
{
    if (index == 1)
        Modes.exit.store(1);
}

TEST_F(SoapySource, ExitEndsRunAfterCurrentBlock)
{
    std::vector<int16_t> samples(2 * 40000, 10);
    ctl->recording = samples.data();
    ctl->recording_samples = 40000;
    ctl->chunk = 10000;
    ctl->on_read = exit_on_second_read;
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    err = run_capture();
    EXPECT_FALSE(has(err, "readStream failed")) << err;
    // An exit that was asked for counts as success, unlike a read that fails.
    EXPECT_TRUE(run_ok);
    EXPECT_EQ(ctl->reads, 2);
    // The recording would last for four reads. The run stops after two, and the block being read
    // when the flag was set is still queued.
    EXPECT_EQ(source_drain(false).size(), 2u);
}

}  // namespace
