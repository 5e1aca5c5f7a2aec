// The sample FIFO between the source thread and the demodulation thread.
#include "pipeline.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "kiln.h"
#include "sdr.h"

namespace {

// The producer sums the squares of each buffer's samples by blocks (a prefix
// of exact 64-bit sums) so the gap power of the noise measure costs the
// demodulation thread two short edges a gap instead of every gap sample. On
// by default where a spare core is the usual case and the pass is cheap
// (x86-64); elsewhere the instruction count of the whole program is the
// budget, and the pass would cost about what it saves.
constexpr unsigned SQUARE_BLOCK = 128;
#if defined(__x86_64__)
constexpr bool squares_default = true;
#else
constexpr bool squares_default = false;
#endif

struct fifo_state {
    std::mutex lock;
    std::condition_variable free_cond;   // a buffer came back to the free list
    std::condition_variable queue_cond;  // a buffer was queued, or halt
    std::condition_variable drain_cond;  // the consumer finished a buffer, or halt

    struct mag_buf *pool = nullptr;  // every buffer, for fifo_destroy
    uint16_t *sample_memory = nullptr;
    unsigned pool_size = 0;

    struct mag_buf *free_list = nullptr;
    struct mag_buf *queue_head = nullptr;
    struct mag_buf *queue_tail = nullptr;
    unsigned in_consumer = 0;  // dequeued but not yet released
    unsigned queued = 0;       // enqueued, not yet dequeued
    unsigned free_count = 0;   // buffers on free_list
    unsigned refill_at = 1;    // free buffers that wake a waiting producer
    bool halted = false;
    bool input_ended = false;  // fifo_end_of_input: nothing more will be enqueued

    unsigned overlap = 0;
    uint16_t *carry = nullptr;            // the last `overlap` samples enqueued
    unsigned char *raw_memory = nullptr;  // fifo_defer_conversion (mapped)
    size_t raw_bytes = 0;                 // ... its size
    size_t raw_per_buffer = 0;            // ... a buffer's
    unsigned raw_sample_bytes = 0;        // ... a sample's

    bool squares = squares_default;  // fifo_measure_squares
    // Per buffer: prefix[k] = sum of squares of data[0 .. k * SQUARE_BLOCK)
    // for k <= prefix_blocks (0: none for its present contents).
    uint64_t *square_prefix = nullptr;
    unsigned *prefix_blocks = nullptr;
    unsigned prefix_stride = 0;
};

fifo_state fifo;
std::atomic<uint64_t> enqueued_count{0};
std::atomic_bool read_failed{false};  // magbufConvert
// Buffers queued before one that let the producer convert it itself.
constexpr unsigned convert_when_queued = 4;

unsigned pool_index(const struct mag_buf *buf)
{
    return (unsigned)(buf - fifo.pool);
}

// The prefix of a filled buffer (its producer's or consumer's thread).
void make_square_prefix(struct mag_buf *buf)
{
    const unsigned i = pool_index(buf);
    if (!fifo.square_prefix || buf->raw_pending) {
        if (fifo.prefix_blocks)
            fifo.prefix_blocks[i] = 0;
        return;
    }
    const unsigned valid = buf->validLength < buf->totalLength ? buf->validLength : buf->totalLength;
    const unsigned blocks = valid / SQUARE_BLOCK;
    uint64_t *prefix = fifo.square_prefix + (size_t)i * fifo.prefix_stride;
    uint64_t sum = 0;
    prefix[0] = 0;
    for (unsigned k = 0; k < blocks; ++k) {
        uint64_t part;
        kiln.sum_squares_u16(buf->data + (size_t)k * SQUARE_BLOCK, SQUARE_BLOCK, &part);
        sum += part;
        prefix[k + 1] = sum;
    }
    fifo.prefix_blocks[i] = blocks;
}

bool wait_with_timeout(std::condition_variable &cond, std::unique_lock<std::mutex> &held, uint32_t timeout_ms,
                       auto ready)
{
    if (ready())
        return true;
    if (timeout_ms == 0)
        return false;
    return cond.wait_for(held, std::chrono::milliseconds(timeout_ms), ready);
}

}  // namespace

bool fifo_create(unsigned buffers, unsigned samples, unsigned overlap)
{
    if (buffers == 0 || samples == 0) {
        fprintf(stderr, "fifo: invalid geometry (%u buffers of %u samples)\n", buffers, samples);
        return false;
    }
    fifo_destroy();

    unsigned total = overlap + samples;
    fifo.pool = static_cast<struct mag_buf *>(calloc(buffers, sizeof(struct mag_buf)));
    fifo.sample_memory = static_cast<uint16_t *>(calloc((size_t)buffers * total + overlap, sizeof(uint16_t)));
    if (!fifo.pool || !fifo.sample_memory) {
        fprintf(stderr, "fifo: failed to allocate %u sample buffers\n", buffers);
        fifo_destroy();
        return false;
    }
    if (fifo.squares) {
        fifo.prefix_stride = total / SQUARE_BLOCK + 1;
        fifo.square_prefix = static_cast<uint64_t *>(malloc((size_t)buffers * fifo.prefix_stride * sizeof(uint64_t)));
        fifo.prefix_blocks = static_cast<unsigned *>(calloc(buffers, sizeof(unsigned)));
        if (!fifo.square_prefix || !fifo.prefix_blocks) {
            fprintf(stderr, "fifo: failed to allocate %u sample buffers\n", buffers);
            fifo_destroy();
            return false;
        }
    }
    fifo.pool_size = buffers;
    fifo.free_count = buffers;
    // A producer that found no free buffer sleeps until a few are free, then
    // fills them in a row: one wake-up per batch, not one per buffer, while
    // the rest of the pool keeps the consumer busy.
    fifo.refill_at = buffers >= 2 * FIFO_REFILL_BATCH ? FIFO_REFILL_BATCH : 1;
    fifo.overlap = overlap;
    fifo.carry = fifo.sample_memory + (size_t)buffers * total;
    fifo.halted = false;
    fifo.input_ended = false;
    enqueued_count.store(0);
    fifo.in_consumer = 0;
    fifo.queued = 0;
    fifo.queue_head = fifo.queue_tail = nullptr;
    fifo.free_list = nullptr;
    for (unsigned i = buffers; i-- > 0;) {
        struct mag_buf *buf = &fifo.pool[i];
        buf->data = fifo.sample_memory + (size_t)i * total;
        buf->totalLength = total;
        buf->overlap = overlap;
        buf->next = fifo.free_list;
        fifo.free_list = buf;
    }
    return true;
}

void fifo_destroy(void)
{
    std::lock_guard<std::mutex> held(fifo.lock);
    free(fifo.pool);
    free(fifo.sample_memory);
    if (fifo.raw_memory)
        munmap(fifo.raw_memory, fifo.raw_bytes);
    free(fifo.square_prefix);
    free(fifo.prefix_blocks);
    fifo.square_prefix = nullptr;
    fifo.prefix_blocks = nullptr;
    fifo.raw_memory = nullptr;
    fifo.pool = nullptr;
    fifo.sample_memory = nullptr;
    fifo.carry = nullptr;
    fifo.pool_size = 0;
    fifo.free_count = 0;
    fifo.free_list = fifo.queue_head = fifo.queue_tail = nullptr;
    fifo.in_consumer = 0;
    fifo.queued = 0;
}

bool magbufReadFailed(void)
{
    return read_failed.load();
}

bool fifo_defer_conversion(unsigned bytes_per_sample)
{
    std::lock_guard<std::mutex> held(fifo.lock);
    if (!fifo.pool || fifo.raw_memory)
        return fifo.pool != nullptr;
    size_t per_buffer = (size_t)(fifo.pool[0].totalLength - fifo.overlap) * bytes_per_sample;
    // Mapped, so that the pages only ever written where a buffer is read
    // from a pipe take memory: a regular file's buffers keep only the
    // overlap's tail bytes here (the rest is read where it is converted).
    void *memory =
        mmap(nullptr, per_buffer * fifo.pool_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        fprintf(stderr, "fifo: failed to allocate the raw sample buffers\n");
        return false;
    }
    fifo.raw_memory = static_cast<unsigned char *>(memory);
    fifo.raw_bytes = per_buffer * fifo.pool_size;
    fifo.raw_per_buffer = per_buffer;
    fifo.raw_sample_bytes = bytes_per_sample;
    for (unsigned i = 0; i < fifo.pool_size; ++i)
        fifo.pool[i].raw = fifo.raw_memory + per_buffer * i;
    return true;
}

namespace {
// A converting thread's copy of a buffer's bytes read from the file: the
// same memory for every buffer it converts, so the read stays in its cache
// instead of passing through every buffer's raw storage. Null when it
// cannot be allocated (said once).
unsigned char *convert_scratch(void)
{
    thread_local std::unique_ptr<unsigned char[]> scratch;
    thread_local size_t size = 0;
    if (size < fifo.raw_per_buffer) {
        scratch.reset(new (std::nothrow) unsigned char[fifo.raw_per_buffer]);
        size = scratch ? fifo.raw_per_buffer : 0;
    }
    return scratch.get();
}
}  // namespace

void magbufConvert(struct mag_buf *buf)
{
    if (!buf->raw_pending)
        return;
    unsigned char *from = static_cast<unsigned char *>(buf->raw);
    if (buf->raw_fd >= 0) {
        // The bytes before the tail from the file, then the tail as read.
        unsigned char *to = convert_scratch();
        if (!to) {
            if (!read_failed.exchange(true))
                fprintf(stderr, "ifile: out of memory for the conversion buffer\n");
            memset(buf->data + buf->overlap, 0, (size_t)buf->raw_pending * sizeof(uint16_t));
            buf->raw_fd = -1;
            buf->raw_pending = 0;
            return;
        }
        memcpy(to + buf->raw_head_bytes, from + buf->raw_head_bytes,
               (size_t)buf->raw_pending * fifo.raw_sample_bytes - buf->raw_head_bytes);
        from = to;
        size_t have = 0;
        while (have < buf->raw_head_bytes) {
            ssize_t got = pread(buf->raw_fd, to + have, buf->raw_head_bytes - have, (off_t)(buf->raw_offset + have));
            if (got > 0) {
                have += (size_t)got;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (!read_failed.exchange(true))
                fprintf(stderr, "ifile: error reading input file: %s\n",
                        got < 0 ? strerror(errno) : "it became shorter while it was read");
            memset(to + have, 0, buf->raw_head_bytes - have);
            break;
        }
        buf->raw_fd = -1;
    }
    buf->raw_convert(from, buf->data + buf->overlap, buf->raw_pending, nullptr, &buf->mean_level, &buf->mean_power);
    buf->raw_pending = 0;
}

struct mag_buf *fifo_acquire(uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> held(fifo.lock);
    if (!fifo.pool)
        return nullptr;
    // A free buffer is taken at once; without one, wait for a batch to come
    // free (or take what is free when the time is up).
    if (!fifo.free_list)
        wait_with_timeout(fifo.free_cond, held, timeout_ms,
                          [] { return fifo.halted || fifo.free_count >= fifo.refill_at; });
    if (fifo.halted || !fifo.free_list)
        return nullptr;

    struct mag_buf *buf = fifo.free_list;
    fifo.free_list = buf->next;
    --fifo.free_count;
    buf->next = nullptr;
    // The overlap repeats the end of the previous buffer (zeros before the first).
    memcpy(buf->data, fifo.carry, fifo.overlap * sizeof(uint16_t));
    buf->validLength = buf->overlap;
    buf->flags = 0;
    buf->dropped = 0;
    buf->sampleTimestamp = 0;
    buf->sysTimestamp = 0;
    buf->mean_level = 0;
    buf->mean_power = 0;
    buf->raw_pending = 0;
    buf->raw_fd = -1;
    return buf;
}

void fifo_enqueue(struct mag_buf *buf)
{
    // A buffer whose conversion waits for its consumer (a parallel decode's
    // workers) is converted here when enough are queued before it: the
    // consumer needs it only later, and the producer would otherwise wait
    // for free buffers meanwhile.
    if (buf->raw_pending) {
        bool convert_now;
        {
            std::lock_guard<std::mutex> held(fifo.lock);
            convert_now = fifo.queued >= convert_when_queued;
        }
        if (convert_now)
            magbufConvert(buf);
    }
    make_square_prefix(buf);
    std::lock_guard<std::mutex> held(fifo.lock);
    // Keep the last `overlap` samples of the stream for the next buffer.
    // validLength >= overlap always, so this window is the stream's tail even
    // when the buffer brought fewer than `overlap` new samples.
    unsigned valid = buf->validLength < buf->overlap ? buf->overlap : buf->validLength;
    if (valid > buf->totalLength)
        valid = buf->totalLength;
    memmove(fifo.carry, buf->data + valid - fifo.overlap, fifo.overlap * sizeof(uint16_t));

    buf->next = nullptr;
    if (fifo.queue_tail)
        fifo.queue_tail->next = buf;
    else
        fifo.queue_head = buf;
    fifo.queue_tail = buf;
    ++fifo.queued;
    enqueued_count.fetch_add(1, std::memory_order_release);
    fifo.queue_cond.notify_one();
}

void fifo_drain(void)
{
    std::unique_lock<std::mutex> held(fifo.lock);
    fifo.drain_cond.wait(held, [] {
        return fifo.halted ? (fifo.queue_head == nullptr) : (fifo.queue_head == nullptr && fifo.in_consumer == 0);
    });
}

void fifo_end_of_input(void)
{
    std::lock_guard<std::mutex> held(fifo.lock);
    fifo.input_ended = true;
    fifo.queue_cond.notify_all();
}

bool fifo_wait_queued(uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> held(fifo.lock);
    wait_with_timeout(fifo.queue_cond, held, timeout_ms,
                      [] { return fifo.halted || fifo.input_ended || fifo.queue_head != nullptr; });
    return fifo.queue_head != nullptr;
}

struct mag_buf *fifo_dequeue(uint32_t timeout_ms)
{
    std::unique_lock<std::mutex> held(fifo.lock);
    bool got = wait_with_timeout(fifo.queue_cond, held, timeout_ms,
                                 [] { return fifo.halted || fifo.input_ended || fifo.queue_head != nullptr; });
    if (!got || !fifo.queue_head)
        return nullptr;

    struct mag_buf *buf = fifo.queue_head;
    fifo.queue_head = buf->next;
    if (!fifo.queue_head)
        fifo.queue_tail = nullptr;
    --fifo.queued;
    buf->next = nullptr;
    ++fifo.in_consumer;
    held.unlock();

    // Sources stamp the first new sample, data[overlap]; the demodulators count
    // from data[0]. Move the stamps back by the overlap. The receive clock is
    // modular, so the first buffer's stamp may wrap below zero: message times
    // computed from it come out right because replies lie in the new samples.
    double overlap_ticks = buf->overlap * 12000000.0 / (Modes.sample_rate > 0 ? Modes.sample_rate : 2400000.0);
    buf->sampleTimestamp -= (uint64_t)overlap_ticks;
    buf->sysTimestamp -= (uint64_t)(overlap_ticks / 12000.0);
    // After lost samples the overlap no longer precedes the new samples in
    // time: clear it so nothing is found there with a wrong time.
    if (buf->flags & MAGBUF_DISCONTINUOUS) {
        memset(buf->data, 0, buf->overlap * sizeof(uint16_t));
        if (fifo.prefix_blocks)
            fifo.prefix_blocks[pool_index(buf)] = 0;
    }
    // The block sums were written on the producer's core: fetch them now
    // rather than with a miss at every gap.
    if (fifo.prefix_blocks) {
        const unsigned i = pool_index(buf);
        const uint64_t *prefix = fifo.square_prefix + (size_t)i * fifo.prefix_stride;
        for (unsigned k = 0; k <= fifo.prefix_blocks[i]; k += 64 / sizeof(uint64_t))
            __builtin_prefetch(prefix + k);
    }
    return buf;
}

void fifo_release(struct mag_buf *buf)
{
    std::lock_guard<std::mutex> held(fifo.lock);
    buf->next = fifo.free_list;
    fifo.free_list = buf;
    ++fifo.free_count;
    if (fifo.in_consumer > 0)
        --fifo.in_consumer;
    if (fifo.free_count >= fifo.refill_at)
        fifo.free_cond.notify_one();
    fifo.drain_cond.notify_all();
}

void fifo_halt(void)
{
    std::lock_guard<std::mutex> held(fifo.lock);
    fifo.halted = true;
    fifo.free_cond.notify_all();
    fifo.queue_cond.notify_all();
    fifo.drain_cond.notify_all();
}

uint64_t fifo_enqueued_count(void)
{
    return enqueued_count.load(std::memory_order_acquire);
}

bool fifo_halted(void)
{
    std::lock_guard<std::mutex> held(fifo.lock);
    return fifo.halted;
}

bool fifo_finished(void)
{
    std::lock_guard<std::mutex> held(fifo.lock);
    return (fifo.halted || fifo.input_ended) && fifo.queue_head == nullptr;
}

bool fifo_measure_squares(bool on)
{
    const bool was = fifo.squares;
    fifo.squares = on;
    return was;
}

namespace {
// The pool buffer holding samples (*index) and their offset in it; false
// outside the pool or without block sums.
bool pool_position(const uint16_t *samples, size_t *index, size_t *offset)
{
    if (!fifo.prefix_blocks || !fifo.pool_size)
        return false;
    const uintptr_t base = (uintptr_t)fifo.sample_memory, at = (uintptr_t)samples;
    if (at < base)
        return false;
    const size_t total = fifo.pool[0].totalLength;
    const size_t from_start = (at - base) / sizeof(uint16_t);
    *index = from_start / total;
    *offset = from_start - *index * total;
    return *index < fifo.pool_size;
}
}  // namespace

void fifo_prefetch_squares(const uint16_t *gap)
{
    size_t i, from;
    if (pool_position(gap, &i, &from))
        __builtin_prefetch(fifo.square_prefix + i * fifo.prefix_stride + (from + SQUARE_BLOCK - 1) / SQUARE_BLOCK);
}

bool fifo_sum_squares(const uint16_t *samples, unsigned length, uint64_t *sum)
{
    size_t i, from;
    if (!pool_position(samples, &i, &from))
        return false;
    const size_t to = from + length;
    // Whole blocks inside [from, to) from the prefix, the edges summed here.
    const size_t first = (from + SQUARE_BLOCK - 1) / SQUARE_BLOCK;
    size_t last = to / SQUARE_BLOCK;
    if (last > fifo.prefix_blocks[i])
        last = fifo.prefix_blocks[i];
    if (last <= first)
        return false;
    const uint64_t *prefix = fifo.square_prefix + i * fifo.prefix_stride;
    uint64_t head = 0, tail = 0;
    kiln.sum_squares_u16(samples, (unsigned)(first * SQUARE_BLOCK - from), &head);
    const uint16_t *after = samples + (last * SQUARE_BLOCK - from);
    kiln.sum_squares_u16(after, (unsigned)(to - last * SQUARE_BLOCK), &tail);
    *sum = head + (prefix[last] - prefix[first]) + tail;
    return true;
}
