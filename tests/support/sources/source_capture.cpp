/*
 * Empties the sample FIFO into self-contained copies, and runs the converter directly on raw bytes
 * so that a test has samples to compare them with. Each copy is taken before its buffer is
 * released, so it stays usable afterwards.
 */
#include "source_capture.h"

#include "pipeline.h"
#include "sdr.h"

captured_buffer captureBuffer(struct mag_buf *buf)
{
    // One 2.4 MHz sample is 5 ticks of the 12 MHz clock, so an overlap of 320 moves the stamp 1600
    // ticks forward.
    return captured_buffer{buf->validLength, buf->overlap, buf->totalLength, buf->flags, buf->dropped,
                           // the FIFO moves the stamp back to data[0]; undo that
                           buf->sampleTimestamp + 5ull * buf->overlap, buf->sysTimestamp, buf->mean_level,
                           buf->mean_power,
                           std::vector<uint16_t>(buf->data + buf->overlap, buf->data + buf->validLength)};
}

std::vector<captured_buffer> drainFifo()
{
    std::vector<captured_buffer> out;
    while (struct mag_buf *buf = fifo_dequeue(0)) {
        out.push_back(captureBuffer(buf));
        fifo_release(buf);
    }
    return out;
}

std::vector<uint16_t> convertUc8(const std::vector<uint8_t> &bytes, size_t samples)
{
    std::vector<uint16_t> out(samples);
    struct converter_state *state = nullptr;
    iq_convert_fn fn = init_converter(INPUT_UC8, 2400000.0, 0, &state);
    if (!fn)
        return {};  // the caller's comparison then fails
    double level = 0, power = 0;
    // bytes must hold at least 2 * samples entries.
    std::vector<uint8_t> in(bytes.begin(), bytes.begin() + 2 * samples);
    fn(in.data(), out.data(), (unsigned)samples, state, &level, &power);
    cleanup_converter(state);
    return out;
}
