// The parallel decode gives what one thread gives, also when a worker's view
// was wrong. The first buffer holds two squitters: a clean one, whose
// address the second buffer's address/parity reply needs known (the worker
// foresees it), and one with a bit error from a new address, which the
// tracker holds back (the worker foresees that too). The second buffer
// holds another repaired squitter from that address, which confirms the
// first: the tracker takes it and the filter learns the address, but the
// worker of that buffer, which did not see the first, holds it back; the
// reply from that address after it is then refused by the worker and
// accepted by one thread. The merge must catch the disagreement and
// demodulate that buffer again. A reply reaching over the next buffer
// boundary exercises the carried skip. With Mode A/C replies among them,
// the detector's runs on the workers give what one thread gives too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "decode.h"
#include "demod.h"
#include "icao_filter.h"
#include "modeac_synth.h"
#include "modes_builder.h"
#include "modes_modulator.h"
#include "output.h"
#include "pipeline.h"
#include "track.h"

namespace {

constexpr unsigned kOverlap = 320;
constexpr unsigned kBuffer = 8192;
constexpr unsigned kBuffers = 4;
constexpr uint32_t kTaught = 0x4CA123;  // known only after the first buffer
constexpr uint32_t kHeld = 0x4D2FA1;    // known from its second repaired squitter, in the second buffer
constexpr uint32_t kOther = 0x3C6DD5;

std::vector<struct modesMessage> captured;

void capture(const struct modesMessage *mm, void *)
{
    captured.push_back(*mm);
}

void resetReceiver()
{
    modesInitDefaults();
    icaoFilterInit();
    trackInit();
    adaptiveReset();
    interrogatorCodesReset();
    modeacReset();
    decoderCountsReset();
    sinkCountsReset();
    captured.clear();
    outputClearSinks();
    outputAddSink("test", capture, nullptr);
}

struct demod_entry {
    const char *name;
    void (*demodulate)(struct mag_buf *);
    unsigned (*carry)(void);
    void (*set_carry)(unsigned);
};

void PrintTo(const demod_entry &d, std::ostream *os)
{
    *os << d.name;
}

class Parallel : public ::testing::TestWithParam<demod_entry> {
protected:
    std::vector<uint16_t> stream;
    modes_test_buffer buffers[kBuffers];

    void SetUp() override
    {
        stream.assign(kBuffers * kBuffer + kOverlap, 0);
        uint8_t msg[14];
        const double amplitude = 20000;
        // Buffer 0: an identification squitter teaches kTaught.
        int bits = modesBuildIdent(msg, 17, 5, kTaught, 4, 0, "SKY0001");
        modesModulate(stream.data(), stream.size(), 5 * 1000, msg, (unsigned)bits, amplitude);
        bits = modesBuildIdent(msg, 17, 5, kHeld, 4, 0, "SKY0003");
        modesBuildFlipBit(msg, 70);
        modesModulate(stream.data(), stream.size(), 5 * 4000, msg, (unsigned)bits, amplitude);
        // Buffer 1: surveillance replies, accepted only from a known address.
        bits = modesBuildDF4(msg, 0, 0, 0, modesBuildAltitudeQ(35000), kTaught);
        modesModulate(stream.data(), stream.size(), 5 * (kBuffer + 1000), msg, (unsigned)bits, amplitude);
        bits = modesBuildIdent(msg, 17, 5, kHeld, 4, 0, "SKY0003");
        modesBuildFlipBit(msg, 75);
        modesModulate(stream.data(), stream.size(), 5 * (kBuffer + 2500), msg, (unsigned)bits, amplitude);
        bits = modesBuildDF4(msg, 0, 0, 0, modesBuildAltitudeQ(21000), kHeld);
        modesModulate(stream.data(), stream.size(), 5 * (kBuffer + 4000), msg, (unsigned)bits, amplitude);
        // Over the boundary of buffers 2 and 3, then one more in buffer 3.
        bits = modesBuildIdent(msg, 17, 5, kOther, 4, 0, "SKY0002");
        modesModulate(stream.data(), stream.size(), 5 * (3 * kBuffer - 150), msg, (unsigned)bits, amplitude);
        bits = modesBuildDF4(msg, 0, 0, 0, modesBuildAltitudeQ(12000), kOther);
        modesModulate(stream.data(), stream.size(), 5 * (3 * kBuffer + 400), msg, (unsigned)bits, amplitude);
        modesAddNoise(stream.data(), stream.size(), 300.0, 7);
        makeBuffers();
    }
    void makeBuffers()
    {
        for (unsigned i = 0; i < kBuffers; ++i)
            modesTestBufferFromStream(buffers[i], stream.data(), stream.size(), (size_t)i * kBuffer, kBuffer, kOverlap,
                                      i == 0 ? (unsigned)MAGBUF_DISCONTINUOUS : 0u, 0, 1000);
    }
    // Strong Mode A/C replies between the Mode S messages, two in the
    // first buffer and one in each of the others (one of them reaching into
    // the next buffer), each twice a code.
    void addModeacReplies()
    {
        modeac_synth ac = modeacSynthCreate((unsigned)stream.size());
        const struct {
            unsigned sample;
            unsigned code;
        } replies[] = {{2500, 0x1234},
                       {6000, 0x1234},
                       {kBuffer + 6000, 0x4521},
                       {2 * kBuffer + 3000, 0x4521},
                       {2 * kBuffer - 30, 0x2617},
                       {3 * kBuffer + 6000, 0x2617}};
        for (const auto &r : replies)
            modeacSynthReply(ac, r.sample / 2.4, r.code, 15000);
        const std::vector<uint16_t> pulses = modeacSynthRender(ac);
        for (size_t i = 0; i < stream.size(); ++i)
            stream[i] = (uint16_t)std::min(65535u, (unsigned)stream[i] + pulses[i]);
        makeBuffers();
    }
    void TearDown() override { outputClearSinks(); }
};

void noop(struct mag_buf *) {}

// Merges every submitted buffer once each has a finished worker run.
struct parallel_counts mergeAll(unsigned buffers)
{
    parallelWaitRecords();  // every buffer run by the worker before any merge
    for (unsigned merged = 0; merged < buffers;)
        if (parallelMerge(noop, 10))
            ++merged;
    const struct parallel_counts counts = parallelCounts();
    parallelStop();
    return counts;
}

bool sameMessage(const struct modesMessage &a, const struct modesMessage &b)
{
    return a.timestampMsg == b.timestampMsg && a.msgbits == b.msgbits && !memcmp(a.msg, b.msg, sizeof a.msg) &&
           a.addr == b.addr && a.score == b.score && a.signalLevel == b.signalLevel &&
           a.sysTimestampMsg == b.sysTimestampMsg;
}

// The messages one thread gives from a reset receiver.
std::vector<struct modesMessage> oneThread(const demod_entry &d, modes_test_buffer (&buffers)[kBuffers])
{
    resetReceiver();
    d.set_carry(0);
    for (modes_test_buffer &tb : buffers)
        d.demodulate(&tb.mag);
    return captured;
}

// The messages one thread gives with the Mode A/C replies among the
// traffic and the detector after each buffer's Mode S pass.
std::vector<struct modesMessage> oneThreadWithModeac(const demod_entry &d, modes_test_buffer (&buffers)[kBuffers])
{
    resetReceiver();
    d.set_carry(0);
    for (modes_test_buffer &tb : buffers) {
        d.demodulate(&tb.mag);
        demodulate2400ACFine(&tb.mag);
    }
    return captured;
}

// The buffers through one worker from a reset receiver, every one merged;
// false when the pool does not start.
bool runOnOneWorker(const demod_entry &d, modes_test_buffer (&buffers)[kBuffers], void (*modeac)(struct mag_buf *),
                    struct parallel_counts *counts)
{
    resetReceiver();
    d.set_carry(0);
    if (!parallelStart(1, kBuffers, d.demodulate, d.carry, d.set_carry, modeac))
        return false;
    for (modes_test_buffer &tb : buffers)
        parallelSubmit(&tb.mag);
    *counts = mergeAll(kBuffers);
    return true;
}

// The messages captured are those, Mode A/C codes included.
void expectMessages(const std::vector<struct modesMessage> &one)
{
    ASSERT_EQ(captured.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i)
        EXPECT_TRUE(sameMessage(captured[i], one[i]) && captured[i].modeac == one[i].modeac) << "message " << i;
}

TEST_P(Parallel, DisagreeingWorkerViewIsCaughtAndTheOutputIsOneThreads)
{
    const demod_entry &d = GetParam();
    const std::vector<struct modesMessage> one = oneThread(d, buffers);
    const struct decoder_counts one_decoder = decoderCounts();
    // The scenario holds what it should: kHeld's first squitter held back,
    // its second one taken, then its reply.
    ASSERT_EQ(one.size(), 6u);
    EXPECT_EQ(one[1].addr, kTaught);
    EXPECT_EQ(one[1].msgtype, 4);
    EXPECT_EQ(one[2].addr, kHeld);
    EXPECT_EQ(one[2].msgtype, 17);
    EXPECT_EQ(one[3].addr, kHeld);
    EXPECT_EQ(one[3].msgtype, 4);
    EXPECT_EQ(trackCounts().unconfirmed, 1u);
    EXPECT_EQ(trackCounts().confirmed, 1u);

    struct parallel_counts counts;
    ASSERT_TRUE(runOnOneWorker(d, buffers, nullptr, &counts));

    ASSERT_EQ(captured.size(), one.size());
    for (size_t i = 0; i < one.size(); ++i)
        EXPECT_TRUE(sameMessage(captured[i], one[i])) << "message " << i;
    EXPECT_EQ(decoderCounts().decoded, one_decoder.decoded);
    EXPECT_EQ(counts.buffers, kBuffers);
    // Buffer 1 disagreed (its worker took kHeld for unknown); buffer 3's run
    // may have started before buffer 2's carried skip was known.
    EXPECT_GE(counts.rerun_answer, 1u);
    EXPECT_GE(counts.replayed, 2u);
    EXPECT_EQ(counts.in_order, 0u);
}

// The Mode A/C detector on the worker, from the recent gap power its
// finished runs foresee: the replies reported as one thread reports them.
// The buffer demodulated again at the merge (it has other gaps there)
// leaves the worker's detections after it on another value: detected
// again, the first buffer's taken from the worker.
TEST_P(Parallel, ModeacDetectedOnTheWorkersIsOneThreads)
{
    const demod_entry &d = GetParam();
    addModeacReplies();
    const std::vector<struct modesMessage> one = oneThreadWithModeac(d, buffers);
    const struct modeac_counts one_ac = modeacCounts();
    unsigned replies = 0;
    for (const struct modesMessage &mm : one)
        replies += mm.msgtype == MSGTYPE_MODEAC;
    ASSERT_GE(replies, 4u);
    ASSERT_GT(one.size(), replies);

    struct parallel_counts counts;
    ASSERT_TRUE(runOnOneWorker(d, buffers, demodulate2400ACFine, &counts));

    expectMessages(one);
    EXPECT_EQ(modeacCounts().candidates, one_ac.candidates);
    EXPECT_EQ(Modes.stats_current.demod_modeac, replies);
    EXPECT_EQ(counts.modeac_replayed + counts.modeac_here, kBuffers);
    EXPECT_GE(counts.modeac_replayed, 1u);
    EXPECT_GE(counts.rerun_answer, 1u);
}

// A worker held up in a run (as the system may hold one off the
// processor): the merging thread takes the run over once it is late, first
// a Mode S run, then a Mode A/C detection; the output is one thread's. The
// held-up run waits until the merge has got past its buffer (at most a few
// seconds: then nothing was taken over and the test fails).
std::thread::id merging_thread;
std::atomic<const struct mag_buf *> held_up{nullptr};
std::atomic<bool> holding{false};
std::atomic<bool> merged_past{false};
void (*held_demodulate)(struct mag_buf *) = nullptr;

void holdUp(struct mag_buf *mag)
{
    const struct mag_buf *want = mag;
    if (std::this_thread::get_id() == merging_thread || !held_up.compare_exchange_strong(want, nullptr))
        return;
    holding = true;
    for (int i = 0; i < 5000 && !merged_past.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The buffer whose run a worker has started, when watched.
std::atomic<const struct mag_buf *> watched{nullptr};
std::atomic<bool> watched_on_worker{false};

void heldDemodulate(struct mag_buf *mag)
{
    if (held_demodulate == nullptr)
        return;
    if (mag == watched.load() && std::this_thread::get_id() != merging_thread)
        watched_on_worker = true;
    holdUp(mag);
    held_demodulate(mag);
}

void heldModeac(struct mag_buf *mag)
{
    holdUp(mag);
    demodulate2400ACFine(mag);
}

// The next run of mag on a worker is held up.
void holdUpRunOf(const struct mag_buf *mag)
{
    merging_thread = std::this_thread::get_id();
    holding = false;
    merged_past = false;
    held_up = mag;
}

// Once the worker is held up (the runs before are done), every buffer
// merged; the held-up run is let go once the merge is past its buffer, and
// `before_held` runs before that buffer's merge.
void mergePastHeldUp(modes_test_buffer (&buffers)[kBuffers], unsigned held, void (*before_held)(struct mag_buf *))
{
    for (int i = 0; i < 5000 && !holding.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(holding.load());
    for (unsigned merged = 0; merged < kBuffers;) {
        struct mag_buf *buf = parallelMerge(merged == held ? before_held : noop, 10);
        if (buf == &buffers[held].mag)
            merged_past = true;
        merged += buf != nullptr;
    }
}

TEST_P(Parallel, LateRunIsTakenOverAndTheOutputIsOneThreads)
{
    const demod_entry &d = GetParam();
    addModeacReplies();
    const std::vector<struct modesMessage> one = oneThreadWithModeac(d, buffers);

    const struct {
        bool modeac;      // the detection held up, else the Mode S run
        unsigned buffer;  // the buffer whose run is held up
    } cases[] = {{false, 2}, {true, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.modeac ? "Mode A/C detection held up" : "Mode S run held up");
        resetReceiver();
        d.set_carry(0);
        holdUpRunOf(&buffers[c.buffer].mag);
        void (*demodulate)(struct mag_buf *) = c.modeac ? d.demodulate : heldDemodulate;
        held_demodulate = c.modeac ? nullptr : d.demodulate;
        ASSERT_TRUE(
            parallelStart(1, kBuffers, demodulate, d.carry, d.set_carry, c.modeac ? heldModeac : demodulate2400ACFine));
        for (modes_test_buffer &tb : buffers)
            parallelSubmit(&tb.mag);
        ASSERT_NO_FATAL_FAILURE(mergePastHeldUp(buffers, c.buffer, noop));
        const struct parallel_counts counts = parallelCounts();
        parallelStop();

        expectMessages(one);
        EXPECT_GE(counts.taken_over, 1u);
        EXPECT_EQ(counts.buffers, kBuffers);
    }
}

// The second buffer of a pair is left to the worker of the first; when
// that worker is held up and the merge takes its run over, another worker
// takes the second (else the merge would demodulate it too, in order). The
// merge waits for that run to start (at most a few seconds) before it goes
// on past the first.
void awaitWatchedRun(struct mag_buf *)
{
    for (int i = 0; i < 5000 && !watched_on_worker.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Two workers from a reset receiver, the run of buffer `held` to be held
// up and whether a worker starts buffer `watch` watched.
bool startTwoWatched(const demod_entry &d, unsigned held, unsigned watch, modes_test_buffer (&buffers)[kBuffers])
{
    resetReceiver();
    d.set_carry(0);
    holdUpRunOf(&buffers[held].mag);
    watched_on_worker = false;
    watched = &buffers[watch].mag;
    held_demodulate = d.demodulate;
    return parallelStart(2, kBuffers, heldDemodulate, d.carry, d.set_carry, nullptr);
}

TEST_P(Parallel, BufferLeftToAHeldUpWorkerGoesToAnother)
{
    const demod_entry &d = GetParam();
    const std::vector<struct modesMessage> one = oneThread(d, buffers);
    ASSERT_TRUE(startTwoWatched(d, 0, 1, buffers));
    for (modes_test_buffer &tb : buffers)
        parallelSubmit(&tb.mag);
    ASSERT_NO_FATAL_FAILURE(mergePastHeldUp(buffers, 0, awaitWatchedRun));
    const struct parallel_counts counts = parallelCounts();
    parallelStop();
    watched = nullptr;

    expectMessages(one);
    EXPECT_GE(counts.taken_over, 1u);
    EXPECT_TRUE(watched_on_worker.load());
}

// A buffer that starts inside a reply of the buffer before it waits for
// that buffer's run instead of starting from a guessed skip: with buffer 1's
// run held up, buffer 2 (the first of a pair, free to any worker) is not
// started meanwhile, and no run is repeated for the skip.
TEST_P(Parallel, BufferStartingInAReplyWaitsForItsPredecessor)
{
    const demod_entry &d = GetParam();
    uint8_t msg[14];
    const int bits = modesBuildIdent(msg, 17, 5, kOther, 4, 0, "SKY0004");
    modesModulate(stream.data(), stream.size(), 5 * (2 * kBuffer - 150), msg, (unsigned)bits, 20000);
    makeBuffers();
    const std::vector<struct modesMessage> one = oneThread(d, buffers);
    resetReceiver();
    d.set_carry(0);
    d.demodulate(&buffers[0].mag);
    d.demodulate(&buffers[1].mag);
    ASSERT_GT(d.carry(), 0u);  // buffer 2 starts inside that reply

    ASSERT_TRUE(startTwoWatched(d, 1, 2, buffers));
    // Buffer 0 merged first: the noise between its replies is measured.
    parallelSubmit(&buffers[0].mag);
    while (!parallelMerge(noop, 10)) {
    }
    for (unsigned i = 1; i < kBuffers; ++i)
        parallelSubmit(&buffers[i].mag);
    for (int i = 0; i < 5000 && !holding.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(holding.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(watched_on_worker.load());
    merged_past = true;
    for (unsigned merged = 1; merged < kBuffers;)
        merged += parallelMerge(noop, 10) != nullptr;
    const struct parallel_counts counts = parallelCounts();
    parallelStop();
    watched = nullptr;

    expectMessages(one);
    EXPECT_EQ(counts.restarted, 0u);
    EXPECT_EQ(counts.rerun_skip, 0u);
}

// Workers with nothing to do take the input into the window themselves,
// without the merging thread: every buffer reaches them, and the merge
// gives one thread's output.
modes_test_buffer *input_buffers = nullptr;
std::atomic<unsigned> input_taken{0};

struct mag_buf *takeInput(void)
{
    const unsigned i = input_taken.load();
    if (i == kBuffers)
        return nullptr;
    input_taken = i + 1;
    return &input_buffers[i].mag;
}

TEST_P(Parallel, IdleWorkersTakeTheInput)
{
    const demod_entry &d = GetParam();
    const std::vector<struct modesMessage> one = oneThread(d, buffers);
    resetReceiver();
    d.set_carry(0);
    input_buffers = buffers;
    input_taken = 0;
    ASSERT_TRUE(parallelStart(2, kBuffers, d.demodulate, d.carry, d.set_carry, nullptr));
    parallelTakeFrom(takeInput);
    for (int i = 0; i < 5000 && input_taken.load() < kBuffers; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (input_taken.load() != kBuffers) {
        parallelStop();
        FAIL() << "the workers took " << input_taken.load() << " of " << kBuffers << " buffers";
    }
    const struct parallel_counts counts = mergeAll(kBuffers);

    expectMessages(one);
    EXPECT_EQ(counts.buffers, kBuffers);
}

INSTANTIATE_TEST_SUITE_P(
    Demodulators, Parallel,
    ::testing::Values(demod_entry{"soft", demodulate2400Soft, demodulate2400SoftCarry, demodulate2400SoftSetCarry},
                      demod_entry{"standard", demodulate2400, demodulate2400Carry, demodulate2400SetCarry}),
    [](const ::testing::TestParamInfo<demod_entry> &info) { return info.param.name; });

// Workers that found nothing to do and are still looking (they poll for a
// moment before they sleep) stop too: started and stopped after delays that
// sweep over that moment.
TEST(ParallelPool, StopsWhileTheWorkersLookForWork)
{
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(parallelStart(4, 10, demodulate2400, demodulate2400Carry, demodulate2400SetCarry, nullptr));
        std::this_thread::sleep_for(std::chrono::microseconds(i % 60));
        parallelStop();
    }
}

}  // namespace
