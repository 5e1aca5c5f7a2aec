// Capture of the receiver calls a Mode S demodulator makes, for the parallel
// decode of a recording (receiver/pipeline/parallel.cpp). While a thread's
// demod_capturing is set, the receiver functions the demodulators call (the
// ICAO filter test, the interrogator-code state, the gap measurement and the
// message intake; for the Mode A/C detector the recent gap power and the
// reply intake) hand the call to the capture instead: on a worker it is
// answered from a private view and recorded; on the merging thread a
// recorded prefix is answered again before the calls go live.
#pragma once

#include <cstdint>

struct demod_capture;
struct modesMessage;
struct modeac_candidate;
struct adaptive_recent;

extern thread_local constinit struct demod_capture *demod_capturing;

int captureFilterTest(struct demod_capture *c, uint32_t addr);
bool captureCodesActive(struct demod_capture *c, uint64_t now);
void captureAdaptive(struct demod_capture *c, uint16_t *samples, unsigned length, struct modesMessage *mm);
void captureMessage(struct demod_capture *c, struct modesMessage *mm);
// A Mode A/C detector's run on a worker: the recent gap power it is given
// (null outside such a run), and the replies it offers, kept for the merge.
const struct adaptive_recent *captureRecentNoise(struct demod_capture *c);
void captureModeacOffer(struct demod_capture *c, const struct modeac_candidate *candidate);
