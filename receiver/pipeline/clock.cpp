// Time utilities shared by sources, filter and demodulators.
#include <ctime>

#include "demod.h"
#include "sdr.h"

uint64_t mstime(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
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
