// The standard demodulator as the program runs it: demodulate2400 (kept as
// it is) on the buffer, and every reading it passes on checked against the
// buffer's samples with the soft demodulator's tests before the intake takes
// it. demodulate2400 accepts an address/parity reply whose parity, read from
// noise, happens to give a known address, and an all-call reply whose code
// bits an overlapping reply changed; both are told by their samples (many
// bits that fit either value, code bits that fit worse than the rest).
#include "decode.h"

#include "demod.h"
#include "soft_model.h"

namespace {
// The buffer demodulate2400Checked is demodulating on this thread.
thread_local const struct mag_buf *checked_buffer = nullptr;
}  // namespace

void demodulate2400Checked(struct mag_buf *mag)
{
    checked_buffer = mag;
    demodulate2400(mag);
    checked_buffer = nullptr;
}

bool readingMatchesSamples(const struct modesMessage *mm)
{
    const struct mag_buf *mag = checked_buffer;
    if (!mag || mm->msgtype < 0 || mm->msgtype >= MSGTYPE_DF_COUNT || mm->timestampMsg < mag->sampleTimestamp + 769)
        return true;
    // demodulate2400 times a reply whose bit 0 starts b fifths of a sample
    // after data[0] at sampleTimestamp + b + 673; the preamble starts 96
    // fifths before bit 0.
    const uint64_t start = mm->timestampMsg - mag->sampleTimestamp - 769;
    if (soft_model::reading_plausible_at(mag->data, mag->validLength, start, *mm))
        return true;
    // Counted as demodulate2400 counts the readings it refuses.
    if (mm->correctedbits >= 0 && mm->correctedbits <= 2)
        demod_stats->demod_accepted[mm->correctedbits]--;
    demod_stats->demod_rejected_bad++;
    return false;
}
