// Automatic gain: burst control and range control over a source's gain
// steps (see pipeline.h). The demodulation thread measures each buffer and
// decides; one worker thread applies the decided step through the source's
// SetGain, which may talk to the device over USB for milliseconds. At most
// one change is outstanding: until the worker reports it, the loop decides
// nothing, and after it, the loop ignores the buffers that were already on
// their way (FIFO enqueue count) and `settle_s` of signal more, so every
// measurement belongs to one gain.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <vector>

#include "pipeline.h"

namespace {

enum gain_reason_t { GAIN_BURST = 0, GAIN_RANGE_UP = 1, GAIN_RANGE_DOWN = 2, GAIN_TOP_FIXED = 3 };

// Three refused changes in a row: the source cannot follow, stop asking.
constexpr unsigned max_refusals = 3;
// A range decision needs this many gap chunks (32 samples each) in its window.
constexpr uint64_t min_floor_chunks = 1000;
// Strong: above -3 dBFS, the level at which the demodulator counts a reply as
// strong: magnitude >= 65535 * 10^(-3/20).
const unsigned strong_magnitude = (unsigned)std::ceil(65535.0 * std::pow(10.0, -3.0 / 20.0));

// Shared between the demodulation thread and the worker.
struct worker_state {
    const struct gain_ops *ops = nullptr;
    pthread_t thread;
    bool running = false;
    sem_t wake;
    std::atomic_bool stopping{false};
    // The request (written by the demodulation thread before sem_post).
    int request_step = 0;
    gain_reason_t request_reason = GAIN_BURST;
    char request_why[160] = {};
    // The result (written by the worker before bumping generation).
    std::atomic_int result_step{0};
    std::atomic<uint64_t> result_mark{0};
    std::atomic<uint64_t> generation{0};
    // Counters for --stats.
    std::atomic_uint requested{0}, changes{0}, burst_down{0}, range_up{0}, range_down{0}, failed{0};
    std::atomic_int step{0};
    std::atomic_bool active{false};
    bool started = false;  // since the last successful start
};

// The demodulation thread's own.
struct loop_state {
    struct gain_control_config config = {};
    std::vector<double> db;  // gain of each step, 0 .. top
    int top = 0;             // highest step the loop chooses
    int step = 0;            // step in effect
    double t = 0;            // signal seconds seen
    uint64_t buffers = 0;    // buffers seen, in FIFO enqueue numbering
    bool pending = false;
    uint64_t seen_generation = 0;
    unsigned refusals = 0;
    // Settling after a change.
    bool settling = false;
    uint64_t settle_mark = 0;
    bool settle_clock = false;
    double settle_until = 0;
    // Burst window.
    double burst_start = 0;
    uint64_t burst_samples = 0, burst_strong = 0;
    // Range window (since the end of the last settling).
    double range_start = 0;
    uint64_t range_samples = 0, range_loud = 0;
    unsigned loud_magnitude = 65536;  // strong after one step up
    double last_burst = -1e9;
};

worker_state worker;
loop_state loop;

const char *reason_text(gain_reason_t r)
{
    switch (r) {
    case GAIN_BURST:
        return "burst";
    case GAIN_RANGE_UP:
        return "range up";
    case GAIN_RANGE_DOWN:
        return "range down";
    default:
        return "start";
    }
}

void *worker_main(void *)
{
    for (;;) {
        while (sem_wait(&worker.wake) != 0 && errno == EINTR) {
        }
        if (worker.stopping.load())
            break;
        int want = worker.request_step;
        int from = worker.step.load();
        int got = worker.ops->setGain(want);
        if (got == want) {
            fprintf(stderr, "skyloom: automatic gain: %.1f dB (step %d), was %.1f dB: %s\n", loop.db[want], want,
                    loop.db[from], worker.request_why);
            worker.changes++;
            switch (worker.request_reason) {
            case GAIN_BURST:
                worker.burst_down++;
                break;
            case GAIN_RANGE_UP:
                worker.range_up++;
                break;
            case GAIN_RANGE_DOWN:
                worker.range_down++;
                break;
            default:
                break;
            }
            worker.step.store(want);
        } else {
            fprintf(stderr, "skyloom: automatic gain: the %s source refused gain step %d (%.1f dB, %s)\n",
                    worker.ops->name, want, loop.db[want], reason_text(worker.request_reason));
            worker.failed++;
            if (got >= 0 && got < (int)loop.db.size())
                worker.step.store(got);
        }
        worker.result_step.store(got);
        worker.result_mark.store(fifo_enqueued_count());
        worker.generation.fetch_add(1, std::memory_order_release);
    }
    return nullptr;
}

void post_request(int step, gain_reason_t reason)
{
    worker.request_step = step;
    worker.request_reason = reason;
    loop.pending = true;
    worker.requested++;
    sem_post(&worker.wake);
}

// The nearest step up (dir +1) or down (-1) that changes the gain by at
// least range_step_db (fine ladders such as SoapySDR's 0.1 dB steps would
// otherwise crawl), else the last one that way.
int range_step(int dir)
{
    int s = loop.step;
    const int limit = dir > 0 ? loop.top : 0;
    while (s != limit) {
        s += dir;
        if (std::fabs(loop.db[s] - loop.db[loop.step]) >= loop.config.range_step_db)
            break;
    }
    return s;
}

void start_windows(void)
{
    loop.burst_start = loop.range_start = loop.t;
    loop.burst_samples = loop.burst_strong = 0;
    loop.range_samples = loop.range_loud = 0;
    adaptiveGapFloorReset();
    // A step up raises every level by its gain difference: a sample that is
    // within that difference (plus 1 dB of margin) of strong now would be
    // strong after it.
    if (loop.step < loop.top) {
        double up = loop.db[range_step(+1)] - loop.db[loop.step] + 1.0;
        loop.loud_magnitude = (unsigned)std::floor(strong_magnitude * std::pow(10.0, -up / 20.0));
    } else {
        loop.loud_magnitude = 65536;
    }
}

// The highest step at least burst_step_db below the current one (0 at the least).
int burst_target(void)
{
    int s = loop.step - 1;
    while (s > 0 && loop.db[s] > loop.db[loop.step] - loop.config.burst_step_db)
        --s;
    return s;
}

// Range control on a finished window: a step when it brings the range nearer
// the target; true when one was asked for.
bool range_decision(void)
{
    const gain_control_config &c = loop.config;
    double floor_dbfs = 0;
    uint64_t chunks = 0;
    if (!adaptiveGapFloorDbfs(0.5, &floor_dbfs, &chunks) || chunks < min_floor_chunks)
        return false;
    double range = -floor_dbfs;
    double miss = std::fabs(range - c.range_target_db);
    if (range < c.range_target_db - c.range_hysteresis_db && loop.step > 0) {
        int to = range_step(-1);
        double after = range + (loop.db[loop.step] - loop.db[to]);
        if (std::fabs(after - c.range_target_db) < miss) {
            snprintf(worker.request_why, sizeof worker.request_why,
                     "noise floor %.1f dBFS, range %.1f dB below the target %.1f dB", floor_dbfs, range,
                     c.range_target_db);
            post_request(to, GAIN_RANGE_DOWN);
            return true;
        }
    } else if (range > c.range_target_db + c.range_hysteresis_db && loop.step < loop.top &&
               loop.t - loop.last_burst >= c.burst_hold_s) {
        int to = range_step(+1);
        double after = range - (loop.db[to] - loop.db[loop.step]);
        bool would_clip = loop.range_samples && (double)loop.range_loud / (double)loop.range_samples > c.burst_share;
        if (!would_clip && std::fabs(after - c.range_target_db) < miss) {
            snprintf(worker.request_why, sizeof worker.request_why,
                     "noise floor %.1f dBFS, range %.1f dB above the target %.1f dB", floor_dbfs, range,
                     c.range_target_db);
            post_request(to, GAIN_RANGE_UP);
            return true;
        }
    }
    return false;
}

}  // namespace

struct gain_control_config gainControlDefaults(void)
{
    struct gain_control_config c;
    c.range_target_db = Modes.adaptive_range_target > 0 ? Modes.adaptive_range_target : 30.0;
    c.range_hysteresis_db = 3.0;
    c.range_interval_s = 5.0;
    c.range_step_db = 1.0;
    c.burst_window_s = 1.0;
    c.burst_share = 1e-4;  // about two strong 112-bit replies a second
    c.burst_step_db = 3.0;
    c.burst_hold_s = 30.0;
    c.settle_s = 0.3;
    return c;
}

bool gainControlStart(const struct gain_ops *ops, const struct gain_control_config *config)
{
    gainControlStop();
    worker.requested = worker.changes = worker.burst_down = worker.range_up = worker.range_down = worker.failed = 0;
    worker.started = false;
    loop.db.clear();
    int max = ops->getMaxGain();
    int top = ops->top_step_is_agc ? max - 1 : max;
    int now = ops->getGain();
    // SetGain on the step in effect tells whether the source can change gain at all.
    if (top < 1 || ops->setGain(now < 0 ? 0 : now) < 0) {
        fprintf(stderr, "skyloom: automatic gain is off: the %s source has no gain control\n", ops->name);
        return false;
    }
    loop = loop_state{};
    loop.config = *config;
    loop.top = top;
    loop.db.resize((size_t)max + 1);
    for (int s = 0; s <= max; ++s)
        loop.db[(size_t)s] = ops->getGainDb(s);
    loop.step = ops->getGain();
    if (loop.step < 0)
        loop.step = 0;

    worker.ops = ops;
    worker.stopping.store(false);
    worker.generation.store(0);
    worker.step.store(loop.step);
    if (sem_init(&worker.wake, 0, 0) != 0 || pthread_create(&worker.thread, nullptr, worker_main, nullptr) != 0) {
        fprintf(stderr, "skyloom: automatic gain is off: cannot start its thread\n");
        return false;
    }
    adaptiveGapFloorEnable(true);
    worker.running = true;
    worker.started = true;
    worker.active.store(true);
    fprintf(stderr, "skyloom: automatic gain on, from %.1f dB (step %d of 0..%d), range target %.1f dB\n",
            loop.db[(size_t)loop.step], loop.step, loop.top, config->range_target_db);

    loop.settling = true;
    loop.settle_mark = fifo_enqueued_count();
    if (loop.step > loop.top) {
        // Started on the tuner's own AGC: the loop works on fixed gains.
        snprintf(worker.request_why, sizeof worker.request_why, "highest fixed gain instead of the tuner AGC");
        post_request(loop.top, GAIN_TOP_FIXED);
    }
    return true;
}

void gainControlBuffer(const struct mag_buf *buf)
{
    if (!worker.active.load(std::memory_order_relaxed))
        return;
    unsigned n = buf->validLength > buf->overlap ? buf->validLength - buf->overlap : 0;
    loop.t += (double)n / Modes.sample_rate;
    loop.buffers++;

    uint64_t generation = worker.generation.load(std::memory_order_acquire);
    if (generation != loop.seen_generation) {
        loop.seen_generation = generation;
        loop.pending = false;
        int got = worker.result_step.load();
        if (got == worker.request_step) {
            loop.refusals = 0;
            if (worker.request_reason == GAIN_BURST)
                loop.last_burst = loop.t;
        } else if (++loop.refusals >= max_refusals) {
            fprintf(stderr, "skyloom: automatic gain is off: the %s source refused %u changes in a row\n",
                    worker.ops->name, loop.refusals);
            worker.active.store(false);
            return;
        }
        loop.step = worker.step.load();
        loop.settling = true;
        loop.settle_clock = false;
        loop.settle_mark = worker.result_mark.load();
    }
    if (loop.pending)
        return;
    if (loop.settling) {
        // Buffers enqueued before the change was made carry the old gain.
        if (loop.buffers <= loop.settle_mark)
            return;
        if (!loop.settle_clock) {
            loop.settle_clock = true;
            loop.settle_until = loop.t - (double)n / Modes.sample_rate + loop.config.settle_s;
        }
        if (loop.t < loop.settle_until)
            return;
        loop.settling = false;
        start_windows();
        return;
    }

    const uint16_t *own = buf->data + buf->overlap;
    uint64_t strong = 0, loud = 0;
    for (unsigned i = 0; i < n; ++i) {
        strong += own[i] >= strong_magnitude;
        loud += own[i] >= loop.loud_magnitude;
    }
    loop.burst_samples += n;
    loop.burst_strong += strong;
    loop.range_samples += n;
    loop.range_loud += loud;

    const gain_control_config &c = loop.config;
    if (loop.t - loop.burst_start >= c.burst_window_s) {
        double share = loop.burst_samples ? (double)loop.burst_strong / (double)loop.burst_samples : 0;
        if (share > c.burst_share && loop.step > 0) {
            snprintf(worker.request_why, sizeof worker.request_why,
                     "%.3f %% of the signal above -3 dBFS (replies clipping)", share * 100.0);
            post_request(burst_target(), GAIN_BURST);
            return;
        }
        loop.burst_start = loop.t;
        loop.burst_samples = loop.burst_strong = 0;
    }
    if (loop.t - loop.range_start >= c.range_interval_s) {
        if (range_decision())
            return;
        start_windows();
    }
}

void gainControlStop(void)
{
    worker.active.store(false);
    adaptiveGapFloorEnable(false);
    if (!worker.running)
        return;
    worker.stopping.store(true);
    sem_post(&worker.wake);
    pthread_join(worker.thread, nullptr);
    sem_destroy(&worker.wake);
    worker.running = false;
}

struct gain_control_stats gainControlStats(void)
{
    struct gain_control_stats s = {};
    s.active = worker.started;
    s.requested = worker.requested.load();
    s.changes = worker.changes.load();
    s.burst_down = worker.burst_down.load();
    s.range_up = worker.range_up.load();
    s.range_down = worker.range_down.load();
    s.failed = worker.failed.load();
    s.step = worker.step.load();
    s.gain_db = (s.step >= 0 && (size_t)s.step < loop.db.size()) ? loop.db[(size_t)s.step] : 0.0;
    return s;
}
