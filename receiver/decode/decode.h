// Message decoding: parity and error correction, the Mode S scorer and
// decoder, Mode A/C codes, and the message intake.
#pragma once

#include <cstdint>

#include "demod.h"
#include "skyloom.h"

// Mode S parity (CRC-24, generator 0x1FFF409) and the syndrome tables used to
// locate and correct bit errors.
//
// Bit positions in this interface count from 0 = the most significant bit of
// msg[0]; the first five positions are the DF field.

// One error pattern that produces a given syndrome.
struct modes_errorinfo {
    uint32_t syndrome;  // parity residue the pattern produces
    int8_t errors;      // number of bits in the pattern (1 or 2)
    uint8_t bit[2];     // the bit positions (bit[1] unused for one error)
};

// Builds the syndrome tables if they are not built yet. Safe to call from any
// number of threads at once; the lookups below call it themselves, so calling
// it at start-up only moves the one-time cost out of the first message.
void modesChecksumInit(void);

// Parity residue of a bits-long message (56 or 112): the CRC of its first
// bits-24 bits XOR its last 24 bits. Zero when an extended squitter checks;
// the address for the address/parity formats; the interrogator code for DF11.
// Reads exactly bits/8 bytes.
uint32_t modesChecksum(const unsigned char *msg, int bits);

// The unique pattern of one or two flipped bits of a 112-bit message whose
// syndrome is `syndrome`, or null when no such pattern exists or when two
// patterns of at most two bits share the syndrome (the error cannot then be
// located). Positions 0..111 are all candidates; the caller decides whether
// it may repair DF bits and how many bits it may correct.
const struct modes_errorinfo *modesChecksumDiagnoseLong(uint32_t syndrome);

// As modesChecksumDiagnoseLong, telling the two failures apart: 1 with *e
// set to the unique pattern, 0 when no pattern of one or two bits has the
// syndrome, -1 when two or more share it (*e then null).
int modesChecksumFindLong(uint32_t syndrome, const struct modes_errorinfo **e);

// The unique single-bit error of a 56-bit DF11 reply that explains the upper
// 17 bits of its syndrome (the low 7 bits carry the interrogator code and
// are not looked at), or null. Only positions 0..48 are candidates: an error
// in the low 7 parity bits cannot be told apart from an interrogator code.
// Positions whose masked syndromes coincide are left out altogether. The
// result carries the full syndrome of the error, so the interrogator code is
// (syndrome ^ result->syndrome) & 0x7F.
const struct modes_errorinfo *modesChecksumDiagnoseDF11(uint32_t syndrome);

// Syndrome that a single flipped bit at `bit` produces in a bits-long message.
uint32_t modesChecksumBitSyndrome(int bits, int bit);

// Inverts the bits of `e` in msg.
void modesChecksumApply(unsigned char *msg, const struct modes_errorinfo *e);

// Mode A identity and Mode C (Gillham) altitude codes.
//
// Codes are held in the 16-bit "hex" layout where each octal digit of the
// identity has its own hexadecimal digit:
//   bit 15..0:  0 A4 A2 A1 | 0 B4 B2 B1 | SPI C4 C2 C1 | 0 D4 D2 D1
// (identity 7700 is 0x7700).

// The 13-bit identity (ID) or altitude (AC) field of a Mode S reply,
// C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4 from its most significant bit, in the
// hex layout above (the X / M bit is dropped).
unsigned modeSFieldToHexCode(unsigned field13);

// Decodes the Gillham altitude of a hex-layout code. Returns true and the
// altitude in feet (100 ft steps, -1200 upward) for a valid code; false when
// the pulses do not form a valid altitude (no C pulse, D1 set, or an illegal
// 100 ft digit).
bool gillhamAltitude(unsigned hex_code, int *altitude_ft);

// The receiver's Mode S message scorer and decoder. The entry points the
// demodulator calls (scoreModesMessage, modesMessageLenByType,
// decodeModesMessage) are declared in demod.h; this header adds the helpers
// the rest of the receiver and the tests use.

// Decodes a 13-bit altitude code (AC field: C1 A1 C2 A2 C4 A4 M B1 Q B2 D2 B4
// D4). Q bit set: 25 ft steps from -1000 ft; Q clear: Gillham 100 ft code.
// Returns false (outputs untouched) for a zero code, a metric code (M set)
// and an invalid Gillham pattern.
bool decodeAC13Altitude(unsigned ac13, int *altitude, altitude_unit_t *unit);

// Same for the 12-bit altitude of an ADS-B position (the AC code without M).
bool decodeAC12Altitude(unsigned ac12, int *altitude, altitude_unit_t *unit);

// 13-bit identity field to a squawk with one octal digit per hex nibble
// (0x7700). Never fails; the X bit is ignored.
unsigned decodeID13Squawk(unsigned id13);

// What the decoder did, counted per decodeModesMessage call (the scorer,
// called up to five times per preamble, counts nothing).
struct decoder_counts {
    uint64_t decoded;            // records filled
    uint64_t rejected;           // refused: all zeros, unknown DF, parity that does not check
    uint64_t corrected[3];       // decoded, by number of corrected bits
    uint64_t df_repaired;        // decoded with DF bits repaired (fix_df)
    uint64_t addresses_learned;  // addresses handed to the ICAO filter
};

// The counts since start-up (or the last decoderCountsReset).
struct decoder_counts decoderCounts(void);
// Where decodeModesMessage counts on this thread: the totals above, unless a
// parallel decode points a worker at the record of its buffer.
extern thread_local constinit struct decoder_counts *decoder_counting;
// Adds a worker's record to the totals.
void decoderCountsAdd(const struct decoder_counts *more);
void decoderCountsReset(void);

// Hands the address of a message that proves it (mm->reliable) to the ICAO
// filter and counts it. The message intake (useModesMessage) calls it for
// the messages it takes; decodeModesMessage only marks them reliable.
// The ICAO filter's answer for addr; inside a parallel decode's capture, the
// capture's (every demodulator asks through this).
int addressKnown(uint32_t addr);
void decoderLearnAddress(const struct modesMessage *mm);

// Name of a score value ("SR_DF17_KNOWN", ...), or "SR_INVALID" outside the scale.
const char *scoreName(int score);

// The message intake (useModesMessage, declared in demod.h) counts each
// message it takes by DF and passes it to trackUpdate and, when the tracker
// shows it, to outputDeliver (output.h): the sinks registered there see every
// message shown.

// The standard demodulator as the program runs it (--demod standard):
// demodulate2400 on the buffer, with every reading it passes on checked
// against the buffer's samples by the intake (readingMatchesSamples).
void demodulate2400Checked(struct mag_buf *mag);
// False when mm comes from the buffer demodulate2400Checked is demodulating
// on this thread and its samples show it made by noise or by an overlapping
// reply (the soft demodulator's tests of a reading); the reading is then
// counted as refused by the demodulator. True for every other message.
bool readingMatchesSamples(const struct modesMessage *mm);

// What the intake refused.
struct sink_counts {
    // Messages from unknown addresses within 3 dB of the noise between
    // replies: not passed on, their address not learned.
    uint64_t dropped_near_noise;
    // DF11 replies whose non-zero interrogator code is not (yet) confirmed by
    // enough aircraft: most likely a bit error in the parity field.
    uint64_t dropped_unconfirmed_code;
    // Address/parity replies that disagree with their aircraft (level,
    // altitude, identity): most likely two replies overlapping.
    uint64_t dropped_implausible;
};
struct sink_counts sinkCounts(void);

// False for a DF11 reply whose non-zero interrogator code has not been heard
// from clearly more aircraft within 30 s than bit errors in the parity field
// produce (see interrogator_codes.cpp), and for a corrected DF11 reply with a
// non-zero code, or with code 0 while an interrogator with a code is heard;
// true for every other message. Records
// the code of every DF11 it is given. Demodulation thread only.
bool interrogatorCodePlausible(const struct modesMessage *mm);
// True when the interrogator code (low 7 bits) is 0 or has been heard from
// enough aircraft by `now` (12 MHz ticks) to be a real interrogator's; records
// nothing.
bool interrogatorCodeConfirmed(unsigned code, uint64_t now);
// True when a reply with a confirmed non-zero code was taken within 30 s of
// `now` (before it, or after it for a reply read late): an interrogator with a code is active, and the code bits of
// an all-call reply must not be repaired towards code 0 (the soft
// demodulator asks).
bool interrogatorCodesActive(uint64_t now);
// The state that answer comes from, and the answer from a copy of it (a
// parallel decode's worker view).
uint64_t interrogatorCodesLastConfirmed(void);
bool interrogatorCodesActiveSince(uint64_t last_confirmed, uint64_t now);
// Forgets the codes heard (tests).
void interrogatorCodesReset(void);
void sinkCountsReset(void);

// Mode A/C plausibility (modeacOffer, declared in demod.h, takes the
// replies of demodulate2400ACFine). It learns from every Mode S message the
// intake passes on: when and how loud it was, and its aircraft's squawk
// and altitude.
void modeacNoteModeS(const struct modesMessage *mm);

// What the Mode A/C plausibility did with the replies it was offered.
struct modeac_counts {
    uint64_t candidates;         // replies offered
    uint64_t weak;               // dropped: too little pulse energy over the noise
    uint64_t overlapped_mode_s;  // dropped: overlapping a Mode S message not clearly weaker
    uint64_t confirmed_late;     // held, then reported when the same code came again
    uint64_t contested;          // repeated, but replies one bit away were as many
    uint64_t garbled;            // maybe two interleaved replies: reported only when a Mode S aircraft fits
    uint64_t unconfirmed;        // held and never confirmed
    uint64_t matched;            // reported with the address of a Mode S aircraft
};
struct modeac_counts modeacCounts(void);
// Forgets every reply, Mode S message and aircraft, and the counts.
void modeacReset(void);
