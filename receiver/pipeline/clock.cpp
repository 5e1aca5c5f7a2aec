// Time utilities shared by sources, filter and demodulators, and the
// receiver clock: the system clock, or for a file decode the sample clock.
#include <atomic>
#include <ctime>

#include "demod.h"
#include "pipeline.h"
#include "sdr.h"

namespace {
std::atomic_bool sample_clock{false};
uint64_t sample_clock_epoch_ms = 0;
std::atomic<uint64_t> sample_clock_now_ms{0};

uint64_t system_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}
}  // namespace

uint64_t mstime(void)
{
    if (sample_clock.load(std::memory_order_relaxed))
        return sample_clock_now_ms.load(std::memory_order_relaxed);
    return system_ms();
}

void receiverClockUseSamples(uint64_t epoch_ms)
{
    sample_clock_epoch_ms = epoch_ms;
    sample_clock_now_ms.store(epoch_ms);
    sample_clock.store(true);
}

void receiverClockUseSystem(void)
{
    sample_clock.store(false);
}

void receiverClockStamp(struct mag_buf *buf)
{
    if (!sample_clock.load(std::memory_order_relaxed))
        return;
    buf->sysTimestamp = sample_clock_epoch_ms + (uint64_t)((int64_t)buf->sampleTimestamp / 12000);
}

void receiverClockTake(struct mag_buf *buf)
{
    if (!sample_clock.load(std::memory_order_relaxed))
        return;
    // Signed: the first buffer's stamp lies a little "below zero" once the
    // FIFO has moved it back over the overlap.
    int64_t since_start_ms = (int64_t)buf->sampleTimestamp / 12000;
    uint64_t now = sample_clock_epoch_ms + (uint64_t)since_start_ms;
    // A parallel decode stamped it already (receiverClockStamp), and a
    // worker may still read it: written only when it differs.
    if (buf->sysTimestamp != now)
        buf->sysTimestamp = now;
    sample_clock_now_ms.store(now, std::memory_order_relaxed);
}

void normalize_timespec(struct timespec *ts)
{
    if (ts->tv_nsec >= 1000000000L) {
        ts->tv_sec += ts->tv_nsec / 1000000000L;
        ts->tv_nsec = ts->tv_nsec % 1000000000L;
    } else if (ts->tv_nsec < 0) {
        long borrow = (-ts->tv_nsec + 999999999L) / 1000000000L;
        ts->tv_sec -= borrow;
        ts->tv_nsec += borrow * 1000000000L;
    }
}

// 12 MHz receive-clock ticks to milliseconds. The clock is modular: the first
// buffer's stamp may lie "below zero" after the overlap shift, and the
// unsigned difference is still the true elapsed time.
uint64_t receiveclock_ms_elapsed(uint64_t from, uint64_t to)
{
    return (to - from) / 12000u;
}

double threadCpuSeconds(void)
{
    struct timespec t;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0)
        return 0;
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}
