// Sample FIFO: overlap carry, ordering, time origin, discontinuities,
// timeouts, drain and halt; and the clock helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "demod.h"
#include "icao_filter.h"
#include "pipeline.h"
#include "sdr.h"

namespace {

constexpr unsigned overlap = 300;

// Acquires a buffer, writes n new samples counting from `first`, stamps it
// like a source does and enqueues it.
void produce(unsigned n, uint16_t first, uint64_t sample_counter, unsigned flags = 0)
{
    struct mag_buf *buf = fifo_acquire(0);
    ASSERT_NE(buf, nullptr);
    for (unsigned k = 0; k < n; ++k)
        buf->data[buf->overlap + k] = (uint16_t)(first + k);
    buf->validLength = buf->overlap + n;
    buf->flags = flags;
    buf->sampleTimestamp = sample_counter * 5;
    buf->sysTimestamp = 1000;
    fifo_enqueue(buf);
}

class Fifo : public ::testing::Test {
protected:
    void SetUp() override
    {
        modesInitDefaults();
        ASSERT_TRUE(fifo_create(4, 1000, overlap));
    }
    void TearDown() override { fifo_destroy(); }
};

}  // namespace

TEST_F(Fifo, OverlapRepeatsTheEndOfThePreviousBufferAndStampsMoveBack)
{
    produce(1000, 1, 0);
    produce(1000, 1001, 1000);

    struct mag_buf *a = fifo_dequeue(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], 0);  // nothing came before the first buffer
    EXPECT_EQ(a->data[overlap], 1);
    // data[0] sits overlap samples before the first new sample (modular clock).
    EXPECT_EQ(a->sampleTimestamp + 5 * overlap, 0u);

    struct mag_buf *b = fifo_dequeue(0);
    ASSERT_NE(b, nullptr);
    for (unsigned k = 0; k < overlap; ++k)
        ASSERT_EQ(b->data[k], a->data[a->validLength - overlap + k]) << k;
    EXPECT_EQ(b->data[overlap], 1001);
    // Sample k of data is at sampleTimestamp + 5k: sample value v was taken at 5(v-1).
    EXPECT_EQ(b->sampleTimestamp + 5 * 10, 5u * (b->data[10] - 1));
    EXPECT_EQ(b->sampleTimestamp + 5 * overlap, 5000u);
    fifo_release(a);
    fifo_release(b);
}

TEST_F(Fifo, ShortBufferCarriesTheStreamTail)
{
    produce(1000, 1, 0);
    produce(10, 1001, 1000);  // fewer new samples than the overlap
    produce(5, 2001, 1010);
    struct mag_buf *a = fifo_dequeue(0), *b = fifo_dequeue(0), *c = fifo_dequeue(0);
    ASSERT_TRUE(a && b && c);
    // c's overlap = last 300 samples of the stream: 710..1000 of a, then 1001..1010.
    EXPECT_EQ(c->data[overlap - 1], 1010);
    EXPECT_EQ(c->data[overlap - 10], 1001);
    EXPECT_EQ(c->data[overlap - 11], 1000);
    EXPECT_EQ(c->data[0], 1000 - (overlap - 11));
    fifo_release(a);
    fifo_release(b);
    fifo_release(c);
}

TEST_F(Fifo, DiscontinuityClearsTheOverlap)
{
    produce(1000, 1, 0);
    produce(1000, 5001, 5000, MAGBUF_DISCONTINUOUS);
    struct mag_buf *a = fifo_dequeue(0), *b = fifo_dequeue(0);
    ASSERT_TRUE(a && b);
    for (unsigned k = 0; k < overlap; ++k)
        ASSERT_EQ(b->data[k], 0) << k;
    EXPECT_EQ(b->data[overlap], 5001);
    fifo_release(a);
    fifo_release(b);
}

TEST_F(Fifo, FullPoolTimesOutWithoutBlockingAndFreesOnRelease)
{
    for (int k = 0; k < 4; ++k)
        produce(1000, 1, 0);
    EXPECT_EQ(fifo_acquire(0), nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fifo_acquire(50), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    struct mag_buf *a = fifo_dequeue(0);
    ASSERT_NE(a, nullptr);
    fifo_release(a);
    struct mag_buf *again = fifo_acquire(0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->validLength, overlap);
    EXPECT_EQ(again->flags, 0u);
    again->validLength = overlap;
    fifo_enqueue(again);
}

TEST_F(Fifo, DrainWaitsForTheConsumerAndKeepsOrder)
{
    std::vector<uint16_t> seen;
    std::thread consumer([&] {
        for (int k = 0; k < 20; ++k) {
            struct mag_buf *buf = fifo_dequeue(1000);
            ASSERT_NE(buf, nullptr);
            seen.push_back(buf->data[buf->overlap]);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            fifo_release(buf);
        }
    });
    for (uint16_t k = 0; k < 20; ++k) {
        struct mag_buf *buf = fifo_acquire(1000);
        ASSERT_NE(buf, nullptr);
        buf->data[buf->overlap] = k;
        buf->validLength = buf->overlap + 1;
        fifo_enqueue(buf);
    }
    fifo_drain();
    EXPECT_EQ(seen.size(), 20u);  // drain returned only after the last release
    consumer.join();
    for (uint16_t k = 0; k < 20; ++k)
        EXPECT_EQ(seen[k], k);
}

TEST_F(Fifo, HaltStopsAcquireButKeepsQueuedBuffers)
{
    produce(1000, 7, 0);
    fifo_halt();
    EXPECT_TRUE(fifo_halted());
    EXPECT_EQ(fifo_acquire(100), nullptr);
    struct mag_buf *a = fifo_dequeue(0);
    ASSERT_NE(a, nullptr);  // what was read is not lost
    EXPECT_EQ(a->data[overlap], 7);
    fifo_release(a);
    EXPECT_EQ(fifo_dequeue(100), nullptr);
    fifo_drain();  // returns at once
}

// The end of the input ends the consumer once it has taken what is queued
// (not halted: the producer is still draining), and wakes one waiting for
// a buffer rather than leaving it to its timeout.
TEST_F(Fifo, EndOfInputFinishesOnceTheQueueIsTaken)
{
    produce(1000, 7, 0);
    fifo_end_of_input();
    EXPECT_FALSE(fifo_finished());
    struct mag_buf *a = fifo_dequeue(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[overlap], 7);
    EXPECT_TRUE(fifo_finished());
    EXPECT_FALSE(fifo_halted());
    fifo_release(a);

    fifo_destroy();
    ASSERT_TRUE(fifo_create(4, 1000, overlap));
    EXPECT_FALSE(fifo_finished());
    struct mag_buf *got = nullptr;
    std::chrono::steady_clock::duration waited{};
    std::thread consumer([&] {
        const auto start = std::chrono::steady_clock::now();
        got = fifo_dequeue(20000);
        waited = std::chrono::steady_clock::now() - start;
    });
    fifo_end_of_input();
    consumer.join();
    EXPECT_EQ(got, nullptr);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_TRUE(fifo_finished());
}

TEST(FifoBatch, WaitingProducerWakesForABatchOrTakesAFreeBufferWhenTheTimeIsUp)
{
    modesInitDefaults();
    const unsigned pool = 2 * FIFO_REFILL_BATCH;
    ASSERT_TRUE(fifo_create(pool, 1000, overlap));
    for (unsigned k = 0; k < pool; ++k)
        produce(10, 1, 0);
    // One buffer free, no batch: a wait that runs out still takes it.
    fifo_release(fifo_dequeue(0));
    struct mag_buf *late = fifo_acquire(20);
    ASSERT_NE(late, nullptr);
    late->validLength = overlap;
    fifo_enqueue(late);

    std::atomic<bool> got{false}, asking{false};
    std::thread producer([&] {
        asking.store(true);
        struct mag_buf *buf = fifo_acquire(10000);
        if (buf) {
            buf->validLength = overlap;
            fifo_enqueue(buf);
        }
        got.store(buf != nullptr);
    });
    // Let it find the pool empty and wait, then free all but one of a batch.
    while (!asking.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (unsigned k = 0; k + 1 < FIFO_REFILL_BATCH; ++k)
        fifo_release(fifo_dequeue(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(got.load()) << "woken before a batch was free";
    const auto start = std::chrono::steady_clock::now();
    fifo_release(fifo_dequeue(0));
    producer.join();
    EXPECT_TRUE(got.load());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "not woken by the batch";
    while (struct mag_buf *buf = fifo_dequeue(0))
        fifo_release(buf);
    fifo_destroy();
}

namespace {
uint64_t direct_squares(const uint16_t *samples, unsigned length)
{
    uint64_t sum = 0;
    for (unsigned k = 0; k < length; ++k)
        sum += (uint64_t)samples[k] * samples[k];
    return sum;
}
}  // namespace

// The producer's block sums answer for any range of a buffer that spans a
// whole block, exactly as a direct sum; never for contents they do not
// describe (an overlap cleared after a loss) or memory outside the pool.
TEST(FifoSquares, BlockSumsGiveTheDirectSumOfEveryRange)
{
    modesInitDefaults();
    const bool was = fifo_measure_squares(true);
    ASSERT_TRUE(fifo_create(3, 3000, overlap));
    uint32_t seed = 12345;
    for (unsigned b = 0; b < 2; ++b) {
        struct mag_buf *buf = fifo_acquire(0);
        ASSERT_NE(buf, nullptr);
        for (unsigned k = 0; k < 3000; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // Full-scale values too: the sums need all 64 bits' headroom.
            buf->data[overlap + k] = (uint16_t)(k % 7 == 0 ? 65535 : seed >> 16);
        }
        buf->validLength = overlap + (b == 0 ? 3000 : 2900);
        buf->flags = b == 1 ? (unsigned)MAGBUF_DISCONTINUOUS : 0u;
        fifo_enqueue(buf);
    }
    struct mag_buf *a = fifo_dequeue(0), *lost = fifo_dequeue(0);
    ASSERT_TRUE(a && lost);
    const struct {
        unsigned from, length;
        bool answered;
    } cases[] = {
        {0, overlap + 3000, true},  // the whole buffer, the overlap included
        {0, 256, true},             // two whole blocks from the start
        {1, 254, false},            // no whole block
        {127, 130, true},           // one whole block and two edges
        {128, 128, true},           // exactly one block
        {129, 127, false},          // inside one block
        {5, 0, false},              // nothing
        {700, 2500, true},          // to the end of the samples
        {3199, 101, false},         // the last partial block
    };
    for (const auto &c : cases) {
        uint64_t sum = 0;
        EXPECT_EQ(fifo_sum_squares(a->data + c.from, c.length, &sum), c.answered) << c.from << "+" << c.length;
        if (c.answered) {
            EXPECT_EQ(sum, direct_squares(a->data + c.from, c.length)) << c.from << "+" << c.length;
        }
        EXPECT_EQ(adaptiveSquares(a->data + c.from, c.length), direct_squares(a->data + c.from, c.length))
            << c.from << "+" << c.length;
    }
    // Every block boundary as an edge, from both sides.
    unsigned answered = 0;
    for (unsigned from = 0; from < a->validLength; from += 61) {
        for (unsigned to = from; to <= a->validLength; to += 67) {
            uint64_t sum = 0;
            if (fifo_sum_squares(a->data + from, to - from, &sum)) {
                ++answered;
                ASSERT_EQ(sum, direct_squares(a->data + from, to - from)) << from << ".." << to;
            }
        }
    }
    EXPECT_GT(answered, 1000u);
    uint64_t sum = 0;
    EXPECT_FALSE(fifo_sum_squares(lost->data, lost->validLength, &sum)) << "overlap cleared after the sums";
    EXPECT_EQ(adaptiveSquares(lost->data, lost->validLength), direct_squares(lost->data, lost->validLength));
    std::vector<uint16_t> outside(1000, 40000);
    EXPECT_FALSE(fifo_sum_squares(outside.data(), 1000, &sum));
    EXPECT_EQ(adaptiveSquares(outside.data(), 1000), 1000ull * 40000 * 40000);
    fifo_release(a);
    fifo_release(lost);
    fifo_destroy();

    // Off: nothing answered.
    fifo_measure_squares(false);
    ASSERT_TRUE(fifo_create(2, 3000, overlap));
    produce(3000, 1, 0);
    struct mag_buf *plain = fifo_dequeue(0);
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(fifo_sum_squares(plain->data, plain->validLength, &sum));
    fifo_release(plain);
    fifo_destroy();
    fifo_measure_squares(was);
}

TEST(FifoCreate, RejectsEmptyGeometry)
{
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fifo_create(0, 1000, 300));
    EXPECT_FALSE(fifo_create(4, 0, 300));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("fifo: invalid geometry"), std::string::npos);
    EXPECT_EQ(fifo_acquire(0), nullptr);
}

TEST(Clock, NormalizeTimespecCarriesNanoseconds)
{
    struct {
        time_t sec;
        long nsec;
        time_t want_sec;
        long want_nsec;
    } cases[] = {
        {1, 999999999, 1, 999999999},
        {1, 1000000000, 2, 0},
        {1, 2000000001, 3, 1},  // fits a 32-bit tv_nsec too
        {0, 0, 0, 0},
    };
    for (auto &c : cases) {
        struct timespec ts = {c.sec, c.nsec};
        normalize_timespec(&ts);
        EXPECT_EQ(ts.tv_sec, c.want_sec);
        EXPECT_EQ(ts.tv_nsec, c.want_nsec);
    }
}

TEST(Clock, ReceiveClockIsModular)
{
    EXPECT_EQ(receiveclock_ms_elapsed(0, 12000), 1u);
    EXPECT_EQ(receiveclock_ms_elapsed(0, 11999), 0u);
    EXPECT_EQ(receiveclock_ms_elapsed(1000, 1000 + 120000), 10u);
    // A stamp moved back past zero still measures the right interval.
    EXPECT_EQ(receiveclock_ms_elapsed((uint64_t)0 - 1500, 24000 - 1500), 2u);
    uint64_t before = mstime();
    EXPECT_GT(before, 1600000000000u);  // a wall-clock time in ms, after 2020
}

// In a file decode mstime follows the buffers' sample time, so the ICAO
// filter's generations flip by the recording, not by how fast it is read:
// two flips 60 s of samples apart forget an address at once.
TEST(Clock, SampleClockAgesTheAddressFilterBySampleTime)
{
    constexpr uint64_t epoch = 1700000000000ull;
    constexpr uint64_t ticks_per_s = 12000000ull;
    receiverClockUseSamples(epoch);
    EXPECT_EQ(mstime(), epoch);
    struct mag_buf buf = {};
    auto take_at = [&](int64_t ticks) {
        buf.sampleTimestamp = (uint64_t)ticks;
        buf.sysTimestamp = 1;
        receiverClockTake(&buf);
        icaoFilterExpire();
    };
    icaoFilterInit();
    take_at(-1500);  // the first buffer, moved back over its overlap
    EXPECT_EQ(buf.sysTimestamp, epoch);
    icaoFilterAdd(0x4840d6);
    take_at(59 * ticks_per_s);
    EXPECT_EQ(mstime(), epoch + 59000);
    EXPECT_EQ(buf.sysTimestamp, epoch + 59000);
    EXPECT_EQ(icaoFilterTest(0x4840d6), 1);
    take_at(61 * ticks_per_s);  // first flip after the start: still held by the older table
    EXPECT_EQ(icaoFilterTest(0x4840d6), 1);
    take_at(121 * ticks_per_s);  // second flip: forgotten
    EXPECT_EQ(icaoFilterTest(0x4840d6), 0);

    // The system clock again: stamps are left alone.
    receiverClockUseSystem();
    buf.sysTimestamp = 7;
    receiverClockTake(&buf);
    EXPECT_EQ(buf.sysTimestamp, 7u);
    EXPECT_GT(mstime(), epoch);
}
