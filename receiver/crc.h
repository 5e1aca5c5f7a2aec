// Mode S parity (CRC-24, generator 0x1FFF409) and the syndrome tables used to
// locate and correct bit errors.
//
// Bit positions in this interface count from 0 = the most significant bit of
// msg[0]; the first five positions are the DF field.
#pragma once

#include <cstdint>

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
