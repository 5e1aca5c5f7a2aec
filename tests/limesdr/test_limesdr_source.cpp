// LimeSDR source against the scripted LimeSuite double and the real FIFO,
// converter and demodulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source_harness.h"
#include "limesdr_double.h"
#include "sdr.h"
#include "sdr_limesdr.h"

namespace {

// Runs the source's own entry points, from option parsing through open, run and close, and checks
// them by the double's call log, the captured output and the buffers left in the FIFO. Each test
// first shapes the scripted device, then opens the source and in some cases runs it until the
// script or an exit request ends the loop. Modes, the source's settings and the double's state are
// shared globals, so SetUp renews them and TearDown closes the source and checks that no device or
// stream is left. A test that opens twice has to close in between to keep those counts right.
class LimeSDRSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        source_setup();
        // The double is reset before limesdrInitConfig, and the gain is set last so that tests
        // start from a plain dB request of 40.
        limesdr_double_reset();
        limesdrInitConfig();
        Modes.gain = 40;
    }
    void TearDown() override
    {
        // Runs after tests that have already closed the source or failed to open it, so
        // limesdrClose must accept being called with nothing open.
        limesdrClose();
        EXPECT_EQ(limesdr_double_open_devices(), 0);
        EXPECT_EQ(limesdr_double_live_streams(), 0);
        source_teardown();
    }
    // Returns how many options the source accepted. The arguments are taken by value because argv
    // needs writable strings that live through the loop.
    int options(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        int taken = 0;
        for (int j = 0; j < (int)argv.size(); ++j)
            if (limesdrHandleOption((int)argv.size(), argv.data(), &j))
                taken++;
        return taken;
    }
    // Opens with both streams captured.
    bool open_capture(std::string *out, std::string *err)
    {
        // Both captures end before this returns, so a failed assertion in the calling test can
        // print normally.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ok = limesdrOpen();
        *err = testing::internal::GetCapturedStderr();
        *out = testing::internal::GetCapturedStdout();
        return ok;
    }
    // Runs the source; its result goes to run_ok.
    std::string run_capture()
    {
        testing::internal::CaptureStderr();
        run_ok = limesdrRun();
        return testing::internal::GetCapturedStderr();
    }
    // Kept as a member because run_capture returns the error text. It is meaningful only after
    // run_capture.
    bool run_ok = false;
};

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

TEST_F(LimeSDRSource, ShowHelp)
{
    testing::internal::CaptureStdout();
    limesdrShowHelp();
    std::string out = testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this requires the help
    // text to begin with the heading.
    EXPECT_EQ(out.rfind("      limesdr-specific options (use with --device-type limesdr)\n\n", 0), 0u);
    EXPECT_TRUE(has(out, "--limesdr-bw             set bandwidth\n\n"));
}

TEST_F(LimeSDRSource, InitConfigRegistersHandler)
{
    EXPECT_EQ(limesdr_double_log_handler(), &limesdrLogHandler);
}

// Opens with no options and follows the defaults into the library calls. The low-pass filter gets
// 2400000 while calibration gets 2500000, so the two bandwidths are separate settings.
TEST_F(LimeSDRSource, DefaultsReachDevice)
{
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err)) << err;
    EXPECT_TRUE(limesdr_double_called("LMS_Open LimeSDR-USB"));
    EXPECT_TRUE(limesdr_double_called("LMS_Init"));
    EXPECT_TRUE(limesdr_double_called("LMS_EnableChannel 0 0 1"));
    EXPECT_TRUE(limesdr_double_called("LMS_SetAntenna 0 2"));  // LNAL covers 1090 MHz first
    EXPECT_TRUE(has(err, "limesdr: selected rx antenna 2 (LNAL) with bandwidth 700.0 .. 1500.0MHz\n")) << err;
    EXPECT_TRUE(limesdr_double_called("LMS_SetLOFrequency 0 1090000000"));
    EXPECT_TRUE(limesdr_double_called("LMS_SetSampleRate 2400000 0"));
    EXPECT_TRUE(limesdr_double_called("LMS_SetGaindB 0 40"));
    EXPECT_TRUE(limesdr_double_called("LMS_SetLPFBW 0 2400000"));
    // The format number comes from the header's enum, so the expected text follows the installed
    // LimeSuite.
    EXPECT_TRUE(limesdr_double_called("LMS_SetupStream tx=0 ch=0 fifo=1048576 tvl=1.0 fmt=" +
                                      std::to_string((int)lms_stream_t::LMS_FMT_I16) + " link=0"));
    EXPECT_TRUE(limesdr_double_called("LMS_Calibrate 0 2500000 0"));
    EXPECT_EQ(limesdr_double_open_devices(), 1);
    EXPECT_EQ(limesdr_double_live_streams(), 1);
}

// An antenna whose range cannot be read is reported and skipped, not treated as a failed open.
// Antenna 2 (1000 to 1500 MHz) and antenna 3 (0 to 4000 MHz) both cover 1090 MHz, and the lower
// index wins.
TEST_F(LimeSDRSource, AntennaByRangeWithUnreadableBandwidth)
{
    auto &s = limesdr_double();
    s.antennas = {
        {"NONE", 0, 0, false}, {"LNAH", 1e9, 2.6e9, true}, {"LNAL", 1e9, 1.5e9, false}, {"LNAW", 0, 4e9, false}};
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    EXPECT_TRUE(has(err, "limesdr: unable to get antenna bandwidth for antenna 1 (LNAH)\n")) << err;
    EXPECT_TRUE(has(err, "limesdr: selected rx antenna 2 (LNAL) with bandwidth 1000.0 .. 1500.0MHz\n")) << err;
    EXPECT_TRUE(limesdr_double_called("LMS_SetAntenna 0 2"));
}

TEST_F(LimeSDRSource, FrequencyOutsideEveryRangeUsesLnaw)
{
    // 100 MHz lies below the 700 MHz start of LNAL and LNAW, so no range matches. LNAW at index 3
    // is then used although its own range does not cover the frequency.
    Modes.freq = 100000000;
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    EXPECT_TRUE(has(err, "limesdr: no suitable rx antenna range found, using LNAW\n")) << err;
    EXPECT_TRUE(limesdr_double_called("LMS_SetAntenna 0 3"));
}

// With no list to read, index 3 must still be set, so the fallback cannot depend on finding the
// name LNAW.
TEST_F(LimeSDRSource, AntennaListFailureUsesLnaw)
{
    limesdr_double().antenna_count = -1;
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    EXPECT_TRUE(
        has(err, "limesdr: unable to get antenna list\nlimesdr: no suitable rx antenna range found, using LNAW\n"))
        << err;
    EXPECT_TRUE(limesdr_double_called("LMS_SetAntenna 0 3"));
}

// The name becomes the suffix of the generated test name, so it may hold only letters, digits and
// underscores.
struct serial_case {
    const char *name;
    const char *serial;  // null: option not given
    int expect;          // index of the device opened, -1 none
};

class LimeSDRSerial : public LimeSDRSource, public ::testing::WithParamInterface<serial_case> {};

TEST_P(LimeSDRSerial, Chooses)
{
    const auto &c = GetParam();
    limesdr_double().devices = {"LimeSDR Mini, media=USB 3.0, name=X11, serial=AA11BB22",
                                "LimeSDR-USB, media=USB 3.0, serial=CC11DD22",
                                "LimeSDR-USB, media=USB 2.0, serial=EE33FF44"};
    if (c.serial) {
        ASSERT_EQ(options({"--limesdr-serial", c.serial}), 1);
    }
    std::string out, err;
    bool ok = open_capture(&out, &err);
    EXPECT_EQ(ok, c.expect >= 0) << err;
    if (c.expect >= 0) {
        // The expected text is taken from the scripted list by index, so the log and the printed
        // message are both checked against the whole device description.
        std::string chosen = limesdr_double().devices[(size_t)c.expect];
        EXPECT_TRUE(limesdr_double_called("LMS_Open " + chosen));
        EXPECT_TRUE(has(err, "limesdr: selected device:\nlimesdr: " + chosen + "\n")) << err;
        EXPECT_EQ(out, "");
    } else {
        // A serial that matches nothing must end the open before LMS_Open, not fall back to the
        // first device.
        EXPECT_FALSE(limesdr_double_called("LMS_Open"));
        EXPECT_TRUE(has(err, "limesdr: unable to find desired device\n")) << err;
    }
}

// Matching is by part of the serial value. "11" occurs in AA11BB22 and CC11DD22, so device 0 wins;
// "FF4" occurs only in EE33FF44, giving device 2. "X11" stands in the name field ahead of the
// serial, so it must not match.
INSTANTIATE_TEST_SUITE_P(Serials, LimeSDRSerial,
                         ::testing::Values(serial_case{"none_given", nullptr, 0}, serial_case{"whole", "CC11DD22", 1},
                                           serial_case{"part_in_two_first_wins", "11", 0},
                                           serial_case{"part_unique", "FF4", 2},
                                           serial_case{"only_before_serial_key", "X11", -1},
                                           serial_case{"absent", "1234", -1}),
                         [](const auto &info) { return std::string(info.param.name); });

// The wanted serial SN1011 belongs to the last of twelve devices, index 11, so the open succeeds
// only if the whole list is fetched and searched.
TEST_F(LimeSDRSource, MoreThanEightDevicesListed)
{
    auto &s = limesdr_double();
    s.devices.clear();
    for (int i = 0; i < 12; ++i)
        s.devices.push_back("LimeSDR-USB, serial=SN" + std::to_string(1000 + i));
    ASSERT_EQ(options({"--limesdr-serial", "SN1011"}), 1);
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err)) << err;
    EXPECT_TRUE(limesdr_double_called("LMS_Open LimeSDR-USB, serial=SN1011"));
    EXPECT_TRUE(has(err, "limesdr: LimeSDR-USB, serial=SN1011\n"));
}

// Covers both sides of the limit: 300 characters are refused with a message, and exactly 255 are
// accepted.
TEST_F(LimeSDRSource, OverlongSerialRefused)
{
    std::string serial(300, '7');
    testing::internal::CaptureStderr();
    EXPECT_EQ(options({"--limesdr-serial", serial}), 0);
    EXPECT_TRUE(
        has(testing::internal::GetCapturedStderr(), "limesdr: --limesdr-serial value is longer than 255 characters\n"));
    std::string longest(255, '7');
    EXPECT_EQ(options({"--limesdr-serial", longest}), 1);
}

// A failing device count and a count of zero give different messages. The whole error text is
// compared, so neither case may print anything more.
TEST_F(LimeSDRSource, ListFailures)
{
    std::string out, err;
    limesdr_double().list_status = -1;
    EXPECT_FALSE(open_capture(&out, &err));
    EXPECT_EQ(err, "limesdr: unable to get a number of connected devices\n");
    // Brings list_status back to 0, so the second open gets past the count call and meets the
    // empty list.
    limesdr_double_reset();
    limesdr_double().devices.clear();
    EXPECT_FALSE(open_capture(&out, &err));
    EXPECT_EQ(err, "limesdr: no connected devices\n");
}

// Standard output carries decoded messages only: the device listing and
// every library message of any level go to standard error.
TEST_F(LimeSDRSource, EveryLogLevelGoesToStandardError)
{
    // A second device makes the listing longer than one line and shows that each line carries the
    // prefix.
    limesdr_double().devices.push_back("LimeSDR Mini, serial=1D3AC4B");
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    EXPECT_TRUE(has(err, "limesdr: connected devices:\nlimesdr: LimeSDR-USB")) << err;
    EXPECT_TRUE(has(err, "limesdr: LimeSDR Mini, serial=1D3AC4B\n"));
    EXPECT_EQ(out, "");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    limesdr_double_log_handler()(LMS_LOG_ERROR, "library error");
    limesdr_double_log_handler()(LMS_LOG_WARNING, "library warning");
    limesdr_double_log_handler()(LMS_LOG_INFO, "library info");
    limesdr_double_log_handler()(LMS_LOG_DEBUG, "library debug");
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
    // The debug message is missing because the default verbosity stops at the info level.
    EXPECT_EQ(err, "limesdr: library error\nlimesdr: library warning\nlimesdr: library info\n");
    EXPECT_EQ(out, "");
    // At the highest verbosity the debug level passes too, still to stderr.
    ASSERT_EQ(options({"--limesdr-verbosity", "4"}), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    limesdr_double_log_handler()(LMS_LOG_DEBUG, "library debug");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "limesdr: library debug\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Verbosity 0 hides what goes through the log levels up to errors, but the antenna lines do not
// depend on it.
TEST_F(LimeSDRSource, VerbosityZeroSilencesOwnMessages)
{
    ASSERT_EQ(options({"--limesdr-verbosity", "0"}), 1);
    // The antenna lines printed directly still appear.
    limesdr_double().antennas[1].bw_fails = true;
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    EXPECT_EQ(out, "");
    EXPECT_TRUE(has(err, "limesdr: unable to get antenna bandwidth for antenna 1 (LNAH)\n"));
    EXPECT_TRUE(has(err, "limesdr: selected rx antenna 2 (LNAL)"));
    // The first open succeeded, so it is closed here before the second one; otherwise its device
    // would still be counted at teardown.
    limesdrClose();

    // LMS_Init fails before an antenna is chosen, so even the directly printed lines are absent
    // and both streams stay empty.
    limesdr_double().fail_call = "LMS_Init";
    EXPECT_FALSE(open_capture(&out, &err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "");

    // Critical messages pass at verbosity 0 and errors do not, which makes critical the lowest
    // threshold.
    testing::internal::CaptureStderr();
    limesdr_double_log_handler()(LMS_LOG_CRITICAL, "critical from library");
    limesdr_double_log_handler()(LMS_LOG_ERROR, "error from library");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "limesdr: critical from library\n");
}

// The args are option and value pairs, and modes_gain is the general gain setting, so a case can
// show which of the two decides. The call is a prefix of the expected log line.
struct gain_case {
    const char *name;
    std::vector<std::string> args;
    float modes_gain;
    const char *call;
};

class LimeSDRGain : public LimeSDRSource, public ::testing::WithParamInterface<gain_case> {};

TEST_P(LimeSDRGain, Rule)
{
    const auto &c = GetParam();
    // Each accepted option uses two strings, so half the argument count must be taken; an empty
    // list gives 0.
    ASSERT_EQ(options(c.args), (int)c.args.size() / 2);
    Modes.gain = c.modes_gain;
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    EXPECT_TRUE(limesdr_double_called(c.call)) << c.call;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LimeSDRGain,
    ::testing::Values(gain_case{"normalized", {"--limesdr-gain", "0.7"}, 999999, "LMS_SetNormalizedGain 0 0.700"},
                      gain_case{"max", {}, 999999, "LMS_SetNormalizedGain 0 1.000"},
                      gain_case{"db", {}, 40, "LMS_SetGaindB 0 40"},
                      gain_case{"fraction_db", {}, 33.9f, "LMS_SetGaindB 0 33"},
                      gain_case{"negative_db", {}, -10, "LMS_SetGaindB 0 0"}),
    [](const auto &info) { return std::string(info.param.name); });

// A dB request beyond LMS_SetGaindB's range is clamped, and the user told;
// LimeSDR has no automatic gain control to ask for.
TEST_F(LimeSDRSource, GainOutsideTheRangeIsClampedAndAgcRefused)
{
    Modes.gain = 100;
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    EXPECT_TRUE(limesdr_double_called("LMS_SetGaindB 0 73"));
    EXPECT_TRUE(has(err, "limesdr: gain 100.0 dB is outside the range 0.0 to 73.0 dB; using 73.0 dB\n")) << err;
    // Clamping still lets the open succeed, so the device must be released before the next
    // attempt.
    limesdrClose();

    // Unlike a value outside the range, this request is refused: the open fails and must leave no
    // device open.
    Modes.gain = GAIN_CODE_AGC;
    EXPECT_FALSE(open_capture(&out, &err));
    EXPECT_TRUE(has(err, "limesdr: the device has no automatic gain control: give --gain in dB or max\n")) << err;
    EXPECT_EQ(limesdr_double_open_devices(), 0);
}

// Each option gets a value different from its default, and the channel must show up in later calls
// as well as in LMS_EnableChannel. The text "5e6" arrives as 5000000, so exponents are accepted.
TEST_F(LimeSDRSource, OptionsReachDevice)
{
    ASSERT_EQ(options({"--limesdr-channel", "1", "--limesdr-oversample", "4", "--limesdr-lpfbw", "5e6", "--limesdr-bw",
                       "8e6"}),
              4);
    // An option without its value and an option the source does not know are both left unhandled.
    EXPECT_EQ(options({"--limesdr-gain"}), 0);
    EXPECT_EQ(options({"--enable-agc"}), 0);
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    EXPECT_TRUE(limesdr_double_called("LMS_EnableChannel 0 1 1"));
    EXPECT_TRUE(limesdr_double_called("LMS_SetSampleRate 2400000 4"));
    EXPECT_TRUE(limesdr_double_called("LMS_SetLPFBW 1 5000000"));
    EXPECT_TRUE(limesdr_double_called("LMS_Calibrate 1 8000000 0"));
    EXPECT_TRUE(limesdr_double_called("LMS_SetupStream tx=0 ch=1"));
}

// stream_made tells whether the failing call comes after a successful LMS_SetupStream, and so
// whether a stream has to be destroyed.
struct lime_failure_case {
    const char *call;
    const char *message;
    bool stream_made;
};

class LimeSDROpenFailure : public LimeSDRSource, public ::testing::WithParamInterface<lime_failure_case> {};

// Fails one library call at a time and checks that the open undoes the steps already made. A
// device must be closed if it was opened, and LMS_DestroyStream may appear only if a stream
// exists.
TEST_P(LimeSDROpenFailure, ReleasesEverything)
{
    const auto &c = GetParam();
    limesdr_double().fail_call = c.call;
    std::string out, err;
    EXPECT_FALSE(open_capture(&out, &err));
    EXPECT_TRUE(has(err, std::string("limesdr: ") + c.message + "\n")) << err;
    EXPECT_EQ(limesdr_double_open_devices(), 0);
    EXPECT_EQ(limesdr_double_live_streams(), 0);
    EXPECT_EQ(limesdr_double_called("LMS_DestroyStream"), c.stream_made);
    // Closing after a failed open must do nothing: another LMS_Close would take the device count
    // to -1 and fail the check in TearDown.
    limesdrClose();
    limesdrClose();
}

// LMS_Calibrate is the one case that expects a destroyed stream, because it runs after the stream
// is set up. A failed LMS_SetupStream leaves no stream behind.
INSTANTIATE_TEST_SUITE_P(Calls, LimeSDROpenFailure,
                         ::testing::Values(lime_failure_case{"LMS_Open", "unable to open device", false},
                                           lime_failure_case{"LMS_Init", "unable to initialize device", false},
                                           lime_failure_case{"LMS_EnableChannel", "unable to enable RX channel", false},
                                           lime_failure_case{"LMS_SetAntenna", "unable to set RF port", false},
                                           lime_failure_case{"LMS_SetLOFrequency", "unable to set frequency", false},
                                           lime_failure_case{"LMS_SetSampleRate", "unable to set sampling rate", false},
                                           lime_failure_case{"LMS_SetGain", "unable to set gain", false},
                                           lime_failure_case{"LMS_SetLPFBW", "unable to set LP filter", false},
                                           lime_failure_case{"LMS_SetupStream", "unable to setup stream", false},
                                           lime_failure_case{"LMS_Calibrate", "unable to calibrate device", true}),
                         [](const auto &info) { return std::string(info.param.call); });

TEST_F(LimeSDRSource, RepeatedTimeoutsLoopUntilExit)
{
    auto &s = limesdr_double();
    s.recvs.assign(10, {0, {}});
    // Exit is requested during the sixth receive, index 5, so the loop ends after 6 calls. The ten
    // scripted time-outs keep it from reaching the end of the script, which would count as an
    // error.
    s.on_recv = [](int index) {
        if (index == 5)
            Modes.exit.store(1);
    };
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    err = run_capture();
    EXPECT_EQ(limesdr_double_recv_calls(), 6);
    EXPECT_TRUE(limesdr_double_called("LMS_RecvStream 131072 nometa 1000"));
    EXPECT_TRUE(limesdr_double_called("LMS_StartStream"));
    EXPECT_TRUE(limesdr_double_called("LMS_StopStream"));
    EXPECT_TRUE(source_drain(false).empty());
    EXPECT_EQ(err, "");
    // Leaving the loop because of an exit request is a successful run, even if no sample ever
    // arrived.
    EXPECT_TRUE(run_ok);
}

TEST_F(LimeSDRSource, ReceiveThatTimesOutForGoodFailsRun)
{
    auto &s = limesdr_double();
    // One good block is followed by time-outs of 1000 ms each, and 30 of them make up the 30 s
    // limit: 1 + 30 = 31 receives. Forty entries are enough that the limit ends the run, not the
    // script. The double does not wait, so the test is quick.
    s.recvs.assign(40, {0, {}});
    s.recvs[0] = {1000, {}};
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    err = run_capture();
    EXPECT_FALSE(run_ok);
    EXPECT_EQ(err, "limesdr: no samples from the device for 30 s, giving up\n");
    EXPECT_EQ(limesdr_double_recv_calls(), 31);
    EXPECT_TRUE(limesdr_double_called("LMS_StopStream"));
    // The block received before the silence must still be in the FIFO after the failed run.
    EXPECT_EQ(source_drain(false).size(), 1u);
}

// The open succeeds because starting the stream belongs to limesdrRun. A failed start must end the
// run before the first receive.
TEST_F(LimeSDRSource, StreamThatCannotStartFailsRun)
{
    limesdr_double().fail_call = "LMS_StartStream";
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    err = run_capture();
    EXPECT_FALSE(run_ok);
    EXPECT_EQ(err, "limesdr: unable to start stream\n");
    EXPECT_EQ(limesdr_double_recv_calls(), 0);
}

TEST_F(LimeSDRSource, ReceiveErrorEndsRun)
{
    // The third result must stay unused: the error at index 1 ends the run after 2 calls, and the
    // 1000 samples before it are still delivered.
    limesdr_double().recvs = {{1000, {}}, {-1, {}}, {1000, {}}};
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    err = run_capture();
    EXPECT_EQ(err, "limesdr: LMS_RecvStream failed\n");
    EXPECT_FALSE(run_ok);
    EXPECT_EQ(limesdr_double_recv_calls(), 2);
    EXPECT_EQ(source_drain(false).size(), 1u);
}

TEST_F(LimeSDRSource, StreamsReplyToDemodulator)
{
    source_recording rec = source_ident_recording(INPUT_SC16, 60000, 41000.75, 0x3c6544);
    std::vector<int16_t> first(rec.iq.begin(), rec.iq.begin() + 2 * 40000);
    std::vector<int16_t> second(rec.iq.begin() + 2 * 40000, rec.iq.end());
    // The time-out in the middle must neither lose samples nor shift the timing. The receive after
    // the last entry returns -1 and ends the run, which is why run_ok is not checked.
    limesdr_double().recvs = {{40000, first}, {0, {}}, {20000, second}};
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    run_capture();
    std::vector<source_message> got;
    auto bufs = source_drain(true, &got);
    ASSERT_EQ(bufs.size(), 2u);
    EXPECT_EQ(bufs[0].sampleTimestamp, 0u);
    // Timestamps advance by 5 per sample, so the second block starts at 40000 * 5 = 200000.
    EXPECT_EQ(bufs[1].sampleTimestamp, 40000u * 5);
    // validLength includes the overlap carried over from the block before, so the new samples are
    // the 20000 beyond it.
    EXPECT_EQ(bufs[1].validLength, bufs[1].overlap + 20000);
    ASSERT_EQ(got.size(), 1u);  // the reply straddles the two blocks
    EXPECT_EQ(got[0].addr, 0x3c6544u);
}

TEST_F(LimeSDRSource, FullFifoCountsDroppedSamples)
{
    // The harness made in SetUp has to go before a new one is set up with the argument 1, which
    // leaves space for a single block; TearDown then releases this second one.
    source_teardown();
    source_setup(1);
    auto &s = limesdr_double();
    s.recvs = {{5000, {}}, {7000, {}}, {3000, {}}};
    // The first block fills the FIFO, so the 7000 samples of the second find no space. Draining
    // just before the third receive frees the buffer, and the 3000 samples can be queued.
    s.on_recv = [](int index) {
        if (index == 2)
            source_drain(false);
    };
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    run_capture();
    auto bufs = source_drain(false);
    ASSERT_EQ(bufs.size(), 1u);
    // The gap is reported on the next block that gets through. Its timestamp counts the dropped
    // samples too: (5000 + 7000) * 5 = 60000.
    EXPECT_EQ(bufs[0].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(bufs[0].dropped, 7000u);
    EXPECT_EQ(bufs[0].sampleTimestamp, 12000u * 5);
}

// Running before any open must return without asking for samples. A second close after a
// successful open must not reach LMS_Close again, or the count would drop below 0.
TEST_F(LimeSDRSource, CloseTwiceAndRunWithoutDevice)
{
    limesdrRun();
    EXPECT_EQ(limesdr_double_recv_calls(), 0);
    std::string out, err;
    ASSERT_TRUE(open_capture(&out, &err));
    limesdrClose();
    limesdrClose();
    EXPECT_EQ(limesdr_double_open_devices(), 0);
}

}  // namespace
