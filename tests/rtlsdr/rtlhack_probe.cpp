// Device-source test helpers: see rtlhack_probe.h.
#include "rtlhack_probe.h"

#include <cstring>

#include "demod.h"
#include "pipeline.h"
#include "iq_synth.h"
#include "decode.h"
#include "output.h"

namespace {

// Builds device sample bytes with known replies in them, and drains the sample FIFO through the
// demodulator into a vector of messages. The sink is registered without a context, so the
// collected pointer is what links it to the vector of the running call.
std::vector<probe_message> *collected = nullptr;

void collect(const struct modesMessage *mm, void *)
{
    if (!collected)
        return;
    probe_message m{};
    m.msgtype = mm->msgtype;
    m.addr = mm->addr;
    memcpy(m.msg, mm->msg, sizeof(m.msg));
    m.timestampMsg = mm->timestampMsg;
    collected->push_back(m);
}

}  // namespace

std::vector<uint8_t> probe_uc8_replies(size_t n, const std::vector<double> &starts, const uint8_t *msg, int bits,
                                       double dbfs)
{
    std::vector<float> iq(2 * n, 0.0f);
    struct iqsynth_rng rng;
    iqsynth_seed(&rng, 1090);
    iqsynth_add_noise(iq.data(), n, 1e-5, &rng);
    for (double start : starts)
        iqsynth_add_modes(iq.data(), 0, n, 2400000.0, start, msg, bits, iqsynth_dbfs_to_amplitude(dbfs), 0.3);
    std::vector<uint8_t> bytes(2 * n);
    iqsynth_quantize(iq.data(), n, INPUT_UC8, bytes.data());
    return bytes;
}

std::vector<probe_message> probe_demodulate_queued(unsigned *buffers)
{
    std::vector<probe_message> out;
    collected = &out;
    (outputClearSinks(), outputAddSink("test", collect, nullptr));
    unsigned count = 0;
    while (struct mag_buf *buf = fifo_dequeue(0)) {
        demodulate2400(buf);
        fifo_release(buf);
        ++count;
    }
    outputClearSinks();
    // It points at a local vector, so it must be null again before the return.
    collected = nullptr;
    if (buffers)
        *buffers = count;
    return out;
}
