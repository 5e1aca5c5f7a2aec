// The sources' one delivery path against the real FIFO and converter: loss
// counting, stamps from the counter or the device, truncation to the buffer,
// gaps of unknown size, and the converter's lifetime.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pipeline.h"
#include "source_harness.h"

namespace {

constexpr unsigned ROOM = 1000;  // new samples a buffer holds

class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        source_setup(2, ROOM, 300);
        ASSERT_TRUE(delivery_open(&d, INPUT_UC8, 2400000.0));
        delivery_start(&d);
    }
    void TearDown() override
    {
        delivery_close(&d);
        delivery_close(&d);  // safe twice
        EXPECT_EQ(d.convert, nullptr);
        EXPECT_EQ(d.converter_state, nullptr);
        source_teardown();
    }
    bool block(unsigned n, double device_time = DELIVERY_NO_TIME, unsigned lost = 0)
    {
        bytes.assign(2 * n, 128);
        return delivery_block(&d, bytes.data(), n, device_time, lost);
    }
    sample_delivery d{};
    std::vector<uint8_t> bytes;
};

TEST_F(Delivery, FullFifoCountsTheBlockAndTheNextBufferShowsIt)
{
    ASSERT_TRUE(block(400));
    ASSERT_TRUE(block(400));
    EXPECT_FALSE(block(250));  // both buffers held by the queue
    auto first = source_drain();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].flags, 0u);
    EXPECT_EQ(first[1].sampleTimestamp, 400u * 5);
    ASSERT_TRUE(block(100));
    auto next = source_drain();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(next[0].dropped, 250u);
    EXPECT_EQ(next[0].sampleTimestamp, 1050u * 5);  // the lost samples advance the clock
    EXPECT_EQ(d.sample_counter, 1150u);
}

TEST_F(Delivery, LongBlockFillsTheBufferAndReportsTheRest)
{
    ASSERT_TRUE(block(ROOM + 77));
    ASSERT_TRUE(block(10));
    auto got = source_drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].validLength, got[0].totalLength);
    EXPECT_EQ(got[0].flags, 0u);
    EXPECT_EQ(got[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(got[1].dropped, 77u);
    EXPECT_EQ(got[1].sampleTimestamp, (ROOM + 77u) * 5);
}

TEST_F(Delivery, DeviceTimeStampsAndLossesBeforeTheBlock)
{
    ASSERT_TRUE(block(100, 4800.0));  // 2 ms into the device's stream
    ASSERT_TRUE(block(100, 4900.0 + 60, 60));
    auto got = source_drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].sampleTimestamp, 24000u);
    EXPECT_EQ(got[0].flags, 0u);
    EXPECT_EQ(got[1].sampleTimestamp, 4960u * 5);
    EXPECT_EQ(got[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(got[1].dropped, 60u);
}

TEST_F(Delivery, GapOfUnknownSizeFlagsWithNoCount)
{
    ASSERT_TRUE(block(100));
    delivery_gap(&d);
    ASSERT_TRUE(block(100));
    auto flagged = source_drain();
    ASSERT_EQ(flagged.size(), 2u);
    EXPECT_EQ(flagged[1].flags, (unsigned)MAGBUF_DISCONTINUOUS);
    EXPECT_EQ(flagged[1].dropped, 0u);
    EXPECT_EQ(flagged[1].sampleTimestamp, 100u * 5);  // nothing known lost: the clock goes on
    ASSERT_TRUE(block(100));
    auto got = source_drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].flags, 0u);  // the gap was reported once
}

TEST_F(Delivery, TimeBaseIsTheDeliveryRate)
{
    delivery_close(&d);
    ASSERT_TRUE(delivery_open(&d, INPUT_UC8, 2000000.0));
    ASSERT_TRUE(block(1000));
    ASSERT_TRUE(block(1000));
    auto got = source_drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].sampleTimestamp - got[0].sampleTimestamp, 6000u);
}

TEST_F(Delivery, DeferredConversionIsDoneByTheProducerOnceFourAreQueued)
{
    // A parallel decode converts a buffer where it is demodulated; with four
    // or more queued before it the producer converts it itself, with the
    // same result.
    source_teardown();
    source_setup(8, ROOM, 300);
    ASSERT_TRUE(fifo_defer_conversion(2));
    constexpr unsigned kBlocks = 6;
    std::vector<std::vector<uint8_t>> blocks(kBlocks);
    for (unsigned i = 0; i < kBlocks; ++i) {
        blocks[i].resize(2 * ROOM);
        for (unsigned k = 0; k < blocks[i].size(); ++k)
            blocks[i][k] = (uint8_t)((k * 37 + i * 101 + (k >> 3) * 11) & 0xFF);
        ASSERT_TRUE(delivery_block(&d, blocks[i].data(), ROOM, DELIVERY_NO_TIME, 0));
    }
    for (unsigned i = 0; i < kBlocks; ++i) {
        struct mag_buf *buf = fifo_dequeue(0);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(buf->raw_pending, i < 4 ? ROOM : 0u) << "buffer " << i;
        magbufConvert(buf);
        std::vector<uint16_t> want(ROOM);
        double level = 0, power = 0;
        d.convert(blocks[i].data(), want.data(), ROOM, nullptr, &level, &power);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), buf->data + buf->overlap)) << "buffer " << i;
        EXPECT_EQ(buf->mean_level, level) << "buffer " << i;
        EXPECT_EQ(buf->mean_power, power) << "buffer " << i;
        fifo_release(buf);
    }
}

TEST(DeliveryOpen, UnknownFormatHoldsNothing)
{
    sample_delivery d{};
    EXPECT_FALSE(delivery_open(&d, (input_format_t)9, 2400000.0));
    EXPECT_EQ(d.convert, nullptr);
    EXPECT_EQ(d.converter_state, nullptr);
    delivery_close(&d);
}

}  // namespace
