// The one delivery path of the sources: losses counted, buffers stamped on
// the 12 MHz clock, samples converted behind the overlap and queued.
#include <algorithm>
#include <cstring>

#include "sdr.h"

// Overwrites *d without freeing anything, so a delivery that is already open must be closed first.
bool delivery_open(struct sample_delivery *d, input_format_t format, double sample_rate)
{
    *d = sample_delivery{};
    d->sample_rate = sample_rate;
    d->bytes_per_sample = format == INPUT_UC8 ? 2 : 4;
    d->convert = init_converter(format, sample_rate, Modes.dc_filter, &d->converter_state);
    if (!d->convert) {
        if (d->converter_state)
            cleanup_converter(d->converter_state);
        d->converter_state = nullptr;
        return false;
    }
    return true;
}

void delivery_close(struct sample_delivery *d)
{
    if (d->converter_state)
        cleanup_converter(d->converter_state);
    d->converter_state = nullptr;
    d->convert = nullptr;
}

// Restarts the counts but keeps the converter state, so a DC estimate carries over.
void delivery_start(struct sample_delivery *d)
{
    d->sample_counter = 0;
    d->dropped = 0;
    d->gap = false;
}

// Marks a break of unknown length: the next buffer is flagged discontinuous even with a dropped
// count of 0.
void delivery_gap(struct sample_delivery *d)
{
    d->gap = true;
}

void delivery_fill(struct sample_delivery *d, struct mag_buf *buf, void *samples, unsigned n, double device_time,
                   uint64_t sys_ms)
{
    buf->flags = 0;
    if (d->dropped || d->gap) {
        buf->flags = MAGBUF_DISCONTINUOUS;
        buf->dropped = d->dropped;
    }
    d->dropped = 0;
    d->gap = false;

    // A negative device_time means the source has none, and the running count is used. At 2.4 MHz
    // a sample is 5 ticks, so sample 1000 is stamped 5000.
    double first = device_time >= 0 ? device_time : (double)d->sample_counter;
    buf->sampleTimestamp = (uint64_t)(first * 12000000.0 / d->sample_rate);
    // Advances by all n, including samples cut off below, so later stamps stay right.
    d->sample_counter += n;
    buf->sysTimestamp = sys_ms;

    // What does not fit behind the overlap is lost and reported on the next
    // buffer.
    unsigned room = buf->totalLength > buf->overlap ? buf->totalLength - buf->overlap : 0;
    unsigned todo = std::min(n, room);
    d->dropped = n - todo;
    // The DC filter carries state from sample to sample and must run in stream order, so it rules
    // out deferring.
    if (buf->raw && !Modes.dc_filter) {
        // Deferred: only the tail the next buffer's overlap repeats now.
        if (samples != buf->raw)
            memcpy(buf->raw, samples, (size_t)todo * d->bytes_per_sample);
        unsigned tail = std::min(todo, buf->overlap);
        double level, power;
        d->convert(static_cast<unsigned char *>(samples) + (size_t)(todo - tail) * d->bytes_per_sample,
                   buf->data + buf->overlap + todo - tail, tail, d->converter_state, &level, &power);
        buf->raw_pending = todo;
        buf->raw_convert = d->convert;
    } else {
        d->convert(samples, buf->data + buf->overlap, todo, d->converter_state, &buf->mean_level, &buf->mean_power);
    }
    buf->validLength = buf->overlap + todo;
    fifo_enqueue(buf);
}

// Does not wait: without a free buffer the block is counted as dropped, reported on the next
// buffer filled, and false is returned.
bool delivery_block(struct sample_delivery *d, void *samples, unsigned n, double device_time, unsigned lost)
{
    d->sample_counter += lost;
    d->dropped += lost;
    struct mag_buf *buf = fifo_acquire(0);
    if (!buf) {
        d->sample_counter += n;
        d->dropped += n;
        return false;
    }
    // Dates the first sample, not the last: 120000 samples at 2.4 MHz put it 50 ms before now.
    uint64_t arrival = mstime() - (uint64_t)(n * 1000.0 / d->sample_rate);
    delivery_fill(d, buf, samples, n, device_time, arrival);
    return true;
}
