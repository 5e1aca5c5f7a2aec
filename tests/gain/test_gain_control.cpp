// The automatic gain loop on a sky digitised by the librtlsdr double at the
// gain the loop chose: it steps down quickly while replies clip, then holds
// a gain where the strong aircraft is decoded again and the weak ones still
// are, without going back and forth; a source without gain control leaves
// the loop off.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "decode.h"
#include "demod.h"
#include "icao_filter.h"
#include "iq_synth.h"
#include "modes_builder.h"
#include "modes_modulator.h"
#include "output.h"
#include "pipeline.h"
#include "rtlsdr_double.h"
#include "sdr.h"
#include "sdr_rtlsdr.h"

namespace {

constexpr unsigned TRANSFER = 131072;  // samples per transfer of the RTL-SDR source
constexpr double RATE = 2400000.0;
constexpr uint32_t STRONG = 0xA0A0A0;

const std::vector<int> R820T_GAINS = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
                                      280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496};

struct sky_reply {
    double start;  // preamble start, samples into the sky
    uint32_t addr;
};

// Half a second of sky at the reference gain (49.6 dB): noise 18 dB below
// full scale, three aircraft 20 dB above the noise and one 40 dB above it
// (22 dB above full scale: it clips the ADC at any gain above 24 dB).
struct sky_recording {
    std::vector<float> iq;
    std::vector<sky_reply> replies;
};

const sky_recording &sky(void)
{
    static sky_recording rec = [] {
        sky_recording r;
        const size_t n = 1200000;
        r.iq.assign(2 * n, 0.0f);
        iqsynth_rng rng;
        iqsynth_seed(&rng, 19);
        const double noise = std::pow(10.0, -1.8);
        iqsynth_add_noise(r.iq.data(), n, noise, &rng);
        const uint32_t addrs[4] = {STRONG, 0x3C6DD1, 0x4B1803, 0x7C4A21};
        const double snr_db[4] = {40, 20, 20, 20};
        const unsigned count = 30;  // 12 strong and 6 of each weak aircraft
        for (unsigned k = 0; k < count; ++k) {
            unsigned which = k % 5 < 2 ? 0 : k % 5 - 1;
            uint8_t msg[14];
            char callsign[9];
            snprintf(callsign, sizeof callsign, "TEST%04u", k);
            int bits = modesBuildIdent(msg, 17, 5, addrs[which], 4, 0, callsign);
            double start = 1000.0 + k * (n - 2000.0) / count + 0.37 * k;
            double amplitude = std::sqrt(noise * std::pow(10.0, snr_db[which] / 10.0));
            iqsynth_add_modes(r.iq.data(), 0, n, RATE, start, msg, bits, amplitude, 2 * M_PI * iqsynth_uniform(&rng));
            r.replies.push_back({start, addrs[which]});
        }
        return r;
    }();
    return rec;
}

struct gain_run {
    std::vector<int> gains;                    // tenths of a dB, per transfer
    std::vector<std::map<uint32_t, int>> got;  // decoded messages by address, per transfer
    gain_control_stats stats;
    std::string log;
};

std::atomic<unsigned> current_transfer{0};
gain_run *collecting = nullptr;

void count_message(const struct modesMessage *mm, void *)
{
    if (collecting && current_transfer.load() < collecting->got.size())
        collecting->got[current_transfer.load()][mm->addr]++;
}

const struct gain_ops rtlsdr_gain = {rtlsdrGetGain, rtlsdrGetMaxGain, rtlsdrGetGainDb, rtlsdrSetGain, "rtlsdr", true};
const struct gain_ops null_gain = {sdrGetGain, sdrGetMaxGain, sdrGetGainDb, sdrSetGain, "none", false};

// A configuration with the default levels and shares, its times scaled down
// so that a few seconds of signal show the whole settling.
gain_control_config fast_config(void)
{
    gain_control_config c = gainControlDefaults();
    c.settle_s = 0.06;
    c.burst_window_s = 0.1;
    c.range_interval_s = 0.5;
    c.burst_hold_s = 1.0;
    return c;
}

class GainControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        rtlfake_reset();
        rtlsdrClose();
        rtlsdrInitConfig();
        icaoFilterInit();
        adaptiveReset();
        ASSERT_TRUE(fifo_create(4, TRANSFER, 320));
        rtlfake_script.devices = {rtlfake_device{}};
        rtlfake_script.tuner_gains = R820T_GAINS;
    }
    void TearDown() override
    {
        gainControlStop();
        rtlsdrClose();
        fifo_destroy();
        outputClearSinks();
        collecting = nullptr;
    }

    // Streams `transfers` transfers of the sky through the source, the
    // demodulator and (when config is given) the gain loop, one transfer
    // in the FIFO at most, so nothing is dropped.
    gain_run stream(unsigned transfers, const gain_control_config *config)
    {
        gain_run run;
        run.got.resize(transfers);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(rtlsdrOpen());
        if (config) {
            EXPECT_TRUE(gainControlStart(&rtlsdr_gain, config));
        }
        collecting = &run;
        outputClearSinks();
        outputAddSink("count", count_message, nullptr);
        std::atomic<unsigned> demodulated{0};
        rtlfake_script.sky.iq = sky().iq;
        rtlfake_script.sky.transfers = transfers;
        // Lockstep, so that each run is the same: a transfer is digitised once
        // the previous one is demodulated and the change it asked for is made.
        rtlfake_script.sky.before = [&](unsigned t) {
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            auto busy = [&] {
                gain_control_stats g = gainControlStats();
                return demodulated.load() < t || g.requested != g.changes + g.failed;
            };
            while (busy() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
        std::thread demod([&] {
            for (;;) {
                struct mag_buf *buf = fifo_dequeue(100);
                if (!buf) {
                    if (fifo_halted())
                        break;
                    continue;
                }
                current_transfer.store(demodulated.load());
                demodulate2400(buf);
                gainControlBuffer(buf);
                fifo_release(buf);
                demodulated++;
            }
        });
        std::thread reader([] { rtlsdrRun(); });
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (rtlfake_log.transfers_delivered < (int)transfers && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Modes.exit.store(1);
        rtlsdrStop();
        reader.join();
        fifo_halt();
        demod.join();
        gainControlStop();
        run.stats = gainControlStats();
        run.log = testing::internal::GetCapturedStderr();
        run.gains = rtlfake_log.sky_gains;
        EXPECT_EQ(demodulated.load(), transfers) << "every transfer reached the demodulator";
        return run;
    }
};

// Replies of addr whose preamble starts within transfers [from, to).
int sent(uint32_t addr, unsigned from, unsigned to)
{
    const sky_recording &s = sky();
    const double length = (double)s.iq.size() / 2;
    int count = 0;
    for (double at = (double)from * TRANSFER; at < (double)to * TRANSFER;) {
        double loop_start = std::floor(at / length) * length;
        for (const sky_reply &r : s.replies) {
            double t = loop_start + r.start;
            // Whole replies only: one that starts near the end of the span is not counted.
            if (r.addr == addr && t >= at && t + 300 < (double)to * TRANSFER)
                ++count;
        }
        at = loop_start + length;
    }
    return count;
}

int received(const gain_run &run, uint32_t addr, unsigned from, unsigned to)
{
    int count = 0;
    for (unsigned t = from; t < to && t < run.got.size(); ++t) {
        auto it = run.got[t].find(addr);
        count += it == run.got[t].end() ? 0 : it->second;
    }
    return count;
}

int weak_received(const gain_run &run, unsigned from, unsigned to)
{
    return received(run, 0x3C6DD1, from, to) + received(run, 0x4B1803, from, to) + received(run, 0x7C4A21, from, to);
}

int weak_sent(unsigned from, unsigned to)
{
    return sent(0x3C6DD1, from, to) + sent(0x4B1803, from, to) + sent(0x7C4A21, from, to);
}

TEST_F(GainControl, AtTheHighestGainTheStrongAircraftClipsAndIsLost)
{
    Modes.gain = 999999;  // highest fixed gain, no loop
    gain_run run = stream(10, nullptr);
    for (int g : run.gains)
        EXPECT_EQ(g, 496);
    int strong_sent = sent(STRONG, 0, 10);
    ASSERT_GT(strong_sent, 8);
    EXPECT_LT(received(run, STRONG, 0, 10), strong_sent / 2);
    EXPECT_GE(weak_received(run, 0, 10), weak_sent(0, 10) * 8 / 10);
}

TEST_F(GainControl, SettlesWhereStrongRepliesDecodeAndStaysThere)
{
    Modes.gain = 999999;
    gain_control_config config = fast_config();
    config.burst_hold_s = 0.6;
    config.range_interval_s = 0.4;
    const unsigned transfers = 80;  // 4.4 s of signal
    gain_run run = stream(transfers, &config);
    ASSERT_EQ(run.gains.size(), transfers);

    // Burst control went down at once, in steps of 3 dB or more.
    EXPECT_GE(run.stats.burst_down, 3u) << run.log;
    EXPECT_EQ(run.gains[0], 496);
    unsigned first_change = 0;
    while (first_change < transfers && run.gains[first_change] == 496)
        ++first_change;
    EXPECT_LE(first_change, 6u) << "the first step down within a quarter second";

    // Settled: the gain of the last 40 % of the run is one gain, and the
    // gain went down and (at most) once back up: no oscillation.
    unsigned settled_from = transfers * 6 / 10;
    for (unsigned t = settled_from; t < transfers; ++t)
        EXPECT_EQ(run.gains[t], run.gains.back()) << "transfer " << t << "\n" << run.log;
    int reversals = 0, direction = 0;
    for (unsigned t = 1; t < transfers; ++t) {
        int d = (run.gains[t] > run.gains[t - 1]) - (run.gains[t] < run.gains[t - 1]);
        if (d && direction && d != direction)
            ++reversals;
        if (d)
            direction = d;
    }
    EXPECT_LE(reversals, 1) << run.log;

    // The strong aircraft (40 dB above the noise, 22 dB above full scale at
    // 49.6 dB) stays below -3 dBFS only at 24.6 dB or less.
    EXPECT_LE(run.gains.back(), 246);
    EXPECT_GE(run.gains.back(), 150) << "not lower than the clipping needs";
    EXPECT_EQ(run.stats.gain_db * 10, run.gains.back());

    // Recovered: the strong replies decode again, the weak ones still do.
    int strong_sent = sent(STRONG, settled_from, transfers);
    ASSERT_GT(strong_sent, 15);
    EXPECT_GE(received(run, STRONG, settled_from, transfers), strong_sent * 9 / 10);
    EXPECT_GE(weak_received(run, settled_from, transfers), weak_sent(settled_from, transfers) * 8 / 10);

    // Every change logged once with its gain in dB and counted.
    unsigned logged = 0;
    for (size_t at = run.log.find("skyloom: automatic gain: "); at != std::string::npos;
         at = run.log.find("skyloom: automatic gain: ", at + 1))
        ++logged;
    EXPECT_EQ(logged, run.stats.changes);
    EXPECT_EQ(run.stats.changes, run.stats.burst_down + run.stats.range_up + run.stats.range_down);
    char last[64];
    snprintf(last, sizeof last, "automatic gain: %.1f dB", run.gains.back() / 10.0);
    EXPECT_NE(run.log.find(last), std::string::npos) << run.log;
}

TEST_F(GainControl, RangeControlStepsUpSlowlyToTheTarget)
{
    // From the lowest gain, on a sky without the strong aircraft's clipping
    // concern (it stays clear of -3 dBFS up to 24.6 dB) the range (noise floor
    // to full scale) starts near 67 dB, limited by the ADC to about 50: the
    // loop climbs one step per range interval until the range is within the
    // hysteresis of 30 dB or the next step would clip the strong aircraft.
    Modes.gain = 0;
    gain_control_config config = fast_config();
    config.range_interval_s = 0.3;
    const unsigned transfers = 45;
    gain_run run = stream(transfers, &config);
    EXPECT_EQ(run.stats.burst_down, 0u) << run.log;
    EXPECT_GE(run.stats.range_up, 5u) << run.log;
    EXPECT_EQ(run.stats.range_down, 0u);
    // Never two changes within the range interval (0.3 s = 5.5 transfers).
    unsigned last_change = 0;
    for (unsigned t = 1; t < transfers; ++t) {
        if (run.gains[t] != run.gains[t - 1]) {
            EXPECT_GE(t - last_change, 5u) << "transfer " << t;
            EXPECT_GT(run.gains[t], run.gains[t - 1]);
            last_change = t;
        }
    }
    EXPECT_LE(run.gains.back(), 246) << "stopped before clipping the strong aircraft\n" << run.log;
}

TEST_F(GainControl, DefaultTimesRunOnTheSampleClock)
{
    // The loop keeps time by samples. At a tenth of the sample rate every
    // transfer stands for 0.55 s, so a short run shows the default times:
    // range steps at least 5 s apart (9.2 transfers), upwards from 0 dB.
    Modes.gain = 0;
    Modes.sample_rate = RATE / 10;
    gain_control_config config = gainControlDefaults();
    EXPECT_EQ(config.range_interval_s, 5.0);
    EXPECT_EQ(config.range_target_db, 30.0) << "the RTL-SDR source's target";
    const unsigned transfers = 40;
    gain_run run = stream(transfers, &config);
    EXPECT_GE(run.stats.range_up, 3u) << run.log;
    unsigned last_change = 0;
    for (unsigned t = 1; t < transfers; ++t) {
        if (run.gains[t] != run.gains[t - 1]) {
            EXPECT_GE(t - last_change, 10u) << "transfer " << t << "\n" << run.log;
            last_change = t;
        }
    }
}

// A source with a fine ladder (0.1 dB steps from 0 to 49.6 dB, as SoapySDR
// gives many devices), whose noise follows its gain.
int fine_step = 496;
int fineGetGain(void)
{
    return fine_step;
}
int fineGetMaxGain(void)
{
    return 496;
}
double fineGetGainDb(int step)
{
    return step / 10.0;
}
int fineSetGain(int step)
{
    fine_step = step;
    return step;
}
const struct gain_ops fine_gain = {fineGetGain, fineGetMaxGain, fineGetGainDb, fineSetGain, "fine", false};

TEST_F(GainControl, FineLadderMovesByWholeDecibels)
{
    // Noise 18 dB below full scale at 49.6 dB: range control steps down, one
    // decibel (ten ladder steps) at a time, at least 5 s apart (at a tenth of
    // the sample rate a 131072-sample buffer stands for 0.55 s).
    Modes.sample_rate = RATE / 10;
    fine_step = 496;
    gain_control_config config = gainControlDefaults();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(gainControlStart(&fine_gain, &config));
    std::vector<int> steps;
    for (unsigned b = 0; b < 40; ++b) {
        struct mag_buf *buf = fifo_acquire(0);
        ASSERT_NE(buf, nullptr);
        unsigned n = buf->totalLength - buf->overlap;
        double noise = std::pow(10.0, (-18.0 + (fine_step - 496) / 10.0) / 10.0);
        modesFillNoise(buf->data + buf->overlap, n, std::sqrt(noise / 2) * 65536.0, 100 + b);
        buf->validLength = buf->totalLength;
        steps.push_back(fine_step);
        fifo_enqueue(buf);
        buf = fifo_dequeue(0);
        ASSERT_NE(buf, nullptr);
        adaptive_update(buf->data + buf->overlap, n, nullptr);  // all gap, as the demodulator reports it
        gainControlBuffer(buf);
        fifo_release(buf);
        for (int wait = 0; wait < 10000; ++wait) {
            gain_control_stats g = gainControlStats();
            if (g.requested == g.changes + g.failed)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    gainControlStop();
    std::string log = testing::internal::GetCapturedStderr();
    gain_control_stats g = gainControlStats();
    EXPECT_GE(g.range_down, 3u) << log;
    EXPECT_EQ(g.changes, g.range_down) << log;
    unsigned last = 0;
    for (unsigned b = 1; b < steps.size(); ++b) {
        if (steps[b] == steps[b - 1])
            continue;
        EXPECT_EQ(steps[b - 1] - steps[b], 10) << "one decibel down at buffer " << b;
        EXPECT_GE(b - last, 10u) << "buffer " << b;
        last = b;
    }
}

TEST_F(GainControl, SourceWithoutGainControlLeavesItOff)
{
    gain_control_config config = gainControlDefaults();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gainControlStart(&null_gain, &config));
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("skyloom: automatic gain is off: the none source has no gain control"), std::string::npos)
        << text;
    EXPECT_FALSE(gainControlStats().active);

    // An RTL-SDR on direct sampling has no gain ladder: SetGain answers -1.
    char *argv[] = {(char *)"skyloom", (char *)"--direct", (char *)"2"};
    int j = 1;
    ASSERT_TRUE(rtlsdrHandleOption(3, argv, &j));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(rtlsdrOpen());
    EXPECT_FALSE(gainControlStart(&rtlsdr_gain, &config));
    text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("automatic gain is off: the rtlsdr source has no gain control"), std::string::npos) << text;
    // Buffers pass the loop untouched.
    struct mag_buf *buf = fifo_acquire(0);
    ASSERT_NE(buf, nullptr);
    buf->validLength = buf->totalLength;
    gainControlBuffer(buf);
    fifo_enqueue(buf);
    EXPECT_EQ(gainControlStats().changes, 0u);
}

TEST_F(GainControl, RefusedChangesTurnTheLoopOff)
{
    Modes.gain = 999999;
    rtlfake_script.results["rtlsdr_set_tuner_gain"] = -1;  // every change after Open fails
    gain_control_config config = fast_config();
    config.range_interval_s = 0.2;
    gain_run run = stream(25, &config);
    EXPECT_EQ(run.stats.changes, 0u);
    EXPECT_EQ(run.stats.failed, 3u) << run.log;
    EXPECT_NE(run.log.find("automatic gain is off: the rtlsdr source refused 3 changes in a row"), std::string::npos)
        << run.log;
}

}  // namespace
