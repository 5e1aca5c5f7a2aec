// The demodulation path allocates nothing: demodulate2400 over busy buffers,
// with the receiver's real scorer, decoder and message sink, makes no call
// to operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "demod.h"
#include "icao_filter.h"
#include "decode.h"
#include "output.h"
#include "modes_builder.h"
#include "modes_modulator.h"
#include "pipeline.h"

namespace {
// Replaces the global operator new and delete for the whole test program, with a counter that
// moves only while a flag is up. The test cuts one synthetic stream into three consecutive
// buffers, spends the first on warm-up and raises the flag for the other two.
std::atomic<bool> counting{false};
std::atomic<unsigned long> allocations{0};

void *countedAlloc(std::size_t n)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the check below would take for exhausted memory, so zero
    // bytes becomes one.
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}
}  // namespace

void *operator new(std::size_t n)
{
    return countedAlloc(n);
}
void *operator new[](std::size_t n)
{
    return countedAlloc(n);
}
// Replaced along with new, because memory from malloc must go back through free.
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

unsigned messages;
// Runs inside the counted window, so it must not allocate itself.
void countMessage(const struct modesMessage *, void *)
{
    ++messages;
}

TEST(DemodNoAlloc, BusyBuffersAllocateNothing)
{
    modesInitDefaults();
    Modes.nfix_crc = 2;
    icaoFilterInit();
    (outputClearSinks(), outputAddSink("test", countMessage, nullptr));

    constexpr unsigned mlen = 131072, overlap = 320, replies = 120;
    std::vector<uint16_t> stream(3 * mlen + overlap, 0);
    for (unsigned i = 0; i < 3 * replies; ++i) {
        uint8_t msg[14];
        int bits = i % 2 ? modesBuildIdent(msg, 17, 5, 0x700000 + i, 4, 0, "NOALLOC")
                         : modesBuildDF11(msg, 5, 0x700000 + i, 0);
        // Five ticks make a sample: replies start 131072 / 120 = 1092 samples apart, and i % 5
        // steps through the sub-sample phases.
        modesModulate(stream.data(), stream.size(), 5ull * (300 + i * (mlen / replies)) + i % 5, msg, (unsigned)bits,
                      6000.0 + 100.0 * (i % 50));
    }
    modesAddNoise(stream.data(), stream.size(), 400.0, 3);
    std::vector<modes_test_buffer> bufs(3);
    for (unsigned b = 0; b < 3; ++b)
        modesTestBufferFromStream(bufs[b], stream.data(), stream.size(), (size_t)b * mlen, mlen, overlap);

    // Warm up once (one-time tables may be built on first use), then count.
    demodulate2400(&bufs[0].mag);
    messages = 0;
    counting = true;
    demodulate2400(&bufs[1].mag);
    demodulate2400(&bufs[2].mag);
    // Lowered before the expectations, whose own allocations must not count.
    counting = false;
    outputClearSinks();

    // At least 217 of the 240 replies in the two counted buffers.
    EXPECT_GT(messages, 2 * replies * 9 / 10) << "the buffers were busy";
    EXPECT_EQ(allocations.load(), 0u);
}

}  // namespace
