// The source tests' harness (see source_harness.h).
#include "source_harness.h"

#include <cstring>

#include "decode.h"
#include "demod.h"
#include "icao_filter.h"
#include "iq_synth.h"
#include "kiln.h"
#include "modes_builder.h"
#include "output.h"
#include "pipeline.h"

namespace {

// Where collect() puts messages. It is null except while source_drain() runs with a list to fill.
std::vector<source_message> *collected = nullptr;

// Output sink that source_drain() installs. It copies out the fields the tests compare, so nothing
// kept refers to the demodulator's message.
void collect(const struct modesMessage *mm, void *)
{
    if (!collected)
        return;
    source_message m{};
    m.msgtype = mm->msgtype;
    m.addr = mm->addr;
    memcpy(m.msg, mm->msg, sizeof m.msg);
    m.timestampMsg = mm->timestampMsg;
    collected->push_back(m);
}

}  // namespace

void source_setup(unsigned buffers, unsigned samples, unsigned overlap)
{
    // The defaults come first so that the rate and frequency set below override them.
    modesInitDefaults();
    Modes.sample_rate = 2400000.0;
    Modes.freq = 1090000000;
    Modes.exit.store(0);
    kiln_init();
    icaoFilterInit();
    fifo_create(buffers, samples, overlap);
}

void source_teardown(void)
{
    // Releases what is still queued, so no buffer is outstanding when the FIFO is destroyed.
    source_drain(false);
    fifo_destroy();
}

// The overlap is turned into 12 MHz ticks with the current Modes.sample_rate, so the rate must not
// change between queueing and capture. At 2.4 MHz an overlap of 320 samples gives 1600 ticks.
struct source_buffer source_capture(struct mag_buf *buf)
{
    // The FIFO moved the stamp back to data[0]; undo that.
    uint64_t overlap_ticks = (uint64_t)(buf->overlap * 12000000.0 / Modes.sample_rate);
    return source_buffer{
        buf->validLength,  buf->overlap,
        buf->totalLength,  buf->flags,
        buf->dropped,      buf->sampleTimestamp + overlap_ticks,
        buf->sysTimestamp, buf->mean_level,
        buf->mean_power,   std::vector<uint16_t>(buf->data + buf->overlap, buf->data + buf->validLength)};
}

// With demodulate, the sink list is cleared before and after the run, so sinks a test installed
// itself do not survive the call. Without it nothing is decoded and *messages is left as it was.
std::vector<source_buffer> source_drain(bool demodulate, std::vector<source_message> *messages)
{
    std::vector<source_buffer> out;
    collected = messages;
    if (demodulate)
        (outputClearSinks(), outputAddSink("test", collect, nullptr));
    while (struct mag_buf *buf = fifo_dequeue(0)) {
        // Copied before demodulation, so the result shows the buffer as it was dequeued.
        out.push_back(source_capture(buf));
        if (demodulate)
            demodulate2400(buf);
        fifo_release(buf);
    }
    if (demodulate)
        outputClearSinks();
    // The caller's list may go out of scope after this call, so the pointer to it is dropped.
    collected = nullptr;
    return out;
}

// Works in floating-point I/Q: noise first, then each reply added on top, and one quantisation at
// the end. Replies that overlap therefore sum before they are rounded to the output format.
std::vector<uint8_t> source_replies(input_format_t fmt, size_t n, const std::vector<double> &starts, const uint8_t *msg,
                                    int bits, double dbfs, double noise_power, uint32_t seed)
{
    std::vector<float> iq(2 * n, 0.0f);
    struct iqsynth_rng rng;
    iqsynth_seed(&rng, seed);
    iqsynth_add_noise(iq.data(), n, noise_power, &rng);
    for (double start : starts)
        iqsynth_add_modes(iq.data(), 0, n, 2400000.0, start, msg, bits, iqsynth_dbfs_to_amplitude(dbfs), 0.3);
    // 1000 samples take 2000 bytes as UC8 and 4000 in the 16-bit formats.
    std::vector<uint8_t> bytes(n * (fmt == INPUT_UC8 ? 2 : 4));
    iqsynth_quantize(iq.data(), n, fmt, bytes.data());
    return bytes;
}

struct source_recording source_ident_recording(input_format_t fmt, size_t n, double start_sample, uint32_t addr,
                                               double level_dbfs)
{
    source_recording rec;
    memset(rec.msg, 0, sizeof rec.msg);
    rec.addr = addr;
    rec.bits = modesBuildIdent(rec.msg, 17, 5, addr, 4, 0, "SKY123  ");
    std::vector<uint8_t> bytes = source_replies(fmt, n, {start_sample}, rec.msg, rec.bits, level_dbfs, 1e-6, 7);
    // The 2 * n int16 values are 4 * n bytes, which a 16-bit format fills exactly. UC8 data would
    // fill only the first half and leave the rest zero.
    rec.iq.assign(2 * n, 0);
    memcpy(rec.iq.data(), bytes.data(), bytes.size());
    return rec;
}

// The level and power the converter reports are discarded; only the magnitudes are returned.
std::vector<uint16_t> convertUc8(const std::vector<uint8_t> &bytes, size_t samples)
{
    std::vector<uint16_t> out(samples);
    struct converter_state *state = nullptr;
    iq_convert_fn fn = init_converter(INPUT_UC8, 2400000.0, 0, &state);
    if (!fn)
        return {};  // the caller's comparison then fails
    double level = 0, power = 0;
    std::vector<uint8_t> in(bytes.begin(), bytes.begin() + 2 * samples);
    fn(in.data(), out.data(), (unsigned)samples, state, &level, &power);
    cleanup_converter(state);
    return out;
}
