// Parallel decode of a recording (see pipeline.h): worker threads run the
// Mode S demodulator on buffers ahead of their turn, each inside a capture
// that answers the receiver calls from a private view and records them; the
// demodulation thread merges the buffers in order, replaying each record
// against the true state, and demodulates a buffer again where a recorded
// answer turns out wrong.
//
// What a demodulator run depends on besides its samples: the ICAO filter
// (the scorer's "known address"), the interrogator-code state (the soft
// demodulator's repair), and the skip carried from the previous buffer. What
// it changes: the gap measurement (adaptive_update, in order), the intake
// (useModesMessage: tracker, filter, outputs) and its statistics. The first
// are recorded with their answers and checked at the merge; the second are
// recorded and made at the merge; the statistics go to a record of their own
// and are added when the record is taken. Nothing is allocated once started.
//
// The Mode A/C detector (with --modeac) reads the buffer and one piece of
// state: the gap measurement's recent power as the buffer's Mode S pass left
// it. That value follows from the state before the oldest buffer and the
// gaps the finished runs recorded (a chain of them); a worker runs the
// detector on it and keeps the replies it offers. The merge hands them to
// the reply intake (which learns across buffers, so it stays there, in
// order) when the value was the true one, else detects the buffer again.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>
#include <time.h>

#include "decode.h"
#include "demod.h"
#include "demod_capture.h"
#include "icao_filter.h"
#include "pipeline.h"
#include "sdr.h"
#include "track.h"

thread_local constinit struct demod_capture *demod_capturing = nullptr;

namespace {

enum event_kind : uint8_t {
    EV_FILTER,   // ICAO filter test: a = address
    EV_CODES,    // interrogator codes active: b = time
    EV_GAP,      // adaptive_update of a gap: a = sample offset, b = length, c = its squares
    EV_SPAN,     // adaptive_update of a message: a = sample offset, b = length
    EV_MESSAGE,  // useModesMessage: a = index in the record's messages, b = its time
};

struct event {
    uint8_t kind;
    uint8_t answer;
    uint32_t a;
    uint64_t b;
    uint64_t c;
};

// A busy sky gives up to some 1,500 events and 70 (two per message) kept
// messages per buffer; a record that fills up is taken as far as it goes and the rest of
// its buffer demodulated again.
constexpr unsigned max_events = 4096;
constexpr unsigned max_messages = 192;

enum record_state { REC_FREE, REC_QUEUED, REC_RUNNING, REC_DONE, REC_MERGING };

// A buffer's Mode A/C detection: not started, on a worker, done there, or
// taken by the merging thread.
enum modeac_state : uint8_t { AC_NONE, AC_RUNNING, AC_DONE, AC_MERGE };

// Replies a Mode A/C detector offers for one buffer (busy traffic with two
// radars: some 30); more and the buffer is detected again at the merge.
constexpr unsigned max_modeac = 512;

// One buffer in flight and the record of its worker run.
struct record {
    struct mag_buf *buf;
    uint64_t seq;
    record_state state;
    unsigned assumed;  // carried skip the run started from
    unsigned carry;    // carried skip the run left
    unsigned events_n;
    unsigned messages_n;
    bool full;  // stopped recording: the record is a prefix of the run
    struct stats stats;
    struct decoder_counts decoder;
    event *events;
    struct modesMessage *messages;
    // Addresses new to its view that its reliable messages add to it
    // (max_messages each): those of the run going on, and those of its
    // latest finished run, for the runs after it (lock held).
    uint32_t *taught;
    unsigned taught_n;
    uint32_t *done_taught;
    unsigned done_taught_n;
    bool finished_once;  // done_taught holds a run's
    uint32_t *unknown;   // addresses its view did not hold when asked, sorted once done (max_events)
    unsigned unknown_n;
    uint64_t checked_changes;  // the published filter's change count its unknown were checked against
    // The run's view: the published filter at this change count, and
    // whether anything was added to it since (else it is that filter).
    uint64_t view_changes;
    bool view_extended;
    // With a Mode A/C detector: the recent gap power after this buffer's
    // gaps as the chain of finished runs foresees it (while seq <
    // pool.chain_end), and the detector's run: the value it was given and
    // the replies it offered.
    struct adaptive_recent chain;
    modeac_state ac;
    bool ac_full;
    unsigned ac_n;
    struct adaptive_recent ac_noise;
    struct modeac_candidate *ac_candidates;
    // A run late at the head of the window is taken over by the merging
    // thread: when the run started (monotonic seconds; and the detector's),
    // whether its buffer is converted (set by the worker, atomically), and
    // the runs taken over that have not returned yet: until then the record
    // is not reused and its buffer (release, once merged) not handed back.
    double started;
    double queued;    // when it was (last) queued
    bool busy_start;  // its first samples hold a pulse (starts_in_reply)
    double ac_started;
    bool converted;
    unsigned abandoned;
    struct mag_buf *release;
};

enum capture_mode { CAPTURE_WORKER, CAPTURE_REPLAY, CAPTURE_MODEAC };

}  // namespace

struct demod_capture {
    capture_mode mode;
    record *rec;
    // Worker: the state its answers come from; the view is the published
    // filter at view_changes unless a run added to it.
    struct icao_filter_view view;
    uint64_t view_changes;
    bool view_added;
    uint64_t codes_confirmed;
    std::vector<uint32_t> pending;  // addresses the runs before it teach
    // Worker: corrected messages from addresses new to the view, each
    // waiting for a second (the tracker's confirmation).
    uint32_t held[16];
    unsigned held_n;
    // Replay: events [0, limit) of rec are answered from it.
    unsigned cursor;
    unsigned limit;
};

namespace {

struct pool_state {
    std::mutex lock;
    std::condition_variable work_cond;  // a record was queued, or stop
    std::condition_variable done_cond;  // a record is done
    std::vector<std::thread> threads;
    std::vector<record> records;
    // The records' memory, left uninitialised (each part is written before
    // it is read): only what the runs fill takes memory.
    std::unique_ptr<event[]> event_memory;
    std::unique_ptr<struct modesMessage[]> message_memory;
    std::unique_ptr<uint32_t[]> taught_memory;
    std::unique_ptr<uint32_t[]> unknown_memory;
    std::vector<const record *> teachers;   // repeat_stale_views' list (window)
    std::vector<demod_capture *> captures;  // one per worker, then the merging thread's two
    unsigned window = 0;
    uint64_t next_seq = 0;   // the next submitted buffer
    uint64_t merge_seq = 0;  // the oldest one not merged
    unsigned merged_carry = 0;
    bool stop = false;
    void (*demodulate)(struct mag_buf *) = nullptr;
    unsigned (*carry)(void) = nullptr;
    void (*set_carry)(unsigned) = nullptr;
    void (*modeac)(struct mag_buf *) = nullptr;  // Mode A/C detector run on the workers, or none
    struct mag_buf *(*take)(void) = nullptr;     // parallelTakeFrom's input, or none
    std::unique_ptr<struct modeac_candidate[]> modeac_memory;
    struct adaptive_recent base = {};  // the true recent gap power before merge_seq
    double run_seconds = 0;            // a run's usual wall time (moving average; 0: none finished yet)
    double pulse_squares = 0;          // starts_in_reply's level (0: no noise measured yet)
    uint64_t chain_end = 0;            // records [merge_seq, chain_end) hold their chain value
    struct parallel_counts counts = {};

    // Handing work over: a thread with nothing to do polls these for a
    // moment before it sleeps (a sleeping thread's wake-up costs far more
    // than a buffer's turn on a loaded machine).
    std::atomic<uint64_t> work_gen{0};  // a record was queued
    std::atomic<uint64_t> done_gen{0};  // a record is done
    unsigned sleeping_workers = 0;      // waiting on work_cond (lock held)
    unsigned idle_workers = 0;          // ... or polling for work
    bool merge_sleeping = false;        // waiting on done_cond (lock held)

    std::mutex published_lock;  // held for a copy of the published state only
    struct icao_filter_view published;
    uint64_t published_changes = 0;  // the filter's change count at the copy
    uint64_t published_codes = 0;
};

pool_state pool;

// A record finished a run (lock held): the merging thread is told.
void tell_merge(void)
{
    pool.done_gen.fetch_add(1, std::memory_order_release);
    if (pool.merge_sleeping)
        pool.done_cond.notify_all();
}

double monotonic_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// A run at the head of the window taking this many times the usual run's
// wall time is late (its worker most likely held off the processor): the
// merging thread demodulates its buffer itself rather than hold everything
// up. The usual time is learnt from runs of at most four times it.
constexpr double late_runs = 4.0;

void learn_run_seconds(double seconds)
{
    if (pool.run_seconds == 0)
        pool.run_seconds = seconds;
    else
        pool.run_seconds += (std::min(seconds, 4 * pool.run_seconds) - pool.run_seconds) / 16;
}

// True when a run started at `started` is late (lock held); none is before
// a first one finished.
bool late(double started)
{
    return pool.run_seconds > 0 && monotonic_seconds() - started > late_runs * pool.run_seconds;
}

// An abandoned run of r returned (lock held): the record may be reused,
// and its buffer, once merged, handed back.
void abandoned_returned(record *r)
{
    if (__atomic_sub_fetch(&r->abandoned, 1, __ATOMIC_RELEASE) > 0)
        return;
    if (r->release) {
        fifo_release(r->release);
        r->release = nullptr;
    }
    tell_merge();
}

// Polls for some tens of microseconds; true once moved() is.
bool poll_until(auto moved)
{
    for (unsigned i = 0; i < 1000; ++i) {
        if (moved())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
        // On a loaded machine the thread polling may hold up the one it
        // waits for (or the reader): let others run now and then.
        if (i % 50 == 49)
            sched_yield();
    }
    return false;
}

// Polls gen for some tens of microseconds; true when it moved on from seen.
bool poll_moved(const std::atomic<uint64_t> &gen, uint64_t seen)
{
    return poll_until([&] { return gen.load(std::memory_order_acquire) != seen; });
}

// adaptive_update only counts a message's span; it does not read the record.
struct modesMessage span_marker;

record &record_of(uint64_t seq)
{
    return pool.records[seq % pool.window];
}

// A buffer's run mostly starts before its predecessor's has finished, so
// from a guessed skip (none), and is repeated when a message reached over
// the predecessor's end. The buffers go to the workers in runs of
// `chunk_buffers`: the worker that demodulates one takes the next one of its
// run after it, knowing the skip; the others leave that one alone meanwhile.
constexpr unsigned chunk_buffers = 2;

bool reserved(uint64_t seq)
{
    if (seq % chunk_buffers == 0 || seq == pool.merge_seq)
        return false;
    const record_state before = record_of(seq - 1).state;
    return before == REC_RUNNING || before == REC_QUEUED;
}

// A buffer whose first samples hold a pulse well above the noise most
// likely starts inside a reply that the buffer before it found: a run from a
// guessed skip (none) would be repeated. Such a buffer waits for its
// predecessor's run instead. (On a busy sky this marks some 8 in 10 of the
// buffers that start inside a reply, and few others.)
bool starts_in_reply(const struct mag_buf *buf)
{
    if (pool.pulse_squares == 0 || (buf->flags & MAGBUF_DISCONTINUOUS))
        return false;
    for (unsigned k = 0; k < 8; ++k)
        if ((double)buf->data[k] * buf->data[k] > pool.pulse_squares)
            return true;
    return false;
}

// Some work became ready (lock held): a polling worker sees it, a sleeping
// one is woken.
void wake_any_worker(void)
{
    pool.work_gen.fetch_add(1, std::memory_order_release);
    if (pool.sleeping_workers)
        pool.work_cond.notify_one();
}

// The record of seq was queued (lock held): a worker is told, unless the
// worker of its predecessor takes it.
void wake_worker(uint64_t seq)
{
    if (!reserved(seq))
        wake_any_worker();
}

// The skip a buffer starts from as its demodulator sees it: a buffer after
// lost samples starts at its beginning whatever is carried.
unsigned effective_start(const record &r, unsigned carried)
{
    return (r.buf->flags & MAGBUF_DISCONTINUOUS) ? 0 : carried;
}

// The skip the buffer of seq starts from as far as it is known (lock held):
// the true one once its predecessor is merged, else what the predecessor's
// finished run left; false when neither is there yet.
bool known_start(uint64_t seq, unsigned *start)
{
    if (seq == pool.merge_seq) {
        *start = pool.merged_carry;
        return true;
    }
    const record &prev = record_of(seq - 1);
    if (prev.state != REC_DONE)
        return false;
    *start = prev.carry;
    return true;
}

// The skip to start a run from: the known one, else none (a message seldom
// reaches over a buffer's end).
unsigned start_for(uint64_t seq)
{
    unsigned start = 0;
    known_start(seq, &start);
    return start;
}

void log_event(demod_capture *c, event_kind kind, bool answer, uint32_t a, uint64_t b, uint64_t squares = 0)
{
    record *r = c->rec;
    if (r->full)
        return;
    if (r->events_n == max_events) {
        r->full = true;
        return;
    }
    r->events[r->events_n++] = event{kind, (uint8_t)answer, a, b, squares};
}

// Replay: the recorded answer of the next call, which must be the call the
// record holds (the demodulators are deterministic); live from the limit on.
const event &replay_next(demod_capture *c, event_kind kind, uint32_t a, uint64_t b)
{
    const event &e = c->rec->events[c->cursor++];
    if (e.kind != kind || e.a != a || e.b != b) {
        fprintf(stderr, "skyloom: parallel decode: buffer %llu replayed differently (event %u); stopping\n",
                (unsigned long long)c->rec->seq, c->cursor - 1);
        abort();
    }
    if (c->cursor == c->limit)
        demod_capturing = nullptr;
    return e;
}

// Keeps a copy of the message in the record; its index, or -1 when full.
int keep_message(demod_capture *c, const struct modesMessage *mm)
{
    record *r = c->rec;
    if (r->full || r->messages_n == max_messages) {
        r->full = true;
        return -1;
    }
    r->messages[r->messages_n] = *mm;
    return (int)r->messages_n++;
}

// True when one of the addresses a finished run taught is one r's finished
// run was told is unknown (its list sorted).
bool taught_one_unknown(const record &teacher, const record &r)
{
    for (unsigned i = 0; i < teacher.done_taught_n; ++i)
        if (std::binary_search(r.unknown, r.unknown + r.unknown_n, teacher.done_taught[i]))
            return true;
    return false;
}

// True when the published filter now holds an address r's finished run was
// told is unknown (buffers merged since taught it).
bool published_knows_unknown(record &r)
{
    std::lock_guard<std::mutex> copy(pool.published_lock);
    if (pool.published_changes == r.checked_changes)
        return false;
    r.checked_changes = pool.published_changes;
    for (unsigned i = 0; i < r.unknown_n; ++i)
        if (icaoFilterViewTest(&pool.published, r.unknown[i]))
            return true;
    return false;
}

void requeue(record &r, uint64_t &count)
{
    r.state = REC_QUEUED;
    r.queued = monotonic_seconds();
    // Its gaps may change: the values after it are foreseen again.
    if (r.seq < pool.chain_end)
        pool.chain_end = r.seq;
    count++;
    wake_worker(r.seq);
}

// A run whose view missed addresses that the buffers before it teach (all
// new aircraft at the start of a recording, the runs side by side) would be
// found wrong at the merge and demodulated again there, one buffer after
// the other. So once every buffer before a finished run has a finished run
// of its own, the run is repeated by a worker if they (or the merged ones)
// taught an address it was told is unknown: its repeat then starts from
// all they teach, and all such repeats run side by side. Called when the
// run of seq finished (lock held).
void repeat_stale_views(uint64_t seq)
{
    // The records before it that taught anything (few once the aircraft are known).
    unsigned teachers = 0;
    for (uint64_t s = pool.merge_seq; s < seq; ++s) {
        const record &before = record_of(s);
        if (!before.finished_once && before.state != REC_MERGING)
            return;  // the runs after it miss what it teaches: checked when it finishes
        if (before.done_taught_n > 0)
            pool.teachers[teachers++] = &before;
    }
    for (uint64_t s = seq; s < pool.next_seq; ++s) {
        record &r = record_of(s);
        if (!r.finished_once)
            return;
        if (r.state == REC_DONE) {
            bool stale = published_knows_unknown(r);
            for (unsigned t = 0; t < teachers && !stale; ++t)
                stale = taught_one_unknown(*pool.teachers[t], r);
            if (stale)
                requeue(r, pool.counts.restarted_view);
        }
        if (r.done_taught_n > 0)
            pool.teachers[teachers++] = &r;
    }
}

bool same_noise(const struct adaptive_recent &a, const struct adaptive_recent &b)
{
    return a.known == b.known && (!a.known || a.power == b.power);
}

// Extends the chain of foreseen recent gap powers over the finished runs
// after it (lock held): each value is the one before it stepped over the
// run's recorded gaps, as the merge will make them. A detector run given
// another value than the new one is to be repeated. True when a detector
// run is ready to be taken.
bool extend_chain(void)
{
    if (!pool.modeac)
        return false;
    uint64_t s = std::max(pool.chain_end, pool.merge_seq);
    struct adaptive_recent value = s == pool.merge_seq ? pool.base : record_of(s - 1).chain;
    bool ready = false;
    for (; s < pool.next_seq; ++s) {
        record &r = record_of(s);
        if (r.state != REC_DONE || r.full)
            break;
        for (unsigned i = 0; i < r.events_n; ++i)
            if (r.events[i].kind == EV_GAP)
                adaptiveRecentStep(&value, (unsigned)r.events[i].b, r.events[i].c);
        r.chain = value;
        if (r.ac == AC_DONE && !same_noise(r.ac_noise, value))
            r.ac = AC_NONE;
        ready = ready || r.ac == AC_NONE;
    }
    pool.chain_end = s;
    return ready;
}

// The Mode A/C detector on r's buffer on this thread, from r's chain value
// (lock held on entry and on return, not during the run).
void run_modeac(record *r, demod_capture *c, std::unique_lock<std::mutex> &held)
{
    r->ac = AC_RUNNING;
    r->ac_noise = r->chain;
    r->ac_started = monotonic_seconds();
    held.unlock();
    r->ac_n = 0;
    r->ac_full = false;
    c->mode = CAPTURE_MODEAC;
    c->rec = r;
    demod_capturing = c;
    pool.modeac(r->buf);
    demod_capturing = nullptr;
    held.lock();
    if (r->ac != AC_RUNNING) {
        abandoned_returned(r);  // the merging thread detected it meanwhile
        return;
    }
    r->ac = AC_DONE;
    // Its chain value may have been foreseen again meanwhile.
    if (r->seq < pool.chain_end && !same_noise(r->ac_noise, r->chain)) {
        r->ac = AC_NONE;
        wake_any_worker();
    }
    tell_merge();
}

// An address into the worker's view of its run (c->rec).
void view_add(demod_capture *c, uint32_t addr)
{
    if (icaoFilterViewAdd(&c->view, addr))
        c->rec->view_extended = true;
}

// One speculative run of r's buffer on this thread (lock held on entry and
// on return, not during the run).
void run_speculative(record *r, demod_capture *c, std::unique_lock<std::mutex> &held)
{
    r->state = REC_RUNNING;
    r->assumed = start_for(r->seq);
    r->started = monotonic_seconds();
    // The addresses the finished runs before it will most likely teach the
    // filter (a new aircraft's first squitters): fewer wrong answers.
    unsigned pending = 0;
    for (uint64_t s = pool.merge_seq; s < r->seq; ++s) {
        const record &before = record_of(s);
        if (!before.finished_once)
            continue;
        memcpy(&c->pending[pending], before.done_taught, before.done_taught_n * sizeof(uint32_t));
        pending += before.done_taught_n;
    }
    held.unlock();

    {
        std::lock_guard<std::mutex> copy(pool.published_lock);
        // Copied only when it is not already that filter (most runs once
        // the aircraft are known).
        if (c->view_added || c->view_changes != pool.published_changes) {
            memcpy(&c->view, &pool.published, sizeof c->view);
            c->view_changes = pool.published_changes;
            c->view_added = false;
        }
        r->checked_changes = r->view_changes = pool.published_changes;
        c->codes_confirmed = pool.published_codes;
    }
    c->rec = r;
    r->view_extended = false;
    for (unsigned i = 0; i < pending; ++i)
        view_add(c, c->pending[i]);

    r->events_n = 0;
    r->messages_n = 0;
    r->taught_n = 0;
    r->unknown_n = 0;
    c->held_n = 0;
    r->full = false;
    r->stats = {};
    r->decoder = {};
    c->mode = CAPTURE_WORKER;
    struct stats *saved_stats = demod_stats;
    struct decoder_counts *saved_decoder = decoder_counting;
    demod_stats = &r->stats;
    decoder_counting = &r->decoder;
    demod_capturing = c;
    magbufConvert(r->buf);
    __atomic_store_n(&r->converted, true, __ATOMIC_RELEASE);
    pool.set_carry(r->assumed);
    pool.demodulate(r->buf);
    const unsigned carry = pool.carry();
    demod_capturing = nullptr;
    demod_stats = saved_stats;
    decoder_counting = saved_decoder;
    c->view_added = r->view_extended;
    std::sort(r->unknown, r->unknown + r->unknown_n);
    r->unknown_n = (unsigned)(std::unique(r->unknown, r->unknown + r->unknown_n) - r->unknown);

    held.lock();
    if (r->state != REC_RUNNING) {
        abandoned_returned(r);  // the merging thread demodulated it meanwhile
        return;
    }
    learn_run_seconds(monotonic_seconds() - r->started);
    r->carry = carry;
    r->state = REC_DONE;
    std::swap(r->taught, r->done_taught);
    r->done_taught_n = r->taught_n;
    r->finished_once = true;
    // The predecessor may have finished meanwhile with another skip; and a
    // successor may have started from another than this one left.
    unsigned start;
    if (known_start(r->seq, &start) && effective_start(*r, r->assumed) != effective_start(*r, start)) {
        requeue(*r, pool.counts.restarted);
    } else {
        if (r->seq + 1 < pool.next_seq) {
            record &next = record_of(r->seq + 1);
            if (next.state == REC_DONE && effective_start(next, next.assumed) != effective_start(next, carry))
                requeue(next, pool.counts.restarted);
        }
    }
    // A buffer that waits for this run (starts_in_reply) may go.
    if (r->seq + 1 < pool.next_seq && record_of(r->seq + 1).state == REC_QUEUED && record_of(r->seq + 1).busy_start)
        wake_any_worker();
    repeat_stale_views(r->seq);
    if (extend_chain())
        wake_any_worker();
    tell_merge();
}

// The next buffer into the window (lock held; its record free).
void submit(struct mag_buf *buf)
{
    record &r = record_of(pool.next_seq);
    r.buf = buf;
    r.converted = false;
    r.seq = pool.next_seq++;
    r.state = REC_QUEUED;
    r.queued = monotonic_seconds();
    r.busy_start = starts_in_reply(buf);
    r.finished_once = false;
    r.done_taught_n = 0;
    r.ac = AC_NONE;
    wake_worker(r.seq);
}

// What the input holds, taken into the window as far as it has room and its
// next record is free (lock held): by whoever has nothing else to do, so
// that a merging thread held off the processor does not leave the workers
// idle. True when it took any. The input is taken under the lock only, so
// the buffers keep its order.
bool take_input(void)
{
    if (!pool.take)
        return false;
    bool took = false;
    while (pool.next_seq - pool.merge_seq < pool.window &&
           !__atomic_load_n(&record_of(pool.next_seq).abandoned, __ATOMIC_ACQUIRE)) {
        struct mag_buf *buf = pool.take();
        if (!buf)
            break;
        submit(buf);
        took = true;
    }
    return took;
}

// The oldest work a worker may take (lock held): a queued record's run or
// (*modeac set) a Mode A/C detection whose chain value is foreseen; null
// when there is none.
record *next_queued(bool *modeac)
{
    unsigned start;
    for (uint64_t s = pool.merge_seq; s < pool.next_seq; ++s) {
        record &r = record_of(s);
        if (r.state == REC_QUEUED && !reserved(s) && (!r.busy_start || known_start(s, &start))) {
            *modeac = false;
            return &r;
        }
        if (s < pool.chain_end && r.ac == AC_NONE) {
            *modeac = true;
            return &r;
        }
    }
    return nullptr;
}

void worker_main(demod_capture *c)
{
    std::unique_lock<std::mutex> held(pool.lock);
    double polled = 0;
    for (;;) {
        bool modeac = false;
        record *r = next_queued(&modeac);
        if (r && modeac) {
            run_modeac(r, c, held);
            continue;
        }
        while (r) {
            run_speculative(r, c, held);
            // Then the next buffer of its run, if still queued (it may not
            // be submitted yet: then whoever is free takes it); but first
            // this one again if it is to be repeated.
            if (r->state == REC_QUEUED) {
                if (reserved(r->seq))
                    r = nullptr;
                continue;
            }
            const uint64_t next = r->seq + 1;
            r = nullptr;
            if (next % chunk_buffers != 0 && next < pool.next_seq && record_of(next).state == REC_QUEUED)
                r = &record_of(next);
        }
        if (next_queued(&modeac) || take_input())
            continue;
        if (pool.stop) {
            pool.counts.worker_cpu_s += threadCpuSeconds();
            pool.counts.worker_poll_cpu_s += polled;
            return;
        }
        const uint64_t seen = pool.work_gen.load(std::memory_order_acquire);
        const bool input = pool.take != nullptr;
        const uint64_t queued = fifo_enqueued_count();
        pool.idle_workers++;
        held.unlock();
        const double polling = threadCpuSeconds();
        bool moved = poll_until([&] {
            return pool.work_gen.load(std::memory_order_acquire) != seen || (input && fifo_enqueued_count() != queued);
        });
        polled += threadCpuSeconds() - polling;
        held.lock();
        if (!moved && !pool.stop && pool.work_gen.load(std::memory_order_acquire) == seen) {
            pool.sleeping_workers++;
            pool.work_cond.wait(held);
            pool.sleeping_workers--;
        }
        pool.idle_workers--;
    }
}

void add_stats(const struct stats &d)
{
    struct stats &s = Modes.stats_current;
    s.demod_preambles += d.demod_preambles;
    s.demod_rejected_bad += d.demod_rejected_bad;
    s.demod_rejected_unknown_icao += d.demod_rejected_unknown_icao;
    for (int i = 0; i < 3; ++i)
        s.demod_accepted[i] += d.demod_accepted[i];
    s.noise_power_sum += d.noise_power_sum;
    s.noise_power_count += d.noise_power_count;
    s.signal_power_sum += d.signal_power_sum;
    s.signal_power_count += d.signal_power_count;
    if (d.peak_signal_power > s.peak_signal_power)
        s.peak_signal_power = d.peak_signal_power;
    s.strong_signal_count += d.strong_signal_count;
}

// Makes the record's calls against the true state, in order, up to the
// first recorded answer that is not the true one; returns how many events
// were made (events_n when all agree).
unsigned replay(record *r)
{
    uint16_t *data = r->buf->data;
    for (unsigned i = 0; i < r->events_n; ++i) {
        const event &e = r->events[i];
        switch (e.kind) {
        case EV_FILTER:
            // While the filter is the very one the run's view was copied
            // from, the answer is the same (most buffers, once the aircraft
            // are known): not looked up again.
            if (!r->view_extended && icaoFilterChanges() == r->view_changes)
                break;
            if (icaoFilterTest(e.a) != e.answer)
                return i;
            break;
        case EV_CODES:
            if (interrogatorCodesActive(e.b) != (e.answer != 0))
                return i;
            break;
        case EV_GAP:
            adaptiveGapSquared(data + e.a, (unsigned)e.b, e.c);
            break;
        case EV_SPAN:
            adaptive_update(data + e.a, (unsigned)e.b, &span_marker);
            break;
        case EV_MESSAGE:
            useModesMessage(&r->messages[e.a]);
            break;
        }
    }
    return r->events_n;
}

// Demodulates r's buffer on this thread from the true skip, the first
// `agreed` calls answered from its record (they were made by the replay).
void rerun(record *r, unsigned agreed)
{
    demod_capture *c = pool.captures.back();
    pool.set_carry(pool.merged_carry);
    if (agreed > 0) {
        c->mode = CAPTURE_REPLAY;
        c->rec = r;
        c->cursor = 0;
        c->limit = agreed;
        demod_capturing = c;
    }
    pool.demodulate(r->buf);
    if (demod_capturing || (agreed > 0 && c->cursor != agreed)) {
        fprintf(stderr, "skyloom: parallel decode: buffer %llu made fewer calls again (%u of %u); stopping\n",
                (unsigned long long)r->seq, c->cursor, agreed);
        abort();
    }
    pool.merged_carry = pool.carry();
}

// The Mode A/C detection of r's buffer, its Mode S pass merged: the
// replies a worker's run offered handed to the intake when it was given the
// true recent gap power, else the buffer detected here.
void merge_modeac(record *r)
{
    const struct adaptive_recent truth = adaptiveRecent();
    std::unique_lock<std::mutex> held(pool.lock);
    // A run going on is waited for, unless it is late: then it is left to
    // return (the record and the buffer are kept for it) and the buffer is
    // detected here.
    while (r->ac == AC_RUNNING) {
        if (late(r->ac_started)) {
            __atomic_add_fetch(&r->abandoned, 1, __ATOMIC_RELEASE);
            pool.counts.taken_over++;
            break;
        }
        const uint64_t seen = pool.done_gen.load(std::memory_order_acquire);
        held.unlock();
        const double polling = threadCpuSeconds();
        const bool moved = poll_moved(pool.done_gen, seen);
        pool.counts.merge_poll_cpu_s += threadCpuSeconds() - polling;
        held.lock();
        if (!moved && r->ac == AC_RUNNING && pool.done_gen.load(std::memory_order_acquire) == seen) {
            pool.merge_sleeping = true;
            pool.done_cond.wait_for(held, std::chrono::milliseconds(1));
            pool.merge_sleeping = false;
        }
    }
    const bool usable = r->ac == AC_DONE && !r->ac_full && same_noise(r->ac_noise, truth);
    r->ac = AC_MERGE;
    held.unlock();
    if (usable) {
        for (unsigned i = 0; i < r->ac_n; ++i)
            modeacOffer(&r->ac_candidates[i]);
        pool.counts.modeac_replayed++;
    } else {
        pool.modeac(r->buf);
        pool.counts.modeac_here++;
    }
}

}  // namespace

const struct adaptive_recent *captureRecentNoise(struct demod_capture *c)
{
    return c->mode == CAPTURE_MODEAC ? &c->rec->ac_noise : nullptr;
}

void captureModeacOffer(struct demod_capture *c, const struct modeac_candidate *candidate)
{
    record *r = c->rec;
    if (c->mode != CAPTURE_MODEAC || r->ac_full)
        return;
    if (r->ac_n == max_modeac) {
        r->ac_full = true;
        return;
    }
    r->ac_candidates[r->ac_n++] = *candidate;
}

int captureFilterTest(struct demod_capture *c, uint32_t addr)
{
    if (c->mode == CAPTURE_REPLAY)
        return replay_next(c, EV_FILTER, addr, 0).answer;
    int known = icaoFilterViewTest(&c->view, addr);
    log_event(c, EV_FILTER, known != 0, addr, 0);
    record *r = c->rec;
    if (!known && r->unknown_n < max_events)
        r->unknown[r->unknown_n++] = addr;
    return known;
}

bool captureCodesActive(struct demod_capture *c, uint64_t now)
{
    if (c->mode == CAPTURE_REPLAY)
        return replay_next(c, EV_CODES, 0, now).answer != 0;
    bool active = interrogatorCodesActiveSince(c->codes_confirmed, now);
    log_event(c, EV_CODES, active, 0, now);
    return active;
}

void captureAdaptive(struct demod_capture *c, uint16_t *samples, unsigned length, struct modesMessage *mm)
{
    const uint32_t offset = (uint32_t)(samples - c->rec->buf->data);
    const event_kind kind = mm ? EV_SPAN : EV_GAP;
    if (c->mode == CAPTURE_REPLAY) {
        replay_next(c, kind, offset, length);
        return;
    }
    // The gap's squares are summed here, off the merging thread.
    log_event(c, kind, false, offset, length, mm ? 0 : adaptiveSquares(samples, length));
}

void captureMessage(struct demod_capture *c, struct modesMessage *mm)
{
    if (c->mode == CAPTURE_REPLAY) {
        replay_next(c, EV_MESSAGE, (uint32_t)c->rec->events[c->cursor].a, mm->timestampMsg);
        return;
    }
    int index = keep_message(c, mm);
    if (index >= 0)
        log_event(c, EV_MESSAGE, false, (uint32_t)index, mm->timestampMsg);
    // The intake teaches proven addresses to the filter (when the tracker
    // takes the message, which the merge checks through the answers).
    // Only the addresses new to the view are kept for the runs after it.
    if (!mm->reliable)
        return;
    if (icaoFilterViewTest(&c->view, mm->addr)) {
        view_add(c, mm->addr);
        return;
    }
    // The tracker takes a corrected one from a new address only once a
    // second confirms it (within this run, as far as the view goes).
    if (trackNeedsConfirmation(mm)) {
        unsigned i = 0;
        while (i < c->held_n && c->held[i] != mm->addr)
            ++i;
        if (i == c->held_n) {
            if (c->held_n < sizeof c->held / sizeof c->held[0])
                c->held[c->held_n++] = mm->addr;
            return;
        }
        c->held[i] = c->held[--c->held_n];
    }
    view_add(c, mm->addr);
    record *r = c->rec;
    if (r->taught_n < max_messages)
        r->taught[r->taught_n++] = mm->addr;
}

bool parallelStart(unsigned workers, unsigned window, void (*demodulate)(struct mag_buf *), unsigned (*carry)(void),
                   void (*set_carry)(unsigned), void (*modeac)(struct mag_buf *))
{
    pool.window = window;
    pool.demodulate = demodulate;
    pool.carry = carry;
    pool.set_carry = set_carry;
    pool.modeac = modeac;
    pool.take = nullptr;
    pool.base = adaptiveRecent();
    pool.chain_end = 0;
    pool.run_seconds = 0;
    pool.pulse_squares = 0;
    pool.next_seq = pool.merge_seq = 0;
    pool.merged_carry = carry();
    pool.stop = false;
    pool.counts = {};
    pool.records.assign(window, record{});
    pool.event_memory.reset(new event[(size_t)window * max_events]);
    pool.message_memory.reset(new struct modesMessage[(size_t)window * max_messages]);
    pool.taught_memory.reset(new uint32_t[(size_t)window * max_messages * 2]);
    pool.unknown_memory.reset(new uint32_t[(size_t)window * max_events]);
    pool.teachers.resize(window);
    pool.modeac_memory.reset(modeac ? new struct modeac_candidate[(size_t)window * max_modeac] : nullptr);
    for (unsigned i = 0; i < window; ++i) {
        pool.records[i].events = &pool.event_memory[(size_t)i * max_events];
        pool.records[i].messages = &pool.message_memory[(size_t)i * max_messages];
        pool.records[i].taught = &pool.taught_memory[(size_t)i * 2 * max_messages];
        pool.records[i].done_taught = pool.records[i].taught + max_messages;
        pool.records[i].unknown = &pool.unknown_memory[(size_t)i * max_events];
        if (modeac)
            pool.records[i].ac_candidates = &pool.modeac_memory[(size_t)i * max_modeac];
    }
    for (unsigned i = 0; i < workers + 1; ++i) {
        pool.captures.push_back(new demod_capture{});
        pool.captures.back()->view_added = true;  // nothing copied yet
        pool.captures.back()->pending.resize((size_t)window * max_messages);
    }
    // The demodulators fill their tables on the first call: an empty buffer
    // does it here, before any worker runs.
    static uint16_t empty_samples[MODES_MIN_OVERLAP + 3] = {};
    struct mag_buf empty = {};
    empty.data = empty_samples;
    empty.totalLength = empty.validLength = empty.overlap = MODES_MIN_OVERLAP + 3;
    struct stats scratch = {};
    struct stats *saved = demod_stats;
    demod_stats = &scratch;
    demodulate(&empty);
    if (modeac) {
        // No reply in it: nothing is offered.
        modeac(&empty);
    }
    demod_stats = saved;
    set_carry(pool.merged_carry);
    pool.published_changes = icaoFilterChanges() - 1;  // the first is copied
    parallelPublish();
    try {
        for (unsigned i = 0; i < workers; ++i)
            pool.threads.emplace_back(worker_main, pool.captures[i]);
    } catch (const std::system_error &) {
        fprintf(stderr, "skyloom: cannot start the demodulation worker threads\n");
        parallelStop();
        return false;
    }
    return true;
}

void parallelSubmit(struct mag_buf *buf)
{
    std::unique_lock<std::mutex> held(pool.lock);
    // Not while a run taken over still uses the record (parallelInFlight
    // counts it in flight meanwhile).
    while (record_of(pool.next_seq).abandoned) {
        pool.merge_sleeping = true;
        pool.done_cond.wait(held);
        pool.merge_sleeping = false;
    }
    submit(buf);
}

void parallelTakeFrom(struct mag_buf *(*take)(void))
{
    std::lock_guard<std::mutex> held(pool.lock);
    pool.take = take;
    if (take)
        wake_any_worker();  // the input may hold buffers already
}

void parallelTake(void)
{
    std::unique_lock<std::mutex> held(pool.lock);
    // With nothing else in flight, a record that a run taken over still
    // uses is waited for (that run returns soon).
    while (pool.next_seq == pool.merge_seq && record_of(pool.next_seq).abandoned) {
        pool.merge_sleeping = true;
        pool.done_cond.wait(held);
        pool.merge_sleeping = false;
    }
    take_input();
}

unsigned parallelInFlight(void)
{
    std::lock_guard<std::mutex> held(pool.lock);
    // A record a run taken over still uses counts as in flight.
    if (pool.next_seq > pool.merge_seq && __atomic_load_n(&record_of(pool.next_seq).abandoned, __ATOMIC_ACQUIRE))
        return pool.window;
    return (unsigned)(pool.next_seq - pool.merge_seq);
}

void parallelRelease(struct mag_buf *buf)
{
    {
        std::lock_guard<std::mutex> held(pool.lock);
        if (pool.merge_seq > 0) {
            record &r = record_of(pool.merge_seq - 1);
            if (r.buf == buf && r.abandoned) {
                r.release = buf;  // handed back when the run returns
                return;
            }
        }
    }
    fifo_release(buf);
}

struct mag_buf *parallelMerge(void (*before)(struct mag_buf *), unsigned wait_ms)
{
    std::unique_lock<std::mutex> held(pool.lock);
    if (pool.merge_seq == pool.next_seq)
        return nullptr;
    record *r = &record_of(pool.merge_seq);
    const unsigned start = effective_start(*r, pool.merged_carry);
    bool in_order = false;
    if (r->state == REC_QUEUED && (pool.idle_workers == 0 || late(r->queued))) {
        // No worker has started it, and none is free (or one has been for
        // long): demodulated here, in order.
        in_order = true;
    } else if (r->state == REC_RUNNING && late(r->started) && __atomic_load_n(&r->converted, __ATOMIC_ACQUIRE)) {
        // Late: demodulated here, in order; the run returns to a record
        // (and a buffer) kept for it.
        in_order = true;
        __atomic_add_fetch(&r->abandoned, 1, __ATOMIC_RELEASE);
        pool.counts.taken_over++;
    } else if (r->state == REC_RUNNING || r->state == REC_QUEUED) {
        // Not meanwhile demodulating another buffer here: the merge would
        // wait for it, and the workers for the merge. (A queued one is
        // about to be taken by a free worker.)
        const uint64_t seen = pool.done_gen.load(std::memory_order_acquire);
        held.unlock();
        const double polling = threadCpuSeconds();
        const bool moved = poll_moved(pool.done_gen, seen);
        pool.counts.merge_poll_cpu_s += threadCpuSeconds() - polling;
        if (moved)
            return nullptr;
        held.lock();
        if (pool.done_gen.load(std::memory_order_acquire) == seen) {
            // At most until the run becomes late.
            double wait = wait_ms * 1e-3;
            if (pool.run_seconds > 0)
                wait = std::min(wait, (r->state == REC_RUNNING ? r->started : r->queued) +
                                          late_runs * pool.run_seconds - monotonic_seconds());
            pool.merge_sleeping = true;
            pool.done_cond.wait_for(held, std::chrono::duration<double>(std::max(0.0, wait)));
            pool.merge_sleeping = false;
        }
        return nullptr;
    }
    const bool usable = !in_order && effective_start(*r, r->assumed) == start;
    r->state = REC_MERGING;
    // The next buffer was left to the worker of this one (the second of its
    // pair): any worker may take it now.
    if (pool.merge_seq + 1 < pool.next_seq && record_of(pool.merge_seq + 1).state == REC_QUEUED)
        wake_any_worker();
    held.unlock();

    magbufConvert(r->buf);
    before(r->buf);
    if (in_order) {
        pool.set_carry(pool.merged_carry);
        pool.demodulate(r->buf);
        pool.merged_carry = pool.carry();
        pool.counts.in_order++;
    } else if (!usable) {
        rerun(r, 0);
        pool.counts.rerun_skip++;
    } else {
        unsigned agreed = replay(r);
        if (agreed == r->events_n && !r->full) {
            add_stats(r->stats);
            decoderCountsAdd(&r->decoder);
            pool.merged_carry = r->carry;
            pool.counts.replayed++;
        } else {
            rerun(r, agreed);
            pool.counts.rerun_answer++;
        }
    }
    if (pool.modeac)
        merge_modeac(r);
    pool.counts.buffers++;

    const struct adaptive_recent noise = adaptiveRecent();
    held.lock();
    // A pulse is taken to be some 10 dB above the noise between replies.
    pool.pulse_squares = noise.known ? 9 * noise.power * 65535.0 * 65535.0 : 0;
    struct mag_buf *buf = r->buf;
    r->state = REC_FREE;
    if (!r->abandoned)
        r->buf = nullptr;
    pool.merge_seq++;
    // A buffer that waited for its predecessor (starts_in_reply) may go.
    if (pool.merge_seq < pool.next_seq && record_of(pool.merge_seq).state == REC_QUEUED &&
        record_of(pool.merge_seq).busy_start)
        wake_any_worker();
    if (pool.modeac) {
        // The chain after it holds while it foresaw the true value.
        pool.base = adaptiveRecent();
        if (r->seq >= pool.chain_end || !same_noise(r->chain, pool.base))
            pool.chain_end = pool.merge_seq;
        if (extend_chain())
            wake_any_worker();
    }
    // The next buffer's run may have started from another skip.
    if (pool.merge_seq < pool.next_seq) {
        record &next = record_of(pool.merge_seq);
        if (next.state == REC_DONE && effective_start(next, next.assumed) != effective_start(next, pool.merged_carry))
            requeue(next, pool.counts.restarted);
    }
    return buf;
}

void parallelWaitRecords(void)
{
    std::unique_lock<std::mutex> held(pool.lock);
    auto all_done = [] {
        for (uint64_t s = pool.merge_seq; s < pool.next_seq; ++s)
            if (record_of(s).state != REC_DONE || (pool.modeac && record_of(s).ac != AC_DONE))
                return false;
        return true;
    };
    while (!all_done()) {
        pool.merge_sleeping = true;
        pool.done_cond.wait(held);
        pool.merge_sleeping = false;
    }
}

void parallelPublish(void)
{
    // The filter changes in few buffers once the aircraft are known: copied
    // only when it did.
    const uint64_t changes = icaoFilterChanges();
    std::lock_guard<std::mutex> held(pool.published_lock);
    if (changes != pool.published_changes) {
        icaoFilterCopy(&pool.published);
        pool.published_changes = changes;
    }
    pool.published_codes = interrogatorCodesLastConfirmed();
}

void parallelFinish(void)
{
    std::lock_guard<std::mutex> held(pool.lock);
    pool.stop = true;
    pool.work_gen.fetch_add(1, std::memory_order_release);  // a polling worker sees it at once
    pool.work_cond.notify_all();
}

void parallelStop(void)
{
    parallelFinish();
    for (std::thread &t : pool.threads)
        t.join();
    pool.take = nullptr;
    pool.threads.clear();
    for (demod_capture *c : pool.captures)
        delete c;
    pool.captures.clear();
    pool.records.clear();
}

struct parallel_counts parallelCounts(void)
{
    return pool.counts;
}
