// Capture of the receiver calls a Mode S demodulator makes, for the parallel
// decode of a recording (receiver/pipeline/parallel.cpp). While a thread's
// demod_capturing is set, the receiver functions the demodulators call (the
// ICAO filter test, the interrogator-code state, the gap measurement and the
// message intake) hand the call to the capture instead: on a worker it is
// answered from a private view and recorded; on the merging thread a
// recorded prefix is answered again before the calls go live.
#pragma once

#include <cstdint>

struct demod_capture;
struct modesMessage;

extern thread_local constinit struct demod_capture *demod_capturing;

int captureFilterTest(struct demod_capture *c, uint32_t addr);
bool captureCodesActive(struct demod_capture *c, uint64_t now);
void captureAdaptive(struct demod_capture *c, uint16_t *samples, unsigned length, struct modesMessage *mm);
void captureMessage(struct demod_capture *c, struct modesMessage *mm);
