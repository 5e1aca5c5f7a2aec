// Weaker Mode S replies overlapped by a stronger, decoded one (part of the
// soft demodulator): the stronger reply's bits say which samples its pulses
// fill, and the weaker reply is read from the samples they leave clear, the
// bits they hide being solved from the parity.
#pragma once

#include <cstdint>

namespace soft_overlap {

// A decoded reply: preamble start in fifths of a sample from the buffer's
// first sample, length in bits and the bits (first bit in the high bit of
// msg[0]).
struct known_reply {
    unsigned start;
    int bits;
    const unsigned char *msg;
    float level;  // pulse level, magnitude units
};

// A weaker reply read: preamble start and the message.
struct found_reply {
    unsigned start;  // fifths of a sample from the buffer's first sample
    int bits;
    unsigned char msg[14];
};

// Passes a found reply on; true when it was taken.
using take_fn = bool (*)(void *ctx, const found_reply &r, float level, float floor);

// Forgets the refused preambles of the buffer read before (each buffer's
// reading depends on its own samples only).
void begin_buffer();

// Remembers a preamble whose reading (DF 11, 17 or 18, or with
// `address_parity` DF 0/4/5/16/20/21) was refused, so that a stronger reply
// decoded later, overlapping its bits, can have it read again around its
// pulses; `bits` is the length its DF gives, `address` its bits 8..31 as
// read (not looked at for an address/parity reply), conf the soft slicer's
// confidences of its bits (an address/parity reading whose first bits are
// mostly weak is not kept).
void note_refused(unsigned start, int bits, float level, float floor, uint32_t address, const float *conf,
                  bool address_parity = false);

// After the stronger reply a was decoded in the buffer's samples m (n of
// them; `floor` its noise floor): reads around a's pulses the refused
// preambles they overlap and, when weaker pulses follow a's end
// (`after_end` the first sample after it), the replies that end where they
// stop. Calls take for each reading whose parity solves with a known
// address; stops at the first one taken and returns true then. `codes_quiet`:
// no interrogator with a code is heard, so an all-call reply's parity is
// solved whole (code 0); otherwise its code is left as read (the receiver
// then takes it only when that code is heard from many aircraft).
bool read_overlapped(const uint16_t *m, unsigned n, const known_reply &a, float floor, unsigned after_end,
                     bool codes_quiet, take_fn take, void *ctx);

// After the reading of a preamble at `start` (fifths from m[0]; `bits`
// long, pulses at `level`; msg and conf its bits and their confidences as
// the soft demodulator read them) was refused: when the pulses of a second
// reply within 6 dB of it go on after its end (that reply began inside its
// bits, after its first eight), the two are read together and each one's
// parity solves its least certain bits, as read_overlapped does. The first
// one's bits clear of the second must be mostly confident. `solvable`: the
// first one is a squitter or an all-call reply (DF 11, 17 or 18), whose
// address must be known when its clear bits hold it; otherwise its parity
// is its address, and it is taken only as read_overlapped takes such a
// reply (at most two bits hidden); so may the second one be. Calls take for
// each reading that solves with a known address (the first reply first); stops
// at the first one taken and returns true then. A start is read once.
bool read_pair(const uint16_t *m, unsigned n, unsigned start, int bits, float level, float floor,
               const unsigned char *msg, const float *conf, bool solvable, bool codes_quiet, take_fn take, void *ctx);

}  // namespace soft_overlap
