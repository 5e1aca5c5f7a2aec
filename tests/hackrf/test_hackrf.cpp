// HackRF source against the scripted libhackrf double: option checks, the ppm
// correction, Open's sequence and failures, the receive thread's deliveries
// through the FIFO, stopping, and a synthesized reply decoded end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "demod.h"
#include "pipeline.h"
#include "hackrf_double.h"
#include "icao_filter.h"
#include "modes_builder.h"
#include "source_harness.h"
#include "sdr.h"
#include "sdr_hackrf.h"

namespace {

// Overlap handed to fifo_create. Buffer lengths expected below count these samples too, so a
// buffer that brings nothing new has validLength 320, not 0.
constexpr unsigned OVERLAP = 320;

// Repeatable test bytes. 53 is odd, so the first term runs through 256 different values before it
// repeats; i >> 9 then shifts the sequence by one for each 512 bytes, so equal-looking blocks
// can't be swapped unnoticed. With seed 1, byte 0 is 7 and byte 512 is 8.
std::vector<uint8_t> pattern(size_t bytes, unsigned seed)
{
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = (uint8_t)((i * 53u + seed * 7u + (i >> 9)) & 0xff);
    return v;
}

// Turns signed sample bytes into offset unsigned ones and back, since XOR with 0x80 is its own
// inverse: 0x00 becomes 128, 0x80 (-128) becomes 0. It works on a copy, so the caller's bytes stay
// usable for comparison.
std::vector<uint8_t> flipped(std::vector<uint8_t> v)
{
    for (uint8_t &b : v)
        b ^= 0x80;
    return v;
}

// Leaves valid_length at INT_MIN, which makes the double report bytes.size(). A test that needs
// another length sets the field on the returned transfer.
hackfake_transfer transfer(std::vector<uint8_t> bytes, std::function<void()> before = {})
{
    hackfake_transfer t;
    t.bytes = std::move(bytes);
    t.before = std::move(before);
    return t;
}

// A last transfer that asks the receiver to stop, so the callback returns -1.
hackfake_transfer exitTransfer()
{
    // The hook runs on the receive thread just before the callback, so the callback already finds
    // the exit flag set. Its two bytes produce no buffer: tests that end with this transfer expect
    // one delivery fewer than the callbacks made.
    return transfer(std::vector<uint8_t>(2, 0), [] { Modes.exit.store(1); });
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Gives each test a closed source with default settings, an unused script and an empty four-buffer
// FIFO, and checks afterwards that library and device were released as often as they were
// acquired.
class Hackrf : public ::testing::Test {
protected:
    // Result of the latest run(); it is false until run() has been called, so check it only after
    // that.
    bool run_ok = false;
    void SetUp() override
    {
        modesInitDefaults();
        hackfake_reset();
        hackRFClose();
        hackRFInitConfig();
        // Four buffers with room for 131072 new samples, which is one 262144-byte transfer at two
        // bytes a sample. The full-FIFO test relies on the count of four.
        ASSERT_TRUE(fifo_create(4, 131072, OVERLAP));
    }
    void TearDown() override
    {
        // Close has to come before the counters are compared: a test may end with the device still
        // open, and the handle and the library are given back here.
        hackRFClose();
        EXPECT_EQ(hackfake_log.open_handles, 0);
        EXPECT_EQ(hackfake_log.bad_closes, 0);
        EXPECT_EQ(hackfake_log.inits, hackfake_log.exits);
        // Resetting the double stops its receive thread, so no callback can still be filling
        // buffers when the FIFO is destroyed below.
        hackfake_reset();
        source_drain();
        fifo_destroy();
    }

    // Runs hackRFOpen with stderr captured, so its printout can be compared as a whole. Without
    // err the text is dropped.
    bool open(std::string *err = nullptr)
    {
        testing::internal::CaptureStderr();
        bool ok = hackRFOpen();
        std::string text = testing::internal::GetCapturedStderr();
        if (err)
            *err = text;
        return ok;
    }

    // Runs the source; its result goes to run_ok.
    std::string run()
    {
        // Blocks until hackRFRun returns, so the script must bring the stream to an end first: by
        // an exitTransfer, a refused transfer, stop_after_transfers or a failing start. Otherwise
        // the double goes on streaming without delivering.
        testing::internal::CaptureStderr();
        run_ok = hackRFRun();
        return testing::internal::GetCapturedStderr();
    }

    // Offers one option to the source, with args[0] as the option itself at index 0; no program
    // name comes before it.
    bool option(std::vector<const char *> args, std::string *err = nullptr)
    {
        std::vector<char *> argv;
        for (const char *a : args)
            argv.push_back(const_cast<char *>(a));
        int j = 0;
        testing::internal::CaptureStderr();
        bool ok = hackRFHandleOption((int)argv.size(), argv.data(), &j);
        std::string text = testing::internal::GetCapturedStderr();
        if (err)
            *err = text;
        // The handler may move the index only over a value it has accepted. {"--lna-gain", "40"}
        // ends at 1; a flag such as --enable-amp, a missing value and a refused value leave it at
        // 0.
        EXPECT_EQ(j, ok && args.size() > 1 ? 1 : 0);
        return ok;
    }
};

// ---------------------------------------------------------------------------
// Options and help

struct option_case {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // characters googletest accepts in names.
    const char *name;
    std::vector<const char *> args;
    bool accepted;
    // The whole expected stderr text; "" demands silence, also for a refusal.
    const char *message;
};

class HackrfOption : public Hackrf, public ::testing::WithParamInterface<option_case> {};

TEST_P(HackrfOption, IsTakenOrRefused)
{
    const option_case &c = GetParam();
    std::string err;
    EXPECT_EQ(option(c.args, &err), c.accepted);
    EXPECT_EQ(err, c.message);
}

// 12 is in range but off the 8 dB grid, while 48 and -8 are on the grid but out of range, so each
// meets a single check. 63 breaks both VGA rules and expects the multiple-of-2 message: the grid
// must be checked before the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, HackrfOption,
    ::testing::Values(
        option_case{"Lna12NotOnTheGrid", {"--lna-gain", "12"}, false, "Error: --lna-gain must be multiple of 8\n"},
        option_case{"Lna48OutOfRange", {"--lna-gain", "48"}, false, "Error: --lna-gain range is 0 - 40\n"},
        option_case{"LnaMinus8OutOfRange", {"--lna-gain", "-8"}, false, "Error: --lna-gain range is 0 - 40\n"},
        option_case{"Lna40", {"--lna-gain", "40"}, true, ""}, option_case{"Lna0", {"--lna-gain", "0"}, true, ""},
        option_case{"LnaWithoutValue", {"--lna-gain"}, false, ""},
        option_case{"LnaNotANumber",
                    {"--lna-gain", "high"},
                    false,
                    "HackRF: invalid value 'high' for --lna-gain: must be 0 to 40 in steps of 8\n"},
        option_case{"Vga63NotOnTheGrid", {"--vga-gain", "63"}, false, "Error: --vga-gain must be multiple of 2\n"},
        option_case{"Vga64OutOfRange", {"--vga-gain", "64"}, false, "Error: --vga-gain range is 0 - 62\n"},
        option_case{"VgaMinus2OutOfRange", {"--vga-gain", "-2"}, false, "Error: --vga-gain range is 0 - 62\n"},
        option_case{"Vga62", {"--vga-gain", "62"}, true, ""}, option_case{"VgaWithoutValue", {"--vga-gain"}, false, ""},
        option_case{"Ppm", {"--ppm", "-25"}, true, ""}, option_case{"PpmWithoutValue", {"--ppm"}, false, ""},
        option_case{"PpmTrailingText",
                    {"--ppm", "3ppm"},
                    false,
                    "HackRF: invalid value '3ppm' for --ppm: must be a whole number from -1000000 to 1000000\n"},
        option_case{"SampleRate", {"--samplerate", "2000000"}, true, ""},
        option_case{"SampleRateWithoutValue", {"--samplerate"}, false, ""},
        option_case{"Amp", {"--enable-amp"}, true, ""},
        option_case{"AntennaPower", {"--enable-antenna-power"}, true, ""},
        option_case{"Unknown", {"--enable-agc"}, false, ""}),
    [](const ::testing::TestParamInfo<option_case> &info) { return info.param.name; });

// Compares the complete text on stdout, so a changed default or range in the help has to be
// changed here as well.
TEST_F(Hackrf, HelpText)
{
    testing::internal::CaptureStdout();
    hackRFShowHelp();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "      HackRF-specific options (use with --device-type hackrf)\n"
              "\n"
              "--enable-amp             enable amplifier (disabled unless specified)\n"
              "--enable-antenna-power   enable DC power to the antenna connector (disabled unless "
              "specified)\n"
              "--lna-gain               set LNA gain (default: 32dB. Range 0-40 in 8dB steps)\n"
              "--vga-gain               set VGA gain (default: 50dB. Range 0-62 in 2dB steps)\n"
              "--samplerate             set sample rate (default: 2400000Hz)\n"
              "--ppm                    ppm correction (default: 0)\n"
              "\n");
}

// Each option gets a good value first, then one off the grid and one out of range. What the source
// kept can be seen only in what Open sends to the device, hence the check on the double's log.
TEST_F(Hackrf, RefusedValuesKeepTheSettingsInEffect)
{
    ASSERT_TRUE(option({"--lna-gain", "16"}));
    EXPECT_FALSE(option({"--lna-gain", "12"}));
    EXPECT_FALSE(option({"--lna-gain", "48"}));
    ASSERT_TRUE(option({"--vga-gain", "20"}));
    EXPECT_FALSE(option({"--vga-gain", "63"}));
    EXPECT_FALSE(option({"--vga-gain", "64"}));
    ASSERT_TRUE(open());
    EXPECT_EQ(hackfake_log.lna, 16);
    EXPECT_EQ(hackfake_log.vga, 20);
}

// ---------------------------------------------------------------------------
// Open

TEST_F(Hackrf, OpenWithDefaultsCallsInOrderAndPrints)
{
    std::string err;
    ASSERT_TRUE(open(&err));
    EXPECT_EQ(err, "freq : 1090000000\nlna_gain : 32\nvga_gain : 50\nsamplerate : 2400000\n"
                   "ppm : 0\n");
    // The comparison covers order and arguments, so a library call that is added, dropped or moved
    // in Open fails here. Settings left at their defaults, such as the disabled amplifier, are
    // still sent explicitly.
    std::vector<std::string> expected = {"hackrf_init()",
                                         "hackrf_open()",
                                         "hackrf_set_freq(1090000000)",
                                         "hackrf_set_sample_rate(2400000)",
                                         "hackrf_set_amp_enable(0)",
                                         "hackrf_set_lna_gain(32)",
                                         "hackrf_set_vga_gain(50)",
                                         "hackrf_set_antenna_enable(0)"};
    EXPECT_EQ(hackfake_calls(), expected);
}

TEST_F(Hackrf, OptionsReachTheDevice)
{
    ASSERT_TRUE(option({"--enable-amp"}));
    ASSERT_TRUE(option({"--enable-antenna-power"}));
    ASSERT_TRUE(option({"--lna-gain", "40"}));
    ASSERT_TRUE(option({"--vga-gain", "62"}));
    ASSERT_TRUE(option({"--samplerate", "2000000"}));
    ASSERT_TRUE(open());
    // The double starts amp, antenna and both gains at -1, so these values also prove that the
    // calls were made.
    EXPECT_EQ(hackfake_log.amp, 1);
    EXPECT_EQ(hackfake_log.antenna, 1);
    EXPECT_EQ(hackfake_log.lna, 40);
    EXPECT_EQ(hackfake_log.vga, 62);
    EXPECT_EQ(hackfake_log.sample_rate, 2000000.0);
    // Choosing another sample rate must leave the tuned frequency alone.
    EXPECT_EQ(hackfake_log.freq, 1090000000u);
}

struct ppm_case {
    const char *ppm;
    uint64_t freq;
    double rate;
};

class HackrfPpm : public Hackrf, public ::testing::WithParamInterface<ppm_case> {};

// Checks the corrected values twice: as the device received them and as Open printed them.
TEST_P(HackrfPpm, CorrectsRateAndFrequency)
{
    const ppm_case &c = GetParam();
    ASSERT_TRUE(option({"--ppm", c.ppm}));
    std::string err;
    ASSERT_TRUE(open(&err));
    EXPECT_EQ(hackfake_log.freq, c.freq);
    EXPECT_EQ(hackfake_log.sample_rate, c.rate);
    EXPECT_TRUE(contains(err, "freq : " + std::to_string(c.freq) + "\n")) << err;
    // The cast drops the decimals that std::to_string would add to a double: the source prints
    // 2399976, not 2399976.000000.
    EXPECT_TRUE(contains(err, "samplerate : " + std::to_string((long)c.rate) + "\n")) << err;
    EXPECT_TRUE(contains(err, std::string("ppm : ") + c.ppm + "\n")) << err;
}

// A positive correction lowers both values and a negative one raises them: ppm 10 takes 10,900 Hz
// off 1,090,000,000 and 24 Hz off 2,400,000, and -10 adds the same amounts.
INSTANTIATE_TEST_SUITE_P(Cases, HackrfPpm,
                         ::testing::Values(ppm_case{"10", 1089989100u, 2399976.0},
                                           ppm_case{"-10", 1090010900u, 2400024.0},
                                           // 2,400,000 x 0.999999 = 2,399,997.6 rounds up
                                           ppm_case{"1", 1089998910u, 2399998.0},
                                           ppm_case{"0", 1090000000u, 2400000.0}));

// The option itself accepts 1000000, the end of its range, but the factor 1 - 1000000/1000000 is
// zero. Open has to notice this before it touches the library, so the call log stays empty.
TEST_F(Hackrf, PpmThatLeavesNoFrequencyIsRefused)
{
    ASSERT_TRUE(option({"--ppm", "1000000"}));
    std::string err;
    EXPECT_FALSE(open(&err));
    EXPECT_EQ(err, "HackRF: ppm correction 1000000 leaves no usable frequency or sample rate\n");
    EXPECT_TRUE(hackfake_calls().empty());
}

// One library call that fails. The call name serves both as key into the script's results and as
// prefix of the logged entry.
struct open_failure_case {
    const char *call;
    int code;
    const char *message;
};

class HackrfOpenFailure : public Hackrf, public ::testing::WithParamInterface<open_failure_case> {};

TEST_P(HackrfOpenFailure, PrintsTheCodeAndReleasesTheDevice)
{
    const open_failure_case &c = GetParam();
    hackfake_script.results[c.call] = c.code;
    std::string err;
    EXPECT_FALSE(open(&err));
    EXPECT_EQ(err, c.message);
    EXPECT_EQ(hackfake_log.open_handles, 0);
    // inits counts successes only. If hackrf_init itself fails both counts stay 0; after a later
    // failure both must be 1.
    EXPECT_EQ(hackfake_log.inits, hackfake_log.exits);
    // Log entries carry arguments, so the failing call is found by prefix: "hackrf_set_freq"
    // matches "hackrf_set_freq(1090000000)".
    std::vector<std::string> calls = hackfake_calls();
    // Nothing after the failing call but the clean-up.
    auto failing =
        std::find_if(calls.begin(), calls.end(), [&](const std::string &s) { return s.rfind(c.call, 0) == 0; });
    // Must be an ASSERT: the loop below starts at failing + 1, which would be past the end if the
    // call had not been logged.
    ASSERT_NE(failing, calls.end());
    for (auto it = failing + 1; it != calls.end(); ++it)
        EXPECT_TRUE(*it == "hackrf_close()" || *it == "hackrf_exit()") << *it;
    // The failed Open has already released what it held, so further closes must not hand the
    // library a stale handle.
    hackRFClose();
    hackRFClose();
    EXPECT_EQ(hackfake_log.bad_closes, 0);
}

// The cases follow the order of calls in Open, one for each. The name generator cuts the seven
// characters of "hackrf_", so a test is called for instance "set_freq".
INSTANTIATE_TEST_SUITE_P(
    Cases, HackrfOpenFailure,
    ::testing::Values(
        open_failure_case{"hackrf_init", -1000, "HackRF: hackrf_init failed with code -1000\n"},
        open_failure_case{"hackrf_open", -5, "HackRF: hackrf_open failed with code -5\n"},
        open_failure_case{"hackrf_set_freq", -2, "HackRF: hackrf_set_freq failed with code -2\n"},
        open_failure_case{"hackrf_set_sample_rate", -1000, "HackRF: hackrf_set_sample_rate failed with code -1000\n"},
        open_failure_case{"hackrf_set_amp_enable", -1000, "HackRF: hackrf_set_amp_enable failed with code -1000\n"},
        open_failure_case{"hackrf_set_lna_gain", -2, "HackRF: hackrf_set_lna_gain failed with code -2\n"},
        open_failure_case{"hackrf_set_vga_gain", -2, "HackRF: hackrf_set_vga_gain failed with code -2\n"},
        open_failure_case{"hackrf_set_antenna_enable", -1000,
                          "HackRF: hackrf_set_antenna_enable failed with code -1000\n"}),
    [](const ::testing::TestParamInfo<open_failure_case> &info) { return std::string(info.param.call).substr(7); });

TEST_F(Hackrf, NoDeviceReportsNotFound)
{
    hackfake_script.device_present = false;
    std::string err;
    EXPECT_FALSE(open(&err));
    EXPECT_EQ(err, "HackRF: hackrf_open failed with code -5\n");
    // hackrf_init had succeeded before the device turned out to be missing, so it has to be
    // balanced by one hackrf_exit.
    EXPECT_EQ(hackfake_log.exits, 1);
}

// Open on an open device reports success but must leave the existing handle in place; a second
// hackrf_open would lose the first handle.
TEST_F(Hackrf, SecondOpenOfAnOpenDeviceAcquiresNothing)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(open());
    EXPECT_EQ(hackfake_log.inits, 1);
    EXPECT_EQ(hackfake_log.open_handles, 1);
}

TEST_F(Hackrf, CloseReleasesOnceAndLeavesTheLibrary)
{
    ASSERT_TRUE(open());
    hackRFClose();
    hackRFClose();
    EXPECT_EQ(hackfake_log.open_handles, 0);
    EXPECT_EQ(hackfake_log.exits, 1);
    std::vector<std::string> calls = hackfake_calls();
    // The second Close finds nothing to release and must not reach the library.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hackrf_close()"), 1);
}

// ---------------------------------------------------------------------------
// Run and the receive callback

TEST_F(Hackrf, RunWithoutDevice)
{
    // With no Open before it, Run must report the missing device and return instead of starting a
    // stream.
    EXPECT_EQ(run(), "hackRFRun: HackRF.device = NULL\n");
}

// Follows two transfers through the whole path: bytes flipped inside the library's own buffer,
// converted, stamped and queued. The four edge bytes cover zero, -1 and both ends of the signed
// range.
TEST_F(Hackrf, SignBitIsFlippedInPlaceAndDeliveredOnTheLibrarysThread)
{
    ASSERT_TRUE(open());
    std::vector<uint8_t> edge = {0x00, 0xff, 0x80, 0x7f};  // 0, -1, -128, 127
    std::vector<uint8_t> a = pattern(262144, 1);
    hackfake_script.transfers = {transfer(edge), transfer(a), exitTransfer()};
    // Taken on both sides of run() to bracket the moment of the callbacks, whose exact time the
    // test can't know.
    uint64_t before = mstime();
    std::string err = run();
    uint64_t after = mstime();
    EXPECT_EQ(err, "HackRF stopped streaming -1004\n");

    ASSERT_EQ(hackfake_log.buffers_after.size(), 3u);
    EXPECT_EQ(hackfake_log.buffers_after[0], (std::vector<uint8_t>{128, 127, 0, 255}));
    EXPECT_EQ(hackfake_log.buffers_after[1], flipped(a));
    // Shows that the callback ran on the double's receive thread and not on the one that called
    // Run.
    EXPECT_NE(hackfake_log.callback_thread, std::this_thread::get_id());
    EXPECT_EQ(hackfake_callback_results(), (std::vector<int>{0, 0, -1}));

    std::vector<source_buffer> got = source_drain();
    // Three callbacks but two buffers: the one that returns -1 delivers nothing.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].samples, convertUc8({128, 127, 0, 255}, 2));
    EXPECT_EQ(got[0].sampleTimestamp, 0u);
    EXPECT_EQ(got[1].validLength, OVERLAP + 131072u);
    EXPECT_EQ(got[1].samples, convertUc8(flipped(a), 131072));
    // The four edge bytes were two samples, and at 2.4 MHz a sample lasts 5 ticks of the 12 MHz
    // clock, so the second buffer starts at 10.
    EXPECT_EQ(got[1].sampleTimestamp, 2u * 5);
    EXPECT_EQ(got[1].flags, 0u);
    // The system stamp refers to the start of the block, not to the callback at its end. 131072
    // samples at 2.4 MHz last 54.6 ms, counted as 54.
    EXPECT_GE(got[1].sysTimestamp, before - 54);
    EXPECT_LE(got[1].sysTimestamp, after - 54);
}

// A transfer without bytes still yields a buffer, holding just the overlap. It is neither a gap
// nor an advance of the sample count, so the next buffer also starts at 0.
TEST_F(Hackrf, ZeroLengthTransferGivesAnEmptyBuffer)
{
    ASSERT_TRUE(open());
    hackfake_script.transfers = {transfer({}), transfer(pattern(2000, 1)), exitTransfer()};
    run();
    std::vector<source_buffer> got = source_drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].validLength, OVERLAP);
    EXPECT_EQ(got[0].flags, 0u);
    EXPECT_EQ(got[1].validLength, OVERLAP + 1000);
    EXPECT_EQ(got[1].sampleTimestamp, 0u);
}

// The samples are stamped at the rate the device delivers: --samplerate sets
// it; the ppm correction only makes the device's true rate the one asked for.
TEST_F(Hackrf, TimeBaseFollowsTheDeliveredRate)
{
    // Ticks are 12,000,000 divided by the rate: 6 a sample at 2 MHz and 4 at 3 MHz. With ppm 10
    // the device is set to 2,399,976 Hz, yet the spacing stays at the nominal 5.
    struct {
        std::vector<const char *> option;
        uint64_t ticks_per_1000;
    } cases[] = {
        {{"--samplerate", "2000000"}, 6000},
        {{"--samplerate", "3000000"}, 4000},
        {{"--ppm", "10"}, 5000},
    };
    for (const auto &c : cases) {
        // Repeats the fixture's preparation for each case. The reset also clears the script, so
        // the transfers are set after it.
        hackRFClose();
        hackfake_reset();
        source_drain();
        // The previous case's exitTransfer left the flag at 1, which would end this case's stream
        // too early.
        Modes.exit.store(0);
        hackRFInitConfig();
        ASSERT_TRUE(option(c.option));
        ASSERT_TRUE(open());
        hackfake_script.transfers = {transfer(pattern(2000, 1)), transfer(pattern(2000, 2)), exitTransfer()};
        std::string err = run();
        std::vector<source_buffer> got = source_drain();
        ASSERT_EQ(got.size(), 2u) << c.option[1] << err;
        EXPECT_EQ(got[1].sampleTimestamp - got[0].sampleTimestamp, c.ticks_per_1000) << c.option[1];
    }
}

// A negative length makes the callback return -1 without converting or flipping. The third
// transfer must stay undelivered, hence two callback results and one buffer.
TEST_F(Hackrf, NegativeLengthStopsStreaming)
{
    ASSERT_TRUE(open());
    hackfake_transfer bad = transfer(pattern(64, 1));
    bad.valid_length = -1;
    hackfake_script.transfers = {transfer(pattern(2000, 1)), bad, transfer(pattern(2000, 2))};
    // A stream that ends without an exit request is a failure of the device.
    EXPECT_EQ(run(), "HackRF stopped streaming -1004\n"
                     "HackRF: streaming ended unexpectedly, probably lost the device\n");
    EXPECT_FALSE(run_ok);
    EXPECT_EQ(hackfake_callback_results(), (std::vector<int>{0, -1}));
    EXPECT_EQ(hackfake_log.buffers_after[1], pattern(64, 1));  // untouched
    EXPECT_EQ(source_drain().size(), 1u);
}

// Here the device ends the stream and not the callback, so the code is -1003 instead of -1004, but
// Run has to fail in the same way.
TEST_F(Hackrf, DeviceThatStopsEndsRun)
{
    ASSERT_TRUE(open());
    hackfake_script.transfers = {transfer(pattern(2000, 1))};
    hackfake_script.stop_after_transfers = true;
    EXPECT_EQ(run(), "HackRF stopped streaming -1003\n"
                     "HackRF: streaming ended unexpectedly, probably lost the device\n");
    EXPECT_FALSE(run_ok);
    EXPECT_EQ(source_drain().size(), 1u);
}

// Nothing consumes while Run is active, so transfers 0 to 3 fill the FIFO and transfer 4 finds no
// room. The callback must drop it without waiting and account for it in the next buffer that gets
// through.
TEST_F(Hackrf, FullFifoDropsBlocksAndFlagsTheNextBuffer)
{
    ASSERT_TRUE(open());
    std::vector<hackfake_transfer> script;
    for (unsigned k = 0; k < 5; ++k)
        script.push_back(transfer(pattern(2000, k)));  // four fill the FIFO, one is lost
    script.push_back(transfer(pattern(2000, 5), [] {
        // Frees one buffer on the receive thread just before transfer 5, so the moment at which
        // room appears doesn't depend on timing. The timeout of 0 means no waiting.
        struct mag_buf *buf = fifo_dequeue(0);
        ASSERT_NE(buf, nullptr);
        fifo_release(buf);
    }));
    script.push_back(exitTransfer());
    hackfake_script.transfers = script;
    run();
    std::vector<source_buffer> got = source_drain();
    // Three of the first four, since the hook took one, plus transfer 5.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].flags, 0u);
    EXPECT_EQ(got[3].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(got[3].dropped, 1000u);
    // Lost samples still count as time: five transfers of 1000 samples precede this one, so its
    // stamp is 25,000 and not 20,000.
    EXPECT_EQ(got[3].sampleTimestamp, 5000ull * 5);
    EXPECT_EQ(got[3].samples, convertUc8(flipped(pattern(2000, 5)), 1000));
}

TEST_F(Hackrf, OversizedTransferFillsTheBufferExactly)
{
    // Replaces the fixture's FIFO with one of 1000 new samples a buffer, far less than a full
    // transfer; TearDown destroys this one instead.
    fifo_destroy();
    ASSERT_TRUE(fifo_create(4, 1000, OVERLAP));
    ASSERT_TRUE(open());
    hackfake_script.transfers = {transfer(pattern(262144, 3)), transfer(pattern(100, 4)), exitTransfer()};
    run();
    std::vector<source_buffer> got = source_drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].validLength, got[0].totalLength);
    EXPECT_EQ(got[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    // The first transfer held 131072 samples and 1000 fitted. The other 130,072 are reported on
    // the next buffer, whose stamp counts the whole transfer.
    EXPECT_EQ(got[1].dropped, 131072u - 1000u);
    EXPECT_EQ(got[1].sampleTimestamp, 131072ull * 5);
}

// Runs hackRFRun on a thread, sets Modes.exit once streaming is under way,
// and returns how long Run took to return after that.
std::chrono::milliseconds exitLatency()
{
    std::atomic<bool> done{false};
    testing::internal::CaptureStderr();
    std::thread reader([&] {
        hackRFRun();
        done = true;
    });
    // Bounds the wait, so a Run that doesn't start streaming makes the test fail instead of hang.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto started = [] {
        std::vector<std::string> calls = hackfake_calls();
        return std::find(calls.begin(), calls.end(), "hackrf_start_rx()") != calls.end();
    };
    while (!started() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // An ASSERT can't be used in a function that returns a value, and the thread has to be joined
    // in any case.
    EXPECT_FALSE(done);
    auto set_at = std::chrono::steady_clock::now();
    Modes.exit.store(1);
    reader.join();
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - set_at);
    // Ends the capture only after the join, when Run can print nothing more. The text is dropped.
    testing::internal::GetCapturedStderr();
    return latency;
}

TEST_F(Hackrf, ExitEndsRunAtTheNextCallback)
{
    ASSERT_TRUE(open());
    // 400 transfers 5 ms apart keep the stream going for 2 s, so a Run that ignored the exit
    // request would show in the latency and in the callback count.
    for (unsigned k = 0; k < 400; ++k)
        hackfake_script.transfers.push_back(transfer(pattern(2000, k)));
    hackfake_script.interval_ms = 5;
    std::chrono::milliseconds latency = exitLatency();
    // Well below the 2 s that all 400 transfers take, with room for a loaded
    // machine.
    EXPECT_LT(latency.count(), 1500);
    std::vector<int> results = hackfake_callback_results();
    ASSERT_FALSE(results.empty());
    // Mostly the next callback returns -1; on a loaded machine Run's own
    // poll may see the request first and stop the receiver itself.
    EXPECT_TRUE(results.back() == -1 || hackfake_log.stop_rx_calls == 1)
        << "last callback " << results.back() << ", stop_rx calls " << hackfake_log.stop_rx_calls;
    EXPECT_LT(results.size(), 400u);
}

// With an empty script the double streams but makes no callback, so no callback result can end the
// stream. Run has to see the flag by itself and call hackrf_stop_rx once.
TEST_F(Hackrf, ExitEndsRunEvenWhenNoTransferArrives)
{
    ASSERT_TRUE(open());
    std::chrono::milliseconds latency = exitLatency();
    EXPECT_LT(latency.count(), 1500);
    EXPECT_EQ(hackfake_log.stop_rx_calls, 1);
    EXPECT_TRUE(hackfake_callback_results().empty());
}

// A failing start is reported through Run's result, not by ending the
// process: the program then closes the device and exits cleanly.
TEST_F(Hackrf, FailingStartFailsRun)
{
    ASSERT_TRUE(open());
    // The device opens normally; just the start of streaming is made to fail.
    hackfake_script.results["hackrf_start_rx"] = -1000;
    EXPECT_EQ(run(), "hackrf_start_rx failed\nHackRF: hackrf_start_rx failed with code -1000\n");
    EXPECT_FALSE(run_ok);
    EXPECT_EQ(hackfake_log.open_handles, 1);  // still open: Close releases it
}

// ---------------------------------------------------------------------------
// End to end

TEST_F(Hackrf, ScriptedReplyIsDecoded)
{
    icaoFilterInit();
    ASSERT_TRUE(open());
    uint8_t msg[14];
    // The builder returns the length in bits; 112 fill the 14 bytes of msg.
    int bits = modesBuildIdent(msg, 17, 5, 0xA1B2C3, 4, 0, "TEST1234");
    ASSERT_EQ(bits, 112);
    // libhackrf delivers signed bytes: the unsigned recording with bit 7 flipped.
    std::vector<uint8_t> stream = flipped(source_replies(INPUT_UC8, 131072, {777.25}, msg, bits, -9.0));
    hackfake_script.transfers = {transfer(stream), exitTransfer()};
    run();
    std::vector<source_message> got;
    // With true the drained buffers are also decoded, and the messages found go to got.
    source_drain(true, &got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msgtype, 17);
    EXPECT_EQ(got[0].addr, 0xA1B2C3u);
    EXPECT_EQ(memcmp(got[0].msg, msg, 14), 0);
    // The reply starts at sample 777.25, which is tick 3886.25, and is stamped 768 ticks (64
    // microseconds) later, near 4654. The tolerance of 5 ticks is one sample.
    EXPECT_NEAR((double)got[0].timestampMsg, 777.25 * 5 + 768, 5);
}

}  // namespace
