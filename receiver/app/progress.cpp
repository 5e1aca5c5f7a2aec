// The progress line (see progress.h).
#include "progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "skyloom.h"
#include "track.h"

namespace {

// Totals published by the demodulation thread.
std::atomic<uint64_t> done_samples{0};
std::atomic<uint64_t> done_messages{0};
std::atomic<unsigned> done_aircraft{0};

// One point of the rate window. draw() subtracts two of these, so the fields hold running totals
// since progressStart, not amounts per interval.
struct snapshot {
    double wall;
    double signal;
    uint64_t messages;
};

constexpr int history = 12;  // half-second snapshots: the rate spans the last 5 to 6 s
// Touched by the drawing side, except for `on`, which progressBuffer also reads. `stored` counts
// draws without wrapping and is reduced modulo `history` for the slot. With last_draw at -1 the
// first tick is past the half second and draws at once.
struct progress_state {
    bool on = false;
    double start = 0;
    double last_draw = -1;
    snapshot past[history] = {};
    int stored = 0;
};
progress_state progress;

double now_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Compares device and inode, so two descriptors opened separately on one terminal still match. A
// failed fstat counts as different files.
bool same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void draw(double now)
{
    snapshot cur = {now, (double)done_samples.load() / Modes.sample_rate, done_messages.load()};
    // Until 12 draws are stored the rate starts at slot 0; after that the slot about to be
    // overwritten is the oldest. With stored at 13, slot 1 is read here and then replaced by
    // `cur`.
    const snapshot &old = progress.stored < history ? progress.past[0] : progress.past[progress.stored % history];
    double wall = now - progress.start;
    double span = cur.signal - old.signal;
    // The rate is per second of signal, not of wall time: 300 messages over 6 s of signal give 50
    // msg/s however fast the decode runs. Without new samples the span is 0 and the rate shows as
    // 0.
    double rate = span > 0 ? (double)(cur.messages - old.messages) / span : 0;
    fprintf(stderr, "\rskyloom: %.1f s of signal, %.1fx real time, %llu messages, %u aircraft, %.0f msg/s\033[K",
            cur.signal, wall > 0 ? cur.signal / wall : 0.0, (unsigned long long)cur.messages, done_aircraft.load(),
            rate);
    fflush(stderr);
    progress.past[progress.stored % history] = cur;
    progress.stored++;
    progress.last_draw = now;
}

}  // namespace

void progressStart(bool wanted)
{
    progress = progress_state{};
    progress.on =
        wanted && isatty(STDERR_FILENO) && !(isatty(STDOUT_FILENO) && same_file(STDOUT_FILENO, STDERR_FILENO));
    progress.start = now_seconds();
    // A zero baseline for the first draw, which reads this slot before overwriting it; `stored`
    // stays 0.
    progress.past[0] = {progress.start, 0, 0};
    done_samples = 0;
    done_messages = 0;
    done_aircraft = 0;
}

void progressBuffer(void)
{
    // Nothing reads the counts without a progress line (set before the
    // demodulation thread starts); counting the aircraft walks the tracker.
    if (!progress.on)
        return;
    const struct stats &s = Modes.stats_current;
    uint64_t messages = 0;
    for (uint64_t n : s.messages_by_df)
        messages += n;
    // Absolute totals replace the old ones. Relaxed order is enough because each number is only
    // displayed and no other data depends on it.
    done_samples.store(s.samples, std::memory_order_relaxed);
    done_messages.store(messages + s.demod_modeac, std::memory_order_relaxed);
    done_aircraft.store(trackCount(), std::memory_order_relaxed);
}

void progressTick(void)
{
    if (!progress.on)
        return;
    double now = now_seconds();
    if (now - progress.last_draw >= 0.5)
        draw(now);
}

void progressEnd(void)
{
    if (!progress.on)
        return;
    // Drawn without the half-second test, so the line ends on the final totals.
    draw(now_seconds());
    fputc('\n', stderr);
    progress.on = false;
}
