// End-to-end helpers for the device source tests (see radio_e2e.h).
#include "radio_e2e.h"

#include <cstring>

#include "demod.h"
#include "pipeline.h"
#include "icao_filter.h"
#include "iq_synth.h"
#include "kiln.h"
#include "decode.h"
#include "output.h"
#include "modes_builder.h"

// Synthesizes a noisy recording with one reply in it, and drains the FIFO while collecting what
// the demodulator decodes. The output sink is a plain function, so radio_e2e_drain passes the
// caller's lists to collect() through these two pointers, which are set just while it runs. Setup
// must come before a drain, and teardown empties the FIFO before destroying it.
static std::vector<uint32_t> *e2e_addrs;
static std::vector<int> *e2e_dfs;

static void collect(const struct modesMessage *mm, void *)
{
    if (e2e_addrs)
        e2e_addrs->push_back(mm->addr);
    if (e2e_dfs)
        e2e_dfs->push_back(mm->msgtype);
}

radio_e2e_recording radio_e2e_make(input_format_t fmt, size_t n, double start_sample, uint32_t addr, double level_dbfs)
{
    radio_e2e_recording rec;
    memset(rec.msg, 0, sizeof rec.msg);
    rec.addr = addr;
    rec.bits = modesBuildIdent(rec.msg, 17, 5, addr, 4, 0, "SKY123  ");
    std::vector<float> scratch(2 * n, 0.0f);
    iqsynth_rng rng;
    // The fixed seed gives the same noise on each run, so results are repeatable.
    iqsynth_seed(&rng, 7);
    iqsynth_add_noise(scratch.data(), n, 1e-6, &rng);
    iqsynth_add_modes(scratch.data(), 0, n, 2400000.0, start_sample, rec.msg, rec.bits,
                      iqsynth_dbfs_to_amplitude(level_dbfs), 0.3);
    rec.iq.assign(2 * n, 0);
    iqsynth_quantize(scratch.data(), n, fmt, rec.iq.data());
    return rec;
}

std::vector<radio_e2e_buffer> radio_e2e_drain(bool demodulate, std::vector<uint32_t> *addrs, std::vector<int> *dfs)
{
    std::vector<radio_e2e_buffer> out;
    e2e_addrs = addrs;
    e2e_dfs = dfs;
    (outputClearSinks(), outputAddSink("test", collect, nullptr));
    while (struct mag_buf *buf = fifo_dequeue(0)) {
        radio_e2e_buffer b;
        b.validLength = buf->validLength;
        b.overlap = buf->overlap;
        b.flags = buf->flags;
        b.dropped = buf->dropped;
        // Moves the stamp past the overlap, in 12 MHz ticks: 320 samples at 2.4 MS/s add 1600.
        b.sampleTimestamp = buf->sampleTimestamp + (uint64_t)(buf->overlap * 12000000.0 / Modes.sample_rate);
        b.sysTimestamp = buf->sysTimestamp;
        b.mean_level = buf->mean_level;
        b.mean_power = buf->mean_power;
        out.push_back(b);
        if (demodulate)
            demodulate2400(buf);
        fifo_release(buf);
    }
    // Sink and pointers are cleared before returning, because the caller's lists may not outlive
    // this call.
    outputClearSinks();
    e2e_addrs = nullptr;
    e2e_dfs = nullptr;
    return out;
}

void radio_e2e_setup(unsigned buffers, unsigned samples, unsigned overlap)
{
    modesInitDefaults();
    Modes.sample_rate = 2400000.0;
    Modes.freq = 1090000000;
    Modes.exit.store(0);
    kiln_init();
    icaoFilterInit();
    fifo_create(buffers, samples, overlap);
}

void radio_e2e_teardown(void)
{
    radio_e2e_drain(false);
    fifo_destroy();
}
