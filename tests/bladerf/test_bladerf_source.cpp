// bladeRF source against the scripted libbladeRF double and the real FIFO,
// converter and demodulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bladerf_double.h"
#include "source_harness.h"
#include "sdr.h"
#include "sdr_bladerf.h"

namespace {

// Runs the bladeRF source against the scripted library and checks what it asks of the device, what
// it prints and which buffers it puts in the FIFO. A test typically sets options or script fields,
// opens the source, scripts stream calls, runs it, and then drains the FIFO to compare lengths,
// flags, drop counts and timestamps. The stream double calls back synchronously, so everything has
// been delivered when the run returns. Expected timestamps are in 12 MHz ticks, 5 per sample at
// 2.4 MS/s.
constexpr unsigned BLOCK2 = 1024;  // USB 2.0 block
// A 1024-byte block less its 16-byte header, at 4 bytes per sample: (1024 - 16) / 4 = 252.
constexpr unsigned PER_BLOCK2 = 252;

// Fixture that gives each test a fresh FIFO, a reset double and default options. It leaves the
// device closed, so a test picks its script and options before opening.
class BladeRFSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        source_setup();
        bladerf_double_reset();
        bladeRFInitConfig();
    }
    void TearDown() override
    {
        // Closes before the receiver state is torn down. Tests that have already closed the source
        // get here too, so this relies on a repeated close being harmless.
        bladeRFClose();
        source_teardown();
    }
    // Offers args to HandleOption one by one; returns how many were taken.
    int options(std::vector<std::string> args)
    {
        // The pointers lead into the strings of args, which is taken by value so that they are
        // writable and live until the loop ends.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        int taken = 0;
        // The handler moves j onto the value it takes, and ++j then goes to the next option. After
        // a refusal, the value is offered as an argument of its own.
        for (int j = 0; j < (int)argv.size(); ++j)
            if (bladeRFHandleOption((int)argv.size(), argv.data(), &j))
                taken++;
        return taken;
    }
    bool open_capture(std::string *err)
    {
        // Captures standard error around the open alone, so *err holds this call's messages and
        // nothing from earlier ones.
        testing::internal::CaptureStderr();
        bool ok = bladeRFOpen();
        *err = testing::internal::GetCapturedStderr();
        return ok;
    }
    // Runs the source; its result goes to run_ok.
    std::string run_capture()
    {
        testing::internal::CaptureStderr();
        run_ok = bladeRFRun();
        return testing::internal::GetCapturedStderr();
    }
    // Kept in a member because run_capture() already returns the captured text; it holds the
    // result of the latest run.
    bool run_ok = false;
    // Evenly spaced block timestamps: stamps(100, 4, 252) gives 100, 352, 604, 856. A step equal
    // to the samples per block, times the decimation, means a stream without gaps.
    static std::vector<uint64_t> stamps(uint64_t first, unsigned count, uint64_t step)
    {
        std::vector<uint64_t> t;
        for (unsigned k = 0; k < count; ++k)
            t.push_back(first + k * step);
        return t;
    }
};

// Counts the places where what occurs; tests use it to tell one message per event from a repeated
// one.
size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

TEST_F(BladeRFSource, ShowHelpListsOptions)
{
    testing::internal::CaptureStdout();
    bladeRFShowHelp();
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so the heading must be the first thing
    // printed.
    EXPECT_EQ(out.rfind("      bladeRF-specific options (use with --device-type bladerf)\n\n", 0), 0u);
    EXPECT_NE(out.find("--bladerf-bandwidth <hz> set LPF bandwidth ('bypass' to bypass the LPF)\n\n"),
              std::string::npos);
}

// One way of choosing the FPGA image: the board size reported, the options given, and the load,
// size query and message expected from them.
struct fpga_case {
    const char *name;
    bladerf_fpga_size size;
    std::vector<std::string> args;
    const char *loaded;  // null: nothing loaded
    bool asks_size;
    const char *message;
};

class BladeRFFpga : public BladeRFSource, public ::testing::WithParamInterface<fpga_case> {};

TEST_P(BladeRFFpga, ChoosesImage)
{
    const fpga_case &c = GetParam();
    bladerf_double().fpga_size = c.size;
    // The arguments come in option and value pairs and a pair counts as one option taken, so
    // {"--bladerf-fpga", ""} must give 1.
    ASSERT_EQ(options(c.args), (int)c.args.size() / 2);
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    // Checked in both directions: an image named by option, even an empty name, must keep the
    // source from asking for the size.
    EXPECT_EQ(bladerf_double_called("get_fpga_size"), c.asks_size);
    if (c.loaded) {
        EXPECT_TRUE(bladerf_double_called(std::string("load_fpga ") + c.loaded));
        EXPECT_NE(err.find(std::string("bladeRF: loading FPGA bitstream from ") + c.loaded + "\n"), std::string::npos);
    } else {
        EXPECT_FALSE(bladerf_double_called("load_fpga"));
    }
    if (c.message) {
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
}

// An unknown size and an empty image name both open without a load, but just the former asks for
// the size and prints a message.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BladeRFFpga,
    ::testing::Values(
        fpga_case{"x40", BLADERF_FPGA_40KLE, {}, "/usr/share/Nuand/bladeRF/hostedx40.rbf", true, nullptr},
        fpga_case{"x115", BLADERF_FPGA_115KLE, {}, "/usr/share/Nuand/bladeRF/hostedx115.rbf", true, nullptr},
        fpga_case{
            "unknown", BLADERF_FPGA_UNKNOWN, {}, nullptr, true, "bladeRF: unknown FPGA size, skipping FPGA load\n"},
        fpga_case{"empty", BLADERF_FPGA_40KLE, {"--bladerf-fpga", ""}, nullptr, false, nullptr},
        fpga_case{"given", BLADERF_FPGA_115KLE, {"--bladerf-fpga", "/tmp/my.rbf"}, "/tmp/my.rbf", false, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BladeRFSource, BypassKeepsBandwidthNumberSelectsNormal)
{
    // A later bypass keeps the number given before it, and the upper-case spelling is accepted.
    // The 3 MHz is still sent to the device, although the filter is bypassed.
    ASSERT_EQ(options({"--bladerf-bandwidth", "3000000", "--bladerf-bandwidth", "BYPASS"}), 2);
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_TRUE(bladerf_double_called("set_lpf_mode 0 1"));  // RX, bypassed
    EXPECT_TRUE(bladerf_double_called("set_bandwidth 0 3000000"));
    EXPECT_NE(err.find("bladeRF: LPF bypassed\n"), std::string::npos);

    // The log is searched from its start, so it has to be emptied before the second half;
    // otherwise calls of the first open could satisfy the checks.
    bladeRFClose();
    bladerf_double_reset();
    bladeRFInitConfig();
    // The reverse order: a number after bypass switches the filter back to normal mode, logged as
    // 0.
    ASSERT_EQ(options({"--bladerf-bandwidth", "bypass", "--bladerf-bandwidth", "2500000"}), 2);
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_TRUE(bladerf_double_called("set_lpf_mode 0 0"));
    EXPECT_TRUE(bladerf_double_called("set_bandwidth 0 2500000"));
    EXPECT_NE(err.find("bladeRF: LPF bandwidth: 2.50 MHz\n"), std::string::npos);
}

TEST_F(BladeRFSource, DefaultsReachDevice)
{
    // The device takes whole dB, so this request must arrive as 66.
    Modes.gain = 66.6f;
    std::string err;
    ASSERT_TRUE(open_capture(&err)) << err;
    EXPECT_TRUE(bladerf_double_called("set_usb_reset_on_open 1"));
    EXPECT_TRUE(bladerf_double_called("open (null)"));
    EXPECT_TRUE(bladerf_double_called("set_sample_rate 0 2400000"));
    EXPECT_TRUE(bladerf_double_called("set_frequency 0 1090000000"));
    EXPECT_TRUE(bladerf_double_called("set_bandwidth 0 1750000"));
    // Channel 1 is the transmit side and channel 0 the receive side, so both gains are covered by
    // these two checks.
    EXPECT_TRUE(bladerf_double_called("set_gain 1 -100"));
    EXPECT_TRUE(bladerf_double_called("set_gain 0 66"));
    EXPECT_TRUE(bladerf_double_called("set_loopback 0"));
    // The three DC calibrations, in order.
    const auto &calls = bladerf_double_calls();
    std::vector<std::string> cals;
    for (const auto &c : calls)
        if (c.rfind("calibrate_dc", 0) == 0)
            cals.push_back(c);
    // Comparing the complete list fails on a missing, extra or reordered calibration, which
    // separate prefix searches would not show.
    EXPECT_EQ(cals,
              (std::vector<std::string>{"calibrate_dc_lpf_tuning", "calibrate_dc_rx_lpf", "calibrate_dc_rxvga2"}));
}

// The maximum request and dB requests beyond the receive gain range (LNA,
// RXVGA1, RXVGA2: 5 to 66 dB) reach the device clamped, with a message for
// the dB request; an AGC request is refused, the device has none.
TEST_F(BladeRFSource, GainRequestsStayInTheRange)
{
    struct {
        float gain;
        const char *call;
        const char *message;
    } cases[] = {
        {GAIN_CODE_MAX, "set_gain 0 66", nullptr},
        {1000.0f, "set_gain 0 66", "bladeRF: gain 1000.0 dB is outside the range 5.0 to 66.0 dB; using 66.0 dB\n"},
        {-20.0f, "set_gain 0 5", "bladeRF: gain -20.0 dB is outside the range 5.0 to 66.0 dB; using 5.0 dB\n"},
        {30.5f, "set_gain 0 30", nullptr},
    };
    // Each round starts from a closed device and an empty log, so a gain call left by the previous
    // case can't satisfy this one.
    for (const auto &c : cases) {
        bladeRFClose();
        bladerf_double_reset();
        Modes.gain = c.gain;
        std::string err;
        ASSERT_TRUE(open_capture(&err)) << err;
        EXPECT_TRUE(bladerf_double_called(c.call)) << c.call;
        if (c.message)
            EXPECT_NE(err.find(c.message), std::string::npos) << err;
        else
            EXPECT_EQ(err.find("outside the range"), std::string::npos) << err;
    }
    bladeRFClose();
    bladerf_double_reset();
    // The refusal must also leave no device open, whatever point of the open it happens at.
    Modes.gain = GAIN_CODE_AGC;
    std::string err;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_NE(err.find("bladeRF: the device has no automatic gain control: give --gain in dB or max\n"),
              std::string::npos);
    EXPECT_EQ(bladerf_double_open_devices(), 0);
}

TEST_F(BladeRFSource, OptionsNeedValues)
{
    // Each option stands last in its own argv, so there is no value to take and the handler must
    // return false.
    EXPECT_EQ(options({"--bladerf-fpga"}), 0);
    EXPECT_EQ(options({"--bladerf-decimation"}), 0);
    EXPECT_EQ(options({"--bladerf-bandwidth"}), 0);
    // An option that isn't among this source's own must be refused as well.
    EXPECT_EQ(options({"--enable-agc"}), 0);
    testing::internal::CaptureStderr();
    // Neither the option nor the bare "0" after it is taken, and the message has to name the
    // option at fault.
    EXPECT_EQ(options({"--bladerf-decimation", "0"}), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("--bladerf-decimation"), std::string::npos);
    // Calls the handler directly to see the index: j moves from 0 to 1, the value's position, and
    // the caller's own increment steps past it.
    int j = 0;
    char a0[] = "--bladerf-decimation", a1[] = "4";
    char *argv[] = {a0, a1};
    EXPECT_TRUE(bladeRFHandleOption(2, argv, &j));
    EXPECT_EQ(j, 1);
}

TEST_F(BladeRFSource, ConfigurationPrintOut)
{
    auto &s = bladerf_double();
    s.lna_gain = BLADERF_LNA_GAIN_MID;
    s.rxvga1 = 20;
    s.rxvga2 = 6;
    s.corr_dc_i = 12;
    s.corr_dc_q = -7;
    // Phase 2048 must print as +5.000 degrees, and gain -1024 as -0.250: full scale is 4096,
    // standing for 10 degrees and for 1.0.
    s.corr_phase = 2048;
    s.corr_gain = -1024;
    s.dc_cals.lpf_tuning = 21;
    s.dc_cals.rx_lpf_i = 1;
    s.dc_cals.rx_lpf_q = 2;
    s.dc_cals.dc_ref = 3;
    s.dc_cals.rxvga2a_i = 4;
    s.dc_cals.rxvga2a_q = 5;
    s.dc_cals.rxvga2b_i = 6;
    s.dc_cals.rxvga2b_q = 7;
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    const char *expect = "bladeRF: sampling rate: 2.4 MHz\n"
                         "bladeRF: frequency:     1090.0 MHz\n"
                         "bladeRF: LNA gain:      3dB\n"
                         "bladeRF: RXVGA1 gain:   20dB\n"
                         "bladeRF: RXVGA2 gain:   6dB\n"
                         "bladeRF: LPF bandwidth: 1.75 MHz\n"
                         "bladeRF: calibration settings:\n"
                         "  LMS DC adjust:     I=12 Q=-7\n"
                         "  FPGA phase adjust: +5.000 degrees\n"
                         "  FPGA gain adjust:  -0.250\n"
                         "  LMS LPF tuning:    21\n"
                         "  LMS RX LPF filter: I=1 Q=2\n"
                         "  LMS RXVGA2 DC ref: 3\n"
                         "  LMS RXVGA2A:       I=4 Q=5\n"
                         "  LMS RXVGA2B:       I=6 Q=7\n";
    // Searched as one string, so the lines must follow each other in this order with nothing
    // between them.
    EXPECT_NE(err.find(expect), std::string::npos) << err;
}

TEST_F(BladeRFSource, FailedReadBackOnlySkipsPrintOut)
{
    // Reading the settings back serves the printout alone, so its failure must not fail the open.
    // The printout is dropped as a whole: not even the sampling rate appears.
    bladerf_double().fail_call = "get_rxvga2";
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    EXPECT_NE(err.find("bladeRF: couldn't read back device configuration\n"), std::string::npos);
    EXPECT_EQ(err.find("sampling rate"), std::string::npos);
}

// A call to fail, by the name the double gives it, and the start of the message expected. These
// names can differ from the library's: the two gain directions and the three calibrations each
// have their own.
struct open_failure_case {
    const char *call;
    const char *message;
};

class BladeRFOpenFailure : public BladeRFSource, public ::testing::WithParamInterface<open_failure_case> {};

TEST_P(BladeRFOpenFailure, ReportsAndClosesDevice)
{
    const auto &c = GetParam();
    bladerf_double().fail_call = c.call;
    std::string err;
    EXPECT_FALSE(open_capture(&err));
    // The reset script fails with BLADERF_ERR_IO, so each message must end in the double's text
    // for that code.
    EXPECT_NE(err.find(std::string(c.message) + "File or device I/O failure\n"), std::string::npos) << err;
    EXPECT_EQ(bladerf_double_open_devices(), 0);
    // The failed open has already closed the device, so these closes must not reach the library
    // again; if they did, the count would drop below zero.
    bladeRFClose();
    bladeRFClose();
    EXPECT_EQ(bladerf_double_open_devices(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BladeRFOpenFailure,
    ::testing::Values(open_failure_case{"get_fpga_size", "bladerf_get_fpga_size failed: "},
                      open_failure_case{"load_fpga", "bladerf_load_fpga() failed: "},
                      open_failure_case{"set_sample_rate", "bladerf_set_sample_rate failed: "},
                      open_failure_case{"set_frequency", "bladerf_set_frequency failed: "},
                      open_failure_case{"set_lpf_mode", "bladerf_set_lpf_mode failed: "},
                      open_failure_case{"set_bandwidth", "bladerf_set_lpf_bandwidth failed: "},
                      open_failure_case{"set_gain_tx", "bladerf_set_gain(TX) failed: "},
                      open_failure_case{"set_gain_rx", "bladerf_set_gain(RX) failed: "},
                      open_failure_case{"set_loopback", "bladerf_set_loopback() failed: "},
                      open_failure_case{"calibrate_dc_lpf_tuning", "bladerf_calibrate_dc(LPF_TUNING) failed: "},
                      open_failure_case{"calibrate_dc_rx_lpf", "bladerf_calibrate_dc(RX_LPF) failed: "},
                      open_failure_case{"calibrate_dc_rxvga2", "bladerf_calibrate_dc(RXVGA2) failed: "}),
    [](const auto &info) { return std::string(info.param.call); });

TEST_F(BladeRFSource, OpenFailuresWithoutLibraryText)
{
    std::string err;
    // Here no device was opened, so the count checks that the source doesn't close one. Comparing
    // the entire text also rules out further messages.
    bladerf_double().open_status = BLADERF_ERR_NODEV;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_EQ(err, "Failed to open bladeRF: No devices available\n");
    EXPECT_EQ(bladerf_double_open_devices(), 0);

    bladerf_double_reset();
    // The device is open by the time its speed is asked for, so this failure path has to close it.
    bladerf_double().speed = BLADERF_DEVICE_SPEED_UNKNOWN;
    EXPECT_FALSE(open_capture(&err));
    EXPECT_NE(err.find("couldn't determine bladerf device speed\n"), std::string::npos);
    EXPECT_EQ(bladerf_double_open_devices(), 0);
}

TEST_F(BladeRFSource, SecondOpenAndDoubleClose)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Opening while already open must succeed and still leave a single device, which one close
    // then releases.
    ASSERT_TRUE(open_capture(&err));
    EXPECT_EQ(bladerf_double_open_devices(), 1);
    bladeRFClose();
    bladeRFClose();
    EXPECT_EQ(bladerf_double_open_devices(), 0);
    bladeRFRun();  // no device: returns at once
    EXPECT_FALSE(bladerf_double_called("init_stream"));
}

TEST_F(BladeRFSource, StreamSetUpAndTearDown)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // No stream calls are scripted, so bladerf_stream returns at once and the log holds just
    // set-up and tear-down.
    run_capture();
    EXPECT_TRUE(
        bladerf_double_called("init_stream 7 " + std::to_string((int)BLADERF_FORMAT_SC16_Q11_META) + " 131072 7"));
    EXPECT_TRUE(bladerf_double_called("set_stream_timeout 0 486"));
    EXPECT_TRUE(bladerf_double_called("enable_module 0 1"));
    EXPECT_TRUE(bladerf_double_called("enable_module 0 0"));
    // The stream made by the run has to be freed within it, not left for the close.
    EXPECT_EQ(bladerf_double_live_streams(), 0);
}

TEST_F(BladeRFSource, StreamSetUpFailureStillDisablesModule)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Set after the open so that it hits the run. The module must still be switched off and the
    // stream freed, although streaming itself hasn't started.
    bladerf_double().fail_call = "set_stream_timeout";
    err = run_capture();
    EXPECT_NE(err.find("bladerf_set_stream_timeout() failed: "), std::string::npos);
    EXPECT_FALSE(bladerf_double_called("stream 0"));
    EXPECT_TRUE(bladerf_double_called("enable_module 0 0"));
    EXPECT_EQ(bladerf_double_live_streams(), 0);
}

TEST_F(BladeRFSource, DecimationFourScalesTimestamps)
{
    // The device runs at 4 times the output rate, 9.6 MS/s for 2.4 MS/s, and its timestamps count
    // at that higher rate.
    ASSERT_EQ(options({"--bladerf-decimation", "4"}), 1);
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    EXPECT_TRUE(bladerf_double_called("set_sample_rate 0 9600000"));
    auto &s = bladerf_double();
    // Device timestamps advance 4 per delivered sample.
    s.stream_calls.push_back(
        {{bladerf_double_transfer(BLOCK2, stamps(4000, 3, 4 * PER_BLOCK2), {}, {}),
          bladerf_double_transfer(BLOCK2, stamps(4000 + 3 * 4 * PER_BLOCK2, 3, 4 * PER_BLOCK2), {}, {})},
         0});
    run_capture();
    auto bufs = source_drain(false);
    ASSERT_EQ(bufs.size(), 2u);
    // 4000 device ticks at 9.6 MHz are 5000 ticks at 12 MHz, which is 4000 * 5 / 4.
    EXPECT_EQ(bufs[0].sampleTimestamp, 4000ull * 12000000 / 2400000 / 4);
    EXPECT_EQ(bufs[0].validLength, bufs[0].overlap + 3 * PER_BLOCK2);
    EXPECT_EQ(bufs[0].flags, 0u);
    EXPECT_EQ(bufs[1].flags, 0u);  // continuous: no gap between the transfers
    // Each transfer brings 3 * 252 = 756 output samples, so the stamps lie 3780 ticks apart.
    EXPECT_EQ(bufs[1].sampleTimestamp - bufs[0].sampleTimestamp, 5u * 3 * PER_BLOCK2);
}

TEST_F(BladeRFSource, ForwardJumpStartsFlaggedBuffer)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    std::vector<uint64_t> t = stamps(100, 4, PER_BLOCK2);
    // The stamps become 100, 352, 1604, 1856. After the second block 604 is expected, so 1000
    // samples are missing and the third block must start a new buffer.
    t[2] += 1000;
    t[3] += 1000;
    bladerf_double().stream_calls.push_back({{bladerf_double_transfer(BLOCK2, t, {}, {})}, 0});
    run_capture();
    auto bufs = source_drain(false);
    ASSERT_EQ(bufs.size(), 2u);
    EXPECT_EQ(bufs[0].validLength, bufs[0].overlap + 2 * PER_BLOCK2);
    EXPECT_EQ(bufs[0].flags, 0u);
    EXPECT_EQ(bufs[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(bufs[1].dropped, 1000u);  // the jump is the number of samples lost
    EXPECT_EQ(bufs[1].validLength, bufs[1].overlap + 2 * PER_BLOCK2);
    // The new buffer is stamped from its own first block, 1604 * 5 = 8020, and not from where the
    // previous one ended.
    EXPECT_EQ(bufs[1].sampleTimestamp, (uint64_t)(t[2] * 5));
}

TEST_F(BladeRFSource, OverrunFlagAndBackwardJumpAreNotDrops)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Transfer 1 carries stamps 500 and 752, the second with flag 1; transfer 2 carries 252000,
    // 252252 and 1000. The flag and both jumps each start a flagged buffer.
    std::vector<uint64_t> t = stamps(0, 3, PER_BLOCK2);
    t[0] = 252000;  // the first block sets nothing: no expectation yet
    t[1] = t[0] + PER_BLOCK2;
    t[2] = 1000;  // backwards
    bladerf_double().stream_calls.push_back({{bladerf_double_transfer(BLOCK2, {500, 500 + PER_BLOCK2}, {0, 1}, {}),
                                              bladerf_double_transfer(BLOCK2, t, {}, {})},
                                             0});
    run_capture();
    auto bufs = source_drain(false);
    // transfer 1: [block0] [block1: overrun]; transfer 2: [jump: block0 block1] [backwards: block2]
    ASSERT_EQ(bufs.size(), 4u);
    EXPECT_EQ(bufs[0].flags, 0u);
    EXPECT_EQ(bufs[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    // The overrun block's own stamp is on time, so there is no known number of lost samples to
    // report.
    EXPECT_EQ(bufs[1].dropped, 0u);
    EXPECT_EQ(bufs[2].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    // 1004 was expected after transfer 1, so the jump to 252000 skips 250996 samples.
    EXPECT_EQ(bufs[2].dropped, 252000u - (500 + 2 * PER_BLOCK2));  // samples skipped by the jump
    EXPECT_EQ(bufs[2].validLength, bufs[2].overlap + 2 * PER_BLOCK2);
    EXPECT_EQ(bufs[3].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    // A backward jump gives no count of lost samples, so it is flagged with 0 dropped and stamped
    // afresh: 1000 * 5.
    EXPECT_EQ(bufs[3].dropped, 0u);
    EXPECT_EQ(bufs[3].sampleTimestamp, 5000u);
}

TEST_F(BladeRFSource, BadMagicSilentOnFirstTransferOnly)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    auto good = bladerf_double_transfer(BLOCK2, stamps(0, 1, PER_BLOCK2), {}, {});
    // Bad blocks placed behind a good one in the first transfer: the good block is kept and the
    // rest skipped without a message.
    auto bad = bladerf_double_transfer(BLOCK2, stamps(PER_BLOCK2, 2, PER_BLOCK2), {}, {}, 0, 0xdeadbeef);
    std::vector<uint8_t> first = good;
    first.insert(first.end(), bad.begin(), bad.end());
    auto later = bladerf_double_transfer(BLOCK2, stamps(PER_BLOCK2, 3, PER_BLOCK2), {}, {}, 0, 0x11111111);
    bladerf_double().stream_calls.push_back({{first, later, later}, 0});
    err = run_capture();
    // The two later transfers hold three bad blocks each but give one message each, because the
    // first bad block ends the work on its transfer.
    EXPECT_EQ(count_of(err, "bladeRF: wrong metadata header magic value, skipping rest of buffer\n"), 2u) << err;
    auto bufs = source_drain(false);
    ASSERT_EQ(bufs.size(), 1u);
    EXPECT_EQ(bufs[0].validLength, bufs[0].overlap + PER_BLOCK2);
}

TEST_F(BladeRFSource, FullFifoGapShowsOnNextBuffer)
{
    // Replaces the fixture's FIFO by one with a single buffer, so that the second transfer finds
    // none free.
    source_teardown();
    source_setup(1);
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Transfer 1 fills the only buffer, transfer 2 is lost to the full FIFO
    // and transfer 3 (after the test freed the buffer) carries the flag.
    auto &s = bladerf_double();
    // The closing timeout makes the source call bladerf_stream again, which gives the hook its
    // chance to run between the two calls.
    s.stream_calls.push_back({{bladerf_double_transfer(BLOCK2, stamps(0, 2, PER_BLOCK2), {}, {}),
                               bladerf_double_transfer(BLOCK2, stamps(2 * PER_BLOCK2, 2, PER_BLOCK2), {}, {})},
                              BLADERF_ERR_TIMEOUT});
    s.stream_calls.push_back({{bladerf_double_transfer(BLOCK2, stamps(4 * PER_BLOCK2, 1, PER_BLOCK2), {}, {})}, 0});
    // Drains and discards the first buffer, so the drain after the run sees the third transfer's
    // alone.
    bladerf_double().between_stream_calls = [] { source_drain(false); };
    err = run_capture();
    auto bufs = source_drain(false);
    ASSERT_EQ(bufs.size(), 1u);
    EXPECT_EQ(bufs[0].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    // The blocks of transfer 2 are counted as lost.
    EXPECT_EQ(bufs[0].dropped, 2u * PER_BLOCK2);
    EXPECT_EQ(bufs[0].sampleTimestamp, 4u * PER_BLOCK2 * 5);
}

TEST_F(BladeRFSource, FiveTimeoutsInARowGiveUp)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Six timeouts are scripted but five calls are expected, so going on past the limit would show
    // in the count.
    for (int k = 0; k < 6; ++k)
        bladerf_double().stream_calls.push_back({{}, BLADERF_ERR_TIMEOUT});
    err = run_capture();
    EXPECT_EQ(count_of(err, "bladerf_stream() failed: Operation timed out\n"), 5u);
    EXPECT_NE(err.find("bladerf is wedged, giving up.\n"), std::string::npos);
    EXPECT_FALSE(run_ok);  // a device that stopped delivering is a failure
    EXPECT_EQ(std::count(bladerf_double_calls().begin(), bladerf_double_calls().end(), std::string("stream 0")), 5);
    EXPECT_EQ(bladerf_double_live_streams(), 0);
}

TEST_F(BladeRFSource, CallbackBetweenTimeoutsResetsCount)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    auto &s = bladerf_double();
    // Four timeouts stay one short of the limit. The fifth call delivers a transfer before timing
    // out, so counting restarts and reaches 1 + 3 = 4, again short of 5.
    for (int k = 0; k < 4; ++k)
        s.stream_calls.push_back({{}, BLADERF_ERR_TIMEOUT});
    s.stream_calls.push_back(
        {{bladerf_double_transfer(BLOCK2, stamps(0, 1, PER_BLOCK2), {}, {})}, BLADERF_ERR_TIMEOUT});
    for (int k = 0; k < 3; ++k)
        s.stream_calls.push_back({{}, BLADERF_ERR_TIMEOUT});
    s.stream_calls.push_back({{}, 0});
    err = run_capture();
    EXPECT_EQ(err.find("wedged"), std::string::npos) << err;
    // 4 + 1 + 3 + 1: the whole script is played, down to the call that returns 0.
    EXPECT_EQ(std::count(bladerf_double_calls().begin(), bladerf_double_calls().end(), std::string("stream 0")), 9);
}

TEST_F(BladeRFSource, OtherStreamErrorEndsRun)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    bladerf_double().stream_calls.push_back({{}, BLADERF_ERR_IO});
    // A second call that would succeed, there to show that the source doesn't retry after an error
    // other than a timeout.
    bladerf_double().stream_calls.push_back({{}, 0});
    err = run_capture();
    EXPECT_NE(err.find("bladerf_stream() failed: File or device I/O failure\n"), std::string::npos);
    EXPECT_FALSE(run_ok);
    EXPECT_EQ(std::count(bladerf_double_calls().begin(), bladerf_double_calls().end(), std::string("stream 0")), 1);
}

TEST_F(BladeRFSource, ExitEndsStreamWithoutTouchingFifo)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Set before the run, so the scripted transfer must leave no buffer in the FIFO.
    Modes.exit.store(1);
    bladerf_double().stream_calls.push_back({{bladerf_double_transfer(BLOCK2, stamps(0, 2, PER_BLOCK2), {}, {})}, 0});
    run_capture();
    EXPECT_TRUE(run_ok);  // a stop asked for is no failure
    EXPECT_TRUE(source_drain(false).empty());
}

TEST_F(BladeRFSource, StreamThatEndsByItselfIsAFailure)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // Status 0 with Modes.exit unset means the stream stopped unasked. Other tests end their
    // scripts this way too and therefore don't check run_ok.
    bladerf_double().stream_calls.push_back({{bladerf_double_transfer(BLOCK2, stamps(0, 2, PER_BLOCK2), {}, {})}, 0});
    err = run_capture();
    EXPECT_FALSE(run_ok);
    EXPECT_NE(err.find("bladeRF: streaming ended unexpectedly, probably lost the device\n"), std::string::npos) << err;
    EXPECT_EQ(source_drain(false).size(), 1u);  // what came before is delivered
}

TEST_F(BladeRFSource, PartialTrailingBlockIgnored)
{
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    auto t = bladerf_double_transfer(BLOCK2, stamps(0, 2, PER_BLOCK2), {}, {});
    // Leaves 1536 bytes, one whole block and half of another; the half must not add samples,
    // though its header is complete.
    t.resize(t.size() - 512);  // half a block at the end
    bladerf_double().stream_calls.push_back({{t}, 0});
    run_capture();
    auto bufs = source_drain(false);
    ASSERT_EQ(bufs.size(), 1u);
    EXPECT_EQ(bufs[0].validLength, bufs[0].overlap + PER_BLOCK2);
}

TEST_F(BladeRFSource, SuperSpeedBlocksAndReplyDecoded)
{
    bladerf_double().speed = BLADERF_DEVICE_SPEED_SUPER;
    std::string err;
    ASSERT_TRUE(open_capture(&err));
    // SuperSpeed blocks are 2048 bytes: (2048 - 16) / 4 = 508 samples.
    const unsigned per_block = 508;
    const unsigned blocks = 8;
    // The reply lasts 120 microseconds, 288 samples at 2.4 MS/s. Starting at sample 1500.25 it
    // crosses the block boundary at 3 * 508 = 1524, so it decodes only if the header there is cut
    // out cleanly.
    source_recording rec = source_ident_recording(INPUT_SC16Q11, per_block * blocks, 1500.25, 0x4ca7b1);
    bladerf_double().stream_calls.push_back(
        {{bladerf_double_transfer(2048, stamps(0, blocks, per_block), {}, rec.iq)}, 0});
    run_capture();
    std::vector<source_message> got;
    auto bufs = source_drain(true, &got);
    // The eight blocks are continuous and must end up in one buffer of 4064 new samples.
    ASSERT_EQ(bufs.size(), 1u);
    EXPECT_EQ(bufs[0].validLength, bufs[0].overlap + blocks * per_block);
    EXPECT_GT(bufs[0].mean_level, 0.0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].addr, 0x4ca7b1u);
    EXPECT_EQ(got[0].msgtype, 17);
}

}  // namespace
