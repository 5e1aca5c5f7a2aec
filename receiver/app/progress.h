// The progress line of a long decode: while a recording is decoded with
// standard error on a terminal, one line there, redrawn in place about twice
// a second: signal time done, ratio to real time, messages, aircraft and the
// message rate of the last seconds. Nothing otherwise.
#pragma once

// Main thread, before the threads start: shows the line when `wanted` and
// standard error is a terminal that standard output is not (the message
// lines would tear it).
void progressStart(bool wanted);
// Demodulation thread, after each buffer: publishes the totals when the line
// is shown. Never blocks.
void progressBuffer(void);
// Main thread, as often as it likes: redraws when half a second has passed.
void progressTick(void);
// Main thread, after the demodulation thread ended: the last state, and a newline.
void progressEnd(void);
