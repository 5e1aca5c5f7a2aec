// RTL-SDR source against the scripted librtlsdr double: device selection,
// the gain ladder, Open's failures, options, streaming through the FIFO, and
// a synthesized reply decoded end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "demod.h"
#include "pipeline.h"
#include "icao_filter.h"
#include "modes_builder.h"
#include "source_harness.h"
#include "rtlsdr_double.h"
#include "sdr.h"
#include "sdr_rtlsdr.h"

namespace {

// Overlap samples each FIFO buffer carries besides its new ones. Expected validLength values below
// are therefore OVERLAP plus the transfer's sample count, while the captured samples are compared
// with the transfer's own data only.
constexpr unsigned OVERLAP = 320;

// An R820T's 29 gains (0.0 .. 49.6 dB), in a scrambled order: the source sorts.
const std::vector<int> R820T_GAINS = {496, 0,   87,  9,   480, 14,  27,  445, 37,  77,  125, 144, 157, 439, 166,
                                      197, 207, 229, 254, 280, 297, 434, 328, 338, 364, 372, 386, 402, 421};

// Only the serial varies. Manufacturer, product and name keep the double's defaults, which the
// expected "using device" and device list texts spell out, so changing those defaults breaks the
// message checks.
rtlfake_device device(const char *serial)
{
    rtlfake_device d;
    d.serial = serial;
    return d;
}

// Repeatable test bytes that differ by seed, so swapped or shifted blocks show up. For seed 1,
// byte 0 is 11, byte 1 is 48 and byte 128 is 140. The i >> 7 term moves each 256-byte stretch by 2
// from the one before; without it the pattern would repeat every 256 bytes and a shift by that
// much would pass unnoticed.
std::vector<uint8_t> pattern(size_t bytes, unsigned seed)
{
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = (uint8_t)((i * 37u + seed * 11u + (i >> 7)) & 0xff);
    return v;
}

rtlfake_transfer transfer(std::vector<uint8_t> bytes, std::function<void()> before = {})
{
    // Both arguments are taken by value and moved, so a caller can keep using the vector it
    // passed, as tests do when they later compare samples with it.
    return rtlfake_transfer{std::move(bytes), std::move(before)};
}

// A last transfer that asks the receiver to stop, so the callback cancels.
rtlfake_transfer exitTransfer()
{
    // The hook runs just before the callback, so the callback already sees the exit flag. The two
    // bytes are a whole sample and would otherwise become a buffer, but exit is honoured first, so
    // this transfer never adds to the buffer counts the tests expect.
    return transfer(std::vector<uint8_t>(2, 127), [] { Modes.exit.store(1); });
}

// Common frame for the tests. A test scripts the double, opens the source, runs it on its own
// thread of control until the script ends, then drains the FIFO and compares. The source keeps its
// state between calls rather than in an object, so SetUp and TearDown must return it to closed
// around each test.
class Rtlsdr : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        rtlfake_reset();
        rtlsdrClose();
        rtlsdrInitConfig();
        // Four buffers of 131072 samples: one full 262144-byte transfer fills one buffer exactly,
        // and a fifth undrained transfer finds none free. Tests that need other sizes replace this
        // FIFO before they open the source.
        ASSERT_TRUE(fifo_create(4, 131072, OVERLAP));
    }
    void TearDown() override
    {
        // Close has to come before the two checks, because a test may end with the device still
        // open. Together they make each test also a check for leaked handles and double closes.
        // The FIFO is drained before it is destroyed, and dev_name is cleared because it may point
        // into this fixture's own string.
        rtlsdrClose();
        EXPECT_EQ(rtlfake_log.open_handles, 0);
        EXPECT_EQ(rtlfake_log.bad_closes, 0);
        source_drain();
        fifo_destroy();
        Modes.dev_name = nullptr;
    }

    // Opens the source with stderr captured, passing the text on when asked. GoogleTest allows one
    // stderr capture at a time, so this must not be called while another capture is active.
    bool open(std::string *err = nullptr)
    {
        testing::internal::CaptureStderr();
        bool ok = rtlsdrOpen();
        std::string text = testing::internal::GetCapturedStderr();
        if (err)
            *err = text;
        return ok;
    }

    // The usual working setup, one device with the 29 gains. It only fills the script, so it has
    // to run before open(); tests that want a fault alter the script afterwards.
    void oneTuner()
    {
        rtlfake_script.devices = {device("00000001")};
        rtlfake_script.tuner_gains = R820T_GAINS;
    }

    // Runs the source; its result goes to run_ok.
    std::string run()
    {
        // Blocks until the double's read_async returns, so the script needs an exit transfer, an
        // exit flag already set, or wait_for_cancel false. Otherwise the double waits for a cancel
        // that nobody sends.
        testing::internal::CaptureStderr();
        run_ok = rtlsdrRun();
        return testing::internal::GetCapturedStderr();
    }
    bool run_ok = false;

    // Owns the text that Modes.dev_name points to. It is a fixture member so that the pointer
    // stays valid through Open, and a std::string because dev_name needs a writable char pointer,
    // which a literal cannot give.
    std::string dev_name_storage;
    void selectDevice(const char *text)
    {
        dev_name_storage = text;
        Modes.dev_name = dev_name_storage.data();
    }
};

// Substring match, for tests that care about one message and tolerate others around it. Tests that
// must prove nothing else was printed compare the whole text instead.
bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Device selection

struct selection_case {
    const char *name;
    // One device per serial, in index order. The size is also the count expected in the "found N
    // device(s)" line.
    std::vector<const char *> serials;
    const char *dev_name;  // null: no --device
    int expected;          // index opened, -1: not found
};

class RtlsdrSelection : public Rtlsdr, public ::testing::WithParamInterface<selection_case> {};

// Builds one device per serial, opens, and checks both the index that reached rtlsdr_open and the
// message naming it. A case that expects -1 must set dev_name, since the failure branch joins it
// into a std::string and a null pointer there is undefined behaviour.
TEST_P(RtlsdrSelection, PicksTheExpectedDevice)
{
    const selection_case &c = GetParam();
    for (const char *serial : c.serials)
        rtlfake_script.devices.push_back(device(serial));
    rtlfake_script.tuner_gains = R820T_GAINS;
    if (c.dev_name)
        selectDevice(c.dev_name);

    std::string err;
    bool ok = open(&err);
    if (c.expected < 0) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(contains(err, std::string("rtlsdr: no device matching '") + c.dev_name + "' found.\n")) << err;
        EXPECT_TRUE(contains(err, "rtlsdr: found " + std::to_string(c.serials.size()) + " device(s):\n")) << err;
        // A failed selection has to be settled from the device strings alone, without opening a
        // device to look at it.
        EXPECT_EQ(rtlfake_count("rtlsdr_open"), 0);
    } else {
        ASSERT_TRUE(ok) << err;
        EXPECT_EQ(rtlfake_log.opened_index, c.expected);
        std::string using_line = "rtlsdr: using device #" + std::to_string(c.expected) +
                                 ": Generic RTL2832U OEM (Realtek, RTL2838UHIDIR, SN " + c.serials[c.expected] + ")\n";
        EXPECT_TRUE(contains(err, using_line)) << err;
    }
}

// The cases pin the order of matching: a plain index below the device count, then exact serial,
// prefix and suffix. "5678" against 12345678 and 5678 picks 1, because the exact match beats
// device 0's suffix. Against 00005678 and 5678000 it also picks 1, as prefix beats suffix. "1"
// with a single device is no valid index, so it is tried as a serial, and SN123456 neither starts
// nor ends with it. A leading zero rules out the index reading altogether. Names must be letters
// and digits for GoogleTest.
INSTANTIATE_TEST_SUITE_P(Cases, RtlsdrSelection,
                         ::testing::Values(selection_case{"NoDeviceOptionTakesIndex0", {"AAAA", "BBBB"}, nullptr, 0},
                                           selection_case{"ZeroIsIndex0", {"SN123456"}, "0", 0},
                                           selection_case{"LeadingZeroIsOnlyASerial", {"SN123456"}, "01", -1},
                                           selection_case{"LeadingZeroIsNotIndex1", {"AAAA", "BBBB"}, "01", -1},
                                           selection_case{
                                               "LeadingZeroMatchesASerialSuffix", {"AAAA", "SN0001"}, "01", 1},
                                           selection_case{"IndexBeyondTheCountIsASerial", {"SN123456"}, "1", -1},
                                           selection_case{"Index1OfTwo", {"AAAA", "BBBB"}, "1", 1},
                                           selection_case{"ExactSerial", {"12345678", "5678"}, "12345678", 0},
                                           selection_case{"ExactBeforeSuffix", {"12345678", "5678"}, "5678", 1},
                                           selection_case{"Prefix", {"12345678", "5678"}, "1234", 0},
                                           selection_case{"PrefixBeforeSuffix", {"00005678", "5678000"}, "5678", 1},
                                           selection_case{"SuffixMustBeLonger", {"12345678", "ABCD"}, "345678", 0},
                                           selection_case{"NoMatch", {"12345678", "5678"}, "9999", -1}),
                         [](const ::testing::TestParamInfo<selection_case> &info) { return info.param.name; });

TEST_F(Rtlsdr, SerialPassesSkipDevicesWhoseStringsCannotBeRead)
{
    // Both devices carry the same serial, so opening index 1 can only mean that device 0 was
    // passed over when its strings failed, and that the search went on instead of giving up.
    rtlfake_script.devices = {device("ABCD"), device("ABCD")};
    rtlfake_script.devices[0].strings_fail = true;
    rtlfake_script.tuner_gains = R820T_GAINS;
    selectDevice("ABCD");
    ASSERT_TRUE(open());
    EXPECT_EQ(rtlfake_log.opened_index, 1);
}

TEST_F(Rtlsdr, NotFoundPrintsTheDeviceList)
{
    // An unreadable device still counts and keeps its own line, so the indexes in the list stay
    // the ones a user can pass to --device. The whole text is compared, which fixes the order of
    // the lines too.
    rtlfake_script.devices = {device("AAAA"), device("BBBB")};
    rtlfake_script.devices[1].strings_fail = true;
    selectDevice("ZZZZ");
    std::string err;
    EXPECT_FALSE(open(&err));
    EXPECT_EQ(err, "rtlsdr: no device matching 'ZZZZ' found.\n"
                   "rtlsdr: found 2 device(s):\n"
                   "  0:  Realtek, RTL2838UHIDIR, SN: AAAA\n"
                   "  1:  unable to read device details\n");
}

// ---------------------------------------------------------------------------
// Open's failures

TEST_F(Rtlsdr, NoDevicesAtAll)
{
    std::string err;
    EXPECT_FALSE(open(&err));
    EXPECT_EQ(err, "rtlsdr: no supported devices found.\n");
    EXPECT_EQ(rtlfake_count("rtlsdr_open"), 0);
    // Close must be harmless when Open acquired nothing, and when repeated. TearDown closes once
    // more and then checks that no handle was closed wrongly.
    rtlsdrClose();
    rtlsdrClose();
}

struct open_failure_case {
    const char *name;
    // Runs after oneTuner, so each case spoils one thing in a setup that would otherwise open. A
    // plain function pointer only accepts lambdas without captures.
    void (*script)();
    const char *message;
    // True where the failure comes after rtlsdr_open has succeeded: Open then returns false while
    // still holding the handle, and Close has to release it.
    bool device_left_open;  // until Close
};

class RtlsdrOpenFailure : public Rtlsdr, public ::testing::WithParamInterface<open_failure_case> {};

// Checks three things for each failure: the message, how many handles are still held, and that the
// half-open source acts as if it had no gain control. Closing twice then has to bring the handle
// count to 0 with no bad close, whichever stage Open reached.
TEST_P(RtlsdrOpenFailure, PrintsItsMessageAndCloseReleasesTheRest)
{
    const open_failure_case &c = GetParam();
    oneTuner();
    c.script();
    std::string err;
    EXPECT_FALSE(open(&err));
    EXPECT_TRUE(contains(err, c.message)) << err;
    EXPECT_EQ(rtlfake_log.open_handles, c.device_left_open ? 1 : 0);
    // Nothing to stream, no gain control.
    EXPECT_EQ(rtlsdrSetGain(3), -1);
    EXPECT_EQ(rtlsdrGetGainDb(3), 0.0);
    rtlsdrClose();
    rtlsdrClose();
    EXPECT_EQ(rtlfake_log.open_handles, 0);
    EXPECT_EQ(rtlfake_log.bad_closes, 0);
    EXPECT_EQ(rtlsdrGetMaxGain(), -1);
}

// With errno set, the message carries the system's text for it; with errno left at 0 it falls back
// to the librtlsdr result code, as with -3. The tuner reports 29 gains, so second counts of 28 and
// 30 test both sides of a count that changes between the sizing call and the filling call. Either
// mismatch is refused, not just the one that would overrun the array.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtlsdrOpenFailure,
    ::testing::Values(open_failure_case{"QueryFails",
                                        [] {
                                            rtlfake_script.devices[0].strings_fail = true;
                                            rtlfake_script.fail_errno = EIO;
                                        },
                                        "rtlsdr: error querying device #0: Input/output error\n", false},
                      open_failure_case{"QueryFailsWithoutErrno", [] { rtlfake_script.devices[0].strings_fail = true; },
                                        "rtlsdr: error querying device #0: librtlsdr error -1\n", false},
                      open_failure_case{"OpenFails",
                                        [] {
                                            rtlfake_script.results["rtlsdr_open"] = -1;
                                            rtlfake_script.fail_errno = EBUSY;
                                        },
                                        "rtlsdr: error opening the RTLSDR device: Device or resource busy\n", false},
                      open_failure_case{"OpenFailsWithoutErrno", [] { rtlfake_script.results["rtlsdr_open"] = -3; },
                                        "rtlsdr: error opening the RTLSDR device: librtlsdr error -3\n", false},
                      open_failure_case{"NoTunerGains", [] { rtlfake_script.tuner_gains.clear(); },
                                        "rtlsdr: error getting tuner gains\n", true},
                      open_failure_case{"TunerGainsFail", [] { rtlfake_script.results["rtlsdr_get_tuner_gains"] = -1; },
                                        "rtlsdr: error getting tuner gains\n", true},
                      open_failure_case{"SecondCountSmaller", [] { rtlfake_script.second_gain_count = 28; },
                                        "rtlsdr: error getting tuner gains\n", true},
                      open_failure_case{"SecondCountLarger", [] { rtlfake_script.second_gain_count = 30; },
                                        "rtlsdr: error getting tuner gains\n", true},
                      open_failure_case{"SampleRateZero", [] { Modes.sample_rate = 0.0; },
                                        "rtlsdr: unsupported sample rate 0\n", false}),
    [](const ::testing::TestParamInfo<open_failure_case> &info) { return info.param.name; });

TEST_F(Rtlsdr, OpenConfiguresTheDeviceInOrder)
{
    oneTuner();
    Modes.freq = 1090000000;
    // args[0] stands for the program name, so parsing starts at 1. The handler moves j onto a
    // value it consumes: --enable-agc leaves j at 1, --ppm moves it from 2 to 3, and the loop's
    // own step then ends at 4. If j were not moved, "-7" would be offered as an option and the
    // assertion would fail.
    const char *args[] = {"skyloom", "--enable-agc", "--ppm", "-7"};
    char **argv = const_cast<char **>(args);
    for (int j = 1; j < 4; ++j)
        ASSERT_TRUE(rtlsdrHandleOption(4, argv, &j));
    std::string err;
    ASSERT_TRUE(open(&err));
    EXPECT_TRUE(contains(err, "rtlsdr: enabling digital AGC\n")) << err;
    EXPECT_EQ(rtlfake_log.agc_mode, 1);
    EXPECT_EQ(rtlfake_log.freq_correction, -7);
    EXPECT_EQ(rtlfake_log.center_freq, 1090000000u);
    EXPECT_EQ(rtlfake_log.sample_rate, 2400000u);

    std::vector<std::string> calls = rtlfake_calls();
    // Position of a call in the log, or calls.size() when it is absent. An absent call cannot slip
    // through the chain below, since its position would then have to be less than another that is
    // at most calls.size().
    auto at = [&](const std::string &call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("rtlsdr_open(0)"), at("rtlsdr_get_tuner_gains(null)"));
    EXPECT_LT(at("rtlsdr_get_tuner_gains(array)"), at("rtlsdr_set_agc_mode(1)"));
    EXPECT_LT(at("rtlsdr_set_agc_mode(1)"), at("rtlsdr_set_freq_correction(-7)"));
    EXPECT_LT(at("rtlsdr_set_freq_correction(-7)"), at("rtlsdr_set_center_freq(1090000000)"));
    EXPECT_LT(at("rtlsdr_set_center_freq(1090000000)"), at("rtlsdr_set_sample_rate(2400000)"));
    EXPECT_LT(at("rtlsdr_set_sample_rate(2400000)"), at("rtlsdr_reset_buffer()"));
    // The last call has no successor to compare with, so its presence is checked against the end
    // of the log.
    EXPECT_LT(at("rtlsdr_reset_buffer()"), (long)calls.size());
}

TEST_F(Rtlsdr, SecondOpenOfAnOpenDeviceAcquiresNothing)
{
    // The second Open reports success but must not call rtlsdr_open again; a second handle would
    // overwrite the first and leak it.
    oneTuner();
    ASSERT_TRUE(open());
    ASSERT_TRUE(open());
    EXPECT_EQ(rtlfake_count("rtlsdr_open"), 1);
    EXPECT_EQ(rtlfake_log.open_handles, 1);
}

// Zero means unset and becomes 30; a value already there, such as 25, survives Open. Both numbers
// are exact in a float, so comparing with EXPECT_EQ is sound.
struct range_target_case {
    float preset;
    float expected;
};

class RtlsdrRangeTarget : public Rtlsdr, public ::testing::WithParamInterface<range_target_case> {};

TEST_P(RtlsdrRangeTarget, DefaultsOnlyWhenUnset)
{
    oneTuner();
    Modes.adaptive_range_target = GetParam().preset;
    ASSERT_TRUE(open());
    EXPECT_EQ(Modes.adaptive_range_target, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtlsdrRangeTarget,
                         ::testing::Values(range_target_case{25.0f, 25.0f}, range_target_case{0.0f, 30.0f}));

// ---------------------------------------------------------------------------
// Gain ladder

TEST_F(Rtlsdr, TwentyNineTunerGainsMakeThirtySteps)
{
    oneTuner();
    ASSERT_TRUE(open());
    // The 29 fixed gains take steps 0 to 28 in rising order, and step 29 is tuner AGC, reported as
    // 58.6 dB, 9.0 above the top fixed gain. The highest step is therefore 29 although there are
    // 30 of them.
    EXPECT_EQ(rtlsdrGetMaxGain(), 29);
    EXPECT_DOUBLE_EQ(rtlsdrGetGainDb(29), 58.6);
    // Steps outside the ladder are read as its nearest end: 100 gives the AGC step's figure and -1
    // gives step 0's.
    EXPECT_DOUBLE_EQ(rtlsdrGetGainDb(100), 58.6);
    EXPECT_DOUBLE_EQ(rtlsdrGetGainDb(-1), 0.0);
    EXPECT_DOUBLE_EQ(rtlsdrGetGainDb(0), 0.0);
    EXPECT_DOUBLE_EQ(rtlsdrGetGainDb(1), 0.9);
    EXPECT_DOUBLE_EQ(rtlsdrGetGainDb(28), 49.6);
    // The gains were scripted out of order, so strictly rising values prove that the source sorted
    // them.
    for (int step = 1; step <= 29; ++step)
        EXPECT_LT(rtlsdrGetGainDb(step - 1), rtlsdrGetGainDb(step)) << step;
}

struct start_step_case {
    const char *name;
    std::vector<int> gains;
    // In dB, while gains and tuner_gain are in tenths of a dB: 49.6 here matches 496 there.
    float modes_gain;
    int step;
    int manual;      // tuner gain mode the device ends in
    // The -1 is the log's initial value, so it shows that no fixed gain was sent to the tuner at
    // all.
    int tuner_gain;  // last fixed gain set (-1: none)
};

class RtlsdrStartStep : public Rtlsdr, public ::testing::WithParamInterface<start_step_case> {};

// Compares the step the source reports with what reached the device, since the two could disagree:
// a step can be right while the mode or gain set on the tuner is not.
TEST_P(RtlsdrStartStep, FromModesGain)
{
    const start_step_case &c = GetParam();
    rtlfake_script.devices = {device("X")};
    rtlfake_script.tuner_gains = c.gains;
    Modes.gain = c.modes_gain;
    ASSERT_TRUE(open());
    EXPECT_EQ(rtlsdrGetGain(), c.step);
    EXPECT_EQ(rtlfake_log.gain_mode_manual, c.manual);
    EXPECT_EQ(rtlfake_log.tuner_gain, c.tuner_gain);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtlsdrStartStep,
    ::testing::Values(start_step_case{"Gain55IsClampedToTopFixedStep", R820T_GAINS, 55.0f, 28, 1, 496},
                      start_step_case{"AgcRequestIsAgc", R820T_GAINS, GAIN_CODE_AGC, 29, 0, -1},
                      start_step_case{"Max999999IsTopFixedStep", R820T_GAINS, 999999.0f, 28, 1, 496},
                      start_step_case{"MinusTenIsClampedToStep0", R820T_GAINS, -10.0f, 0, 1, 0},
                      start_step_case{"ExactEntry", R820T_GAINS, 49.6f, 28, 1, 496},
                      start_step_case{"Nearest", R820T_GAINS, 3.0f, 3, 1, 27},
                      start_step_case{"FarBelowIsStep0", R820T_GAINS, -50.0f, 0, 1, 0},
                      start_step_case{"TieTakesTheLowerStep", {20, 0, 10}, 1.5f, 1, 1, 10},
                      start_step_case{"TieWithAgcTakesTheFixedGain", {20, 0, 10}, 6.5f, 2, 1, 20},
                      start_step_case{"AboveTheTopIsTheTopFixedGain", {20, 0, 10}, 6.625f, 2, 1, 20}),
    [](const ::testing::TestParamInfo<start_step_case> &info) { return info.param.name; });

// A gain outside the tuner's fixed gains is clamped to the nearest end, and
// the user is told; only --gain agc selects tuner AGC.
TEST_F(Rtlsdr, GainOutsideTheRangeIsClampedWithAMessage)
{
    // An empty message means that no range warning may appear, as for GAIN_CODE_MAX, which asks
    // for the top gain and is not a mistake by the user. The 1e30 case checks only the end of the
    // text, leaving out how so large a number is printed.
    struct {
        float gain;
        int step;
        const char *message;
    } cases[] = {
        {100.0f, 28, "rtlsdr: gain 100.0 dB is outside the range 0.0 to 49.6 dB; using 49.6 dB\n"},
        {-10.0f, 0, "rtlsdr: gain -10.0 dB is outside the range 0.0 to 49.6 dB; using 0.0 dB\n"},
        {1e30f, 28, "using 49.6 dB\n"},
        {GAIN_CODE_MAX, 28, ""},
    };
    for (const auto &c : cases) {
        // An open source treats another Open as already done, so without this Close the later
        // cases would keep the first one's gain. It comes before the reset so that the handle is
        // released in the same log that recorded its opening.
        rtlsdrClose();
        rtlfake_reset();
        rtlfake_script.devices = {device("X")};
        rtlfake_script.tuner_gains = R820T_GAINS;
        Modes.gain = c.gain;
        std::string err;
        ASSERT_TRUE(open(&err));
        EXPECT_EQ(rtlsdrGetGain(), c.step) << c.gain;
        if (c.message[0])
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("outside the range"), std::string::npos) << err;
    }
}

TEST_F(Rtlsdr, SetGainClampsAndPrints)
{
    oneTuner();
    // Starts at step 0, so each change below is a real one.
    Modes.gain = 0.0f;
    ASSERT_TRUE(open());

    testing::internal::CaptureStderr();
    // 40 is past the top step and is clamped to 29, the AGC step. The message says "about" because
    // the tuner then chooses its own gain, and the tuner goes to automatic mode.
    EXPECT_EQ(rtlsdrSetGain(40), 29);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "rtlsdr: tuner gain set to about 58.6 dB (gain step 29) (tuner AGC enabled)\n");
    EXPECT_EQ(rtlfake_log.gain_mode_manual, 0);
    EXPECT_EQ(rtlsdrGetGain(), 29);

    testing::internal::CaptureStderr();
    // Leaving AGC has to switch the tuner back to manual mode as well as set the gain. Sorted, the
    // gains begin 0, 9, 14, 27, 37, 77, so step 5 is 77 tenths, or 7.7 dB.
    EXPECT_EQ(rtlsdrSetGain(5), 5);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "rtlsdr: tuner gain set to 7.7 dB (gain step 5)\n");
    EXPECT_EQ(rtlfake_log.gain_mode_manual, 1);
    EXPECT_EQ(rtlfake_log.tuner_gain, 77);

    testing::internal::CaptureStderr();
    // Negative steps are clamped to 0, not refused; -1 as a result is kept for a source without
    // gain control.
    EXPECT_EQ(rtlsdrSetGain(-5), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rtlfake_log.tuner_gain, 0);
    EXPECT_EQ(rtlsdrGetGain(), 0);
}

struct gain_failure_case {
    const char *name;
    // Key into the script's result overrides. It may include the argument, which lets a case fail
    // only the switch to one of the two tuner gain modes.
    const char *failing_call;
    int request;
    const char *message;
};

class RtlsdrGainFailure : public Rtlsdr, public ::testing::WithParamInterface<gain_failure_case> {};

// The failure is scripted after Open, so that the start gain is set normally. SetGain must then
// return the old step, not the requested one, and the recorded step and the tuner's gain must
// still agree at step 8, which is 144 tenths.
TEST_P(RtlsdrGainFailure, KeepsThePreviousStep)
{
    const gain_failure_case &c = GetParam();
    oneTuner();
    Modes.gain = 14.4f;  // step 8
    ASSERT_TRUE(open());
    ASSERT_EQ(rtlsdrGetGain(), 8);

    rtlfake_script.results[c.failing_call] = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtlsdrSetGain(c.request), 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(rtlsdrGetGain(), 8);
    EXPECT_EQ(rtlfake_log.tuner_gain, 144);
}

// The DisableAgc case starts from a fixed gain and still expects the switch to manual mode to be
// tried, so a fixed step sets the mode each time and not only when coming from AGC. The mode is
// set before the gain, so its failure leaves the old gain in place.
INSTANTIATE_TEST_SUITE_P(Cases, RtlsdrGainFailure,
                         ::testing::Values(gain_failure_case{"EnableAgc", "rtlsdr_set_tuner_gain_mode(0)", 29,
                                                             "rtlsdr: failed to enable tuner AGC\n"},
                                           gain_failure_case{"DisableAgc", "rtlsdr_set_tuner_gain_mode(1)", 5,
                                                             "rtlsdr: failed to disable tuner AGC\n"},
                                           gain_failure_case{"SetGain", "rtlsdr_set_tuner_gain", 5,
                                                             "rtlsdr: failed to set tuner gain to 7.7dB\n"}),
                         [](const ::testing::TestParamInfo<gain_failure_case> &info) { return info.param.name; });

TEST_F(Rtlsdr, DirectSamplingHasNoGainControl)
{
    oneTuner();
    const char *args[] = {"skyloom", "--direct", "2"};
    int j = 1;
    ASSERT_TRUE(rtlsdrHandleOption(3, const_cast<char **>(args), &j));
    // The index now rests on the consumed value; the caller's loop steps past it.
    EXPECT_EQ(j, 2);
    std::string err;
    ASSERT_TRUE(open(&err));
    EXPECT_TRUE(contains(err, "rtlsdr: direct sampling from input 2\n")) << err;
    EXPECT_EQ(rtlfake_log.direct_sampling, 2);
    EXPECT_EQ(rtlfake_count("rtlsdr_get_tuner_gains"), 0);
    // The count goes by prefix, so this line rules out rtlsdr_set_tuner_gain_mode as well as
    // rtlsdr_set_tuner_gain.
    EXPECT_EQ(rtlfake_count("rtlsdr_set_tuner_gain"), 0);
    // In direct sampling the gain calls answer just as they do for a closed source, though the
    // device is open: -1 for steps and 0.0 for dB.
    EXPECT_EQ(rtlsdrSetGain(3), -1);
    EXPECT_EQ(rtlsdrGetMaxGain(), -1);
    EXPECT_EQ(rtlsdrGetGainDb(3), 0.0);
}

// ---------------------------------------------------------------------------
// Options and help

struct option_case {
    const char *name;
    std::vector<const char *> args;  // args[0] is the one offered
    bool accepted;
    // Index of the last argument consumed: 1 for an option with a value, 0 for a bare flag. A
    // refused option must leave it untouched, so that the caller can offer the same argument
    // elsewhere.
    int next;             // *jptr afterwards
    const char *message;  // on stderr ("" = nothing)
};

class RtlsdrOption : public Rtlsdr, public ::testing::WithParamInterface<option_case> {};

// Takes the option, the message and the index together, since a refusal has two forms: silent when
// the option is unknown or its value is missing, and with a message when the value is bad.
TEST_P(RtlsdrOption, IsTakenOrRefused)
{
    const option_case &c = GetParam();
    std::vector<char *> argv;
    for (const char *a : c.args)
        argv.push_back(const_cast<char *>(a));
    int j = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtlsdrHandleOption((int)argv.size(), argv.data(), &j), c.accepted);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(j, c.next);
}

// The bounds are tried just outside, as with 1001 for --ppm, and far outside: 99999999999 does not
// fit a 32-bit int and must give the same message as 7 rather than wrap into range. "5x" shows
// that the whole text has to be a number, and "-3" that a leading dash does not make a value look
// like an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, RtlsdrOption,
    ::testing::Values(
        option_case{"EnableAgc", {"--enable-agc"}, true, 0, ""}, option_case{"Ppm", {"--ppm", "12"}, true, 1, ""},
        option_case{"NegativePpm", {"--ppm", "-3"}, true, 1, ""},
        option_case{"PpmWithoutValue", {"--ppm"}, false, 0, ""},
        option_case{"PpmNotANumber",
                    {"--ppm", "abc"},
                    false,
                    0,
                    "rtlsdr: invalid value 'abc' for --ppm: must be a whole number from -1000 to 1000\n"},
        option_case{"PpmTrailingText",
                    {"--ppm", "5x"},
                    false,
                    0,
                    "rtlsdr: invalid value '5x' for --ppm: must be a whole number from -1000 to 1000\n"},
        option_case{"Direct", {"--direct", "1"}, true, 1, ""},
        option_case{"DirectWithoutValue", {"--direct"}, false, 0, ""},
        option_case{"DirectTooLarge",
                    {"--direct", "99999999999"},
                    false,
                    0,
                    "rtlsdr: invalid value '99999999999' for --direct: must be a whole number from 0 to 2\n"},
        option_case{"DirectOutOfRange",
                    {"--direct", "7"},
                    false,
                    0,
                    "rtlsdr: invalid value '7' for --direct: must be a whole number from 0 to 2\n"},
        option_case{"PpmOutOfRange",
                    {"--ppm", "1001"},
                    false,
                    0,
                    "rtlsdr: invalid value '1001' for --ppm: must be a whole number from -1000 to 1000\n"},
        option_case{"Unknown", {"--lna-gain", "8"}, false, 0, ""},
        option_case{"DeviceIsTheProgramsOwn", {"--device", "0"}, false, 0, ""}),
    [](const ::testing::TestParamInfo<option_case> &info) { return info.param.name; });

TEST_F(Rtlsdr, HelpText)
{
    // Help goes to stdout, unlike the source's other messages, which these tests capture from
    // stderr.
    testing::internal::CaptureStdout();
    rtlsdrShowHelp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "      rtlsdr-specific options (use with --device-type rtlsdr)\n"
              "\n"
              "--device <index|serial>  select device by index or serial number\n"
              "--enable-agc             enable digital AGC (not tuner AGC!)\n"
              "--ppm <correction>       set oscillator frequency correction in PPM\n"
              "--direct <0|1|2>         set direct sampling mode\n"
              "\n");
}

// ---------------------------------------------------------------------------
// Streaming

TEST_F(Rtlsdr, RunWithoutDeviceReturnsAtOnce)
{
    // With nothing open, Run must return without a message and without starting a read on a
    // missing handle.
    EXPECT_EQ(run(), "");
    EXPECT_EQ(rtlfake_count("rtlsdr_read_async"), 0);
}

TEST_F(Rtlsdr, TransfersBecomeBuffersWithTrueTimestamps)
{
    oneTuner();
    ASSERT_TRUE(open());
    // 262144 bytes are 131072 I/Q pairs, exactly one FIFO buffer, so nothing is split or dropped.
    std::vector<uint8_t> a = pattern(262144, 1), b = pattern(262144, 2);
    rtlfake_script.transfers = {transfer(a), transfer(b), exitTransfer()};
    uint64_t before = mstime();
    EXPECT_EQ(run(), "");
    uint64_t after = mstime();

    EXPECT_EQ(rtlfake_log.buf_num, 4u);
    EXPECT_EQ(rtlfake_log.buf_len, 262144u);
    // The exit flag leads to a single cancel, made from inside the callback, and the double must
    // not have had to give up waiting for it.
    EXPECT_EQ(rtlfake_log.cancels, 1);
    EXPECT_FALSE(rtlfake_log.cancel_timed_out);

    std::vector<source_buffer> got = source_drain();
    ASSERT_EQ(got.size(), 2u);
    for (unsigned k = 0; k < 2; ++k) {
        EXPECT_EQ(got[k].validLength, OVERLAP + 131072u);
        EXPECT_EQ(got[k].flags, 0u);
        // Sample time runs at 12 MHz, 5 ticks for each sample at 2.4 MHz, so the second buffer
        // starts at 655360.
        EXPECT_EQ(got[k].sampleTimestamp, k * 131072ull * 5);
        // Arrival of the first sample: 54 ms (131072 samples) before delivery.
        EXPECT_GE(got[k].sysTimestamp, before - 54);
        // 131072 samples last 54.6 ms, cut to 54 whole milliseconds. The clock readings taken
        // around the run, less 54, therefore enclose the arrival time of each buffer's first
        // sample.
        EXPECT_LE(got[k].sysTimestamp, after - 54);
        EXPECT_GT(got[k].mean_level, 0.0);
    }
    // The captured samples equal the conversion of the transfer alone, so the overlap is not mixed
    // into them, and the two buffers come out in the order delivered.
    EXPECT_EQ(got[0].samples, convertUc8(a, 131072));
    std::vector<uint16_t> b_expected = convertUc8(b, 131072);
    EXPECT_EQ(got[1].samples, b_expected);
}

TEST_F(Rtlsdr, TinyTransfersAreIgnoredAndOddBytesDropped)
{
    oneTuner();
    ASSERT_TRUE(open());
    // In order: empty, half a sample, 1000 samples and a spare byte, then one sample and a spare
    // byte. Only the last two hold a whole sample, so two buffers are expected.
    rtlfake_script.transfers = {transfer({}), transfer({200}), transfer(pattern(2001, 3)), transfer(pattern(3, 4)),
                                exitTransfer()};
    run();
    std::vector<source_buffer> got = source_drain();
    ASSERT_EQ(got.size(), 2u);
    // The empty and the 1-byte transfers count nothing.
    EXPECT_EQ(got[0].sampleTimestamp, 0u);
    EXPECT_EQ(got[0].flags, 0u);
    EXPECT_EQ(got[0].validLength, OVERLAP + 1000);
    // The spare byte of the 2001-byte transfer is not carried over or counted as lost: time moves
    // on by 1000 samples, or 5000 ticks, and no gap is flagged.
    EXPECT_EQ(got[1].sampleTimestamp, 1000u * 5);
    EXPECT_EQ(got[1].validLength, OVERLAP + 1);
    EXPECT_EQ(got[1].flags, 0u);
}

TEST_F(Rtlsdr, FullFifoDropsBlocksAndFlagsTheNextBuffer)
{
    oneTuner();
    ASSERT_TRUE(open());
    // Declared before the script because a hook below writes to it by reference while run() is
    // streaming.
    source_buffer first{};
    std::vector<rtlfake_transfer> script;
    for (unsigned k = 0; k < 4; ++k)
        script.push_back(transfer(pattern(2000, k)));  // fill all four buffers
    script.push_back(transfer(pattern(2000, 4)));      // no buffer: lost
    script.push_back(transfer(pattern(2000, 5)));      // lost too
    script.push_back(transfer(pattern(2000, 6), [&] {
        // The hook plays the consumer between two deliveries, on the same thread, so the moment a
        // buffer comes free is fixed. The contents are captured before the release, after which
        // the buffer may be filled again by the very transfer that follows.
        struct mag_buf *buf = fifo_dequeue(0);  // the consumer frees one buffer
        ASSERT_NE(buf, nullptr);
        first = source_capture(buf);
        fifo_release(buf);
    }));
    // Nothing was freed since the last block, so this one is lost too. No later buffer exists to
    // report it, which is why the flagged buffer below counts 2000 dropped samples and not 3000.
    script.push_back(transfer(pattern(2000, 7)));  // no buffer again
    script.push_back(exitTransfer());
    rtlfake_script.transfers = script;
    run();

    EXPECT_EQ(first.sampleTimestamp, 0u);
    std::vector<source_buffer> got = source_drain();
    // The four left are blocks 1, 2, 3 and 6: block 0 was taken by the hook, and 4, 5 and 7 found
    // no buffer. The first three start at 5000, 10000 and 15000 ticks without a flag.
    ASSERT_EQ(got.size(), 4u);
    for (unsigned k = 0; k < 3; ++k) {
        EXPECT_EQ(got[k].flags, 0u) << k;
        EXPECT_EQ(got[k].sampleTimestamp, (k + 1) * 1000ull * 5) << k;
    }
    const source_buffer &flagged = got[3];
    // The gap is reported on the first buffer after it, with both lost blocks added up: 2 times
    // 1000 samples.
    EXPECT_EQ(flagged.flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(flagged.dropped, 2000u);
    // The lost samples still advance sample time.
    EXPECT_EQ(flagged.sampleTimestamp, 6000ull * 5);
    EXPECT_EQ(flagged.samples, convertUc8(pattern(2000, 6), 1000));
}

TEST_F(Rtlsdr, OversizedTransferFillsTheBufferExactly)
{
    // The FIFO is replaced before Open; TearDown destroys whichever one is current.
    fifo_destroy();
    ASSERT_TRUE(fifo_create(4, 1000, OVERLAP));
    oneTuner();
    ASSERT_TRUE(open());
    std::vector<uint8_t> big = pattern(262144, 9);
    rtlfake_script.transfers = {transfer(big), transfer(pattern(600, 1)), transfer(pattern(600, 2)), exitTransfer()};
    run();
    std::vector<source_buffer> got = source_drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].validLength, got[0].totalLength);
    EXPECT_EQ(got[0].validLength, OVERLAP + 1000);
    // Only the first 1000 of the 131072 samples fit, and the start of the transfer is kept, not
    // its end.
    EXPECT_EQ(got[0].samples, convertUc8(big, 1000));
    EXPECT_EQ(got[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    // The cut tail counts as dropped, 130072 samples, and is reported on the next buffer. That
    // buffer starts at 655360 ticks, as if the whole transfer had been stored, so time stays true
    // across the loss.
    EXPECT_EQ(got[1].dropped, 131072u - 1000u);
    EXPECT_EQ(got[1].sampleTimestamp, 131072ull * 5);
    EXPECT_EQ(got[2].flags, 0u);
    // The flag is given once. The 300 samples of the second transfer follow on normally, giving
    // 656860 ticks.
    EXPECT_EQ(got[2].sampleTimestamp, (131072ull + 300) * 5);
}

TEST_F(Rtlsdr, TransferLargerThanTheBounceBufferIsCutToIt)
{
    fifo_destroy();
    // Buffers of 200000 samples could hold the whole 150000-sample transfer, so the limit met here
    // is the source's own 131072 samples and not the FIFO's.
    ASSERT_TRUE(fifo_create(2, 200000, OVERLAP));
    oneTuner();
    ASSERT_TRUE(open());
    std::vector<uint8_t> huge = pattern(2 * 150000, 5);
    rtlfake_script.transfers = {transfer(huge), transfer(pattern(200, 1)), exitTransfer()};
    run();
    std::vector<source_buffer> got = source_drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].validLength, OVERLAP + 131072u);
    EXPECT_EQ(got[0].samples, convertUc8(huge, 131072));
    EXPECT_EQ(got[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    // 18928 samples are cut and reported on the next buffer, whose time still counts all 150000:
    // 750000 ticks.
    EXPECT_EQ(got[1].dropped, 150000u - 131072u);
    EXPECT_EQ(got[1].sampleTimestamp, 150000ull * 5);
}

TEST_F(Rtlsdr, ExitStopsBeforeTheFifoIsTouched)
{
    oneTuner();
    ASSERT_TRUE(open());
    // Set before the run, so the very first callback must cancel. The second transfer is scripted
    // to show that delivery stops there, and the drain that the first one's samples were
    // discarded.
    Modes.exit.store(1);
    rtlfake_script.transfers = {transfer(pattern(2000, 1)), transfer(pattern(2000, 2))};
    EXPECT_EQ(run(), "");
    EXPECT_EQ(rtlfake_log.cancels, 1);
    EXPECT_EQ(rtlfake_log.transfers_delivered, 1);
    EXPECT_TRUE(source_drain().empty());
}

TEST_F(Rtlsdr, LostDeviceEndsRunWithItsMessage)
{
    oneTuner();
    ASSERT_TRUE(open());
    rtlfake_script.transfers = {transfer(pattern(2000, 1))};
    // The double returns from read_async without any cancel, and the exit flag is never set; that
    // pairing is what the source has to report as a lost device.
    rtlfake_script.wait_for_cancel = false;
    EXPECT_EQ(run(), "rtlsdr: rtlsdr_read_async returned unexpectedly, probably lost the USB "
                     "device, bailing out\n");
    EXPECT_FALSE(run_ok);  // the program ends with status 1
    // The block delivered before the loss stays queued for the consumer.
    EXPECT_EQ(source_drain().size(), 1u);
}

TEST_F(Rtlsdr, StopAndGainFromAnotherThreadWhileStreaming)
{
    oneTuner();
    ASSERT_TRUE(open());
    std::atomic<bool> returned{false};
    // Calls rtlsdrRun directly and not run(), whose stderr capture would clash with the one this
    // thread takes around SetGain.
    std::thread reader([&] {
        rtlsdrRun();
        returned = true;
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits until the reader is inside read_async, since a stop sent earlier would not test a
    // running stream. The deadline keeps this loop from spinning forever if the read never starts.
    while (rtlfake_count("rtlsdr_read_async") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The script has no transfers, so nothing but a cancel should end the read. The pause gives a
    // Run that returns too early time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(returned);

    testing::internal::CaptureStderr();
    EXPECT_EQ(rtlsdrSetGain(5), 5);
    testing::internal::GetCapturedStderr();
    Modes.exit.store(1);  // as the receiver does before stopping its reader
    // No further callback comes to notice the exit flag, so Stop itself has to cancel the read;
    // otherwise the join below would wait until the double gives up.
    rtlsdrStop();
    // The log's plain fields are read only after the join, when the reader can no longer write to
    // them.
    reader.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(rtlfake_log.cancels, 1);
    EXPECT_FALSE(rtlfake_log.cancel_timed_out);
    EXPECT_EQ(rtlfake_log.tuner_gain, 77);
}

TEST_F(Rtlsdr, StopWithoutDeviceDoesNothing)
{
    rtlsdrStop();
    EXPECT_EQ(rtlfake_count("rtlsdr_cancel_async"), 0);
}

TEST_F(Rtlsdr, CloseReleasesEverythingOnce)
{
    oneTuner();
    ASSERT_TRUE(open());
    EXPECT_EQ(rtlfake_log.open_handles, 1);
    rtlsdrClose();
    rtlsdrClose();
    // Two Closes here, and a third from TearDown, must come to one rtlsdr_close, or the handle
    // would be released twice.
    EXPECT_EQ(rtlfake_count("rtlsdr_close"), 1);
    EXPECT_EQ(rtlsdrGetMaxGain(), -1);
    EXPECT_EQ(rtlsdrSetGain(2), -1);
    EXPECT_EQ(rtlsdrGetGainDb(2), 0.0);
}

// ---------------------------------------------------------------------------
// End to end: a reply in a transfer is decoded by the demodulator.

TEST_F(Rtlsdr, ScriptedReplyIsDecoded)
{
    icaoFilterInit();
    oneTuner();
    ASSERT_TRUE(open());
    uint8_t msg[14];
    // Builds a 112-bit message, which is 14 bytes and fills msg exactly. The same bytes are
    // modulated below and compared with what the demodulator returns.
    int bits = modesBuildIdent(msg, 17, 5, 0x4840D6, 4, 0, "KLM1023 ");
    ASSERT_EQ(bits, 112);
    // One reply inside the first transfer, one straddling the first and second.
    std::vector<uint8_t> stream = source_replies(INPUT_UC8, 2 * 131072, {5000.5, 131072 - 100}, msg, bits, -12.0);
    // The stream is synthesized in one piece and then cut at 262144 bytes, so the second reply
    // runs on across the cut. It starts 100 samples before the end and lasts 288 (120 us at 2.4
    // MHz), leaving 188 for the next transfer. Decoding it relies on the 320-sample overlap, which
    // is longer than a whole reply.
    std::vector<uint8_t> first(stream.begin(), stream.begin() + 262144);
    std::vector<uint8_t> second(stream.begin() + 262144, stream.end());
    rtlfake_script.transfers = {transfer(first), transfer(second), exitTransfer()};
    run();

    std::vector<source_message> got;
    // Here the drain also demodulates each buffer and collects the messages. Exactly two are
    // expected, so the straddling reply must be neither missed nor reported from both buffers.
    EXPECT_EQ(source_drain(true, &got).size(), 2u);
    ASSERT_EQ(got.size(), 2u);
    for (const source_message &m : got) {
        EXPECT_EQ(m.msgtype, 17);
        EXPECT_EQ(m.addr, 0x4840D6u);
        EXPECT_EQ(memcmp(m.msg, msg, 14), 0);
    }
    // Reception times follow the replies' positions in the stream: the
    // demodulator stamps a reply 64 us (768 ticks) after its preamble starts.
    EXPECT_NEAR((double)got[0].timestampMsg, 5000.5 * 5 + 768, 5);
    // The expected times are 25770.5 and 655628 ticks, and the tolerance of 5 is one sample. The
    // second also proves that time carries on across the buffer boundary.
    EXPECT_NEAR((double)got[1].timestampMsg, (131072 - 100) * 5.0 + 768, 5);
}

}  // namespace
