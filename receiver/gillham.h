// Mode A identity and Mode C (Gillham) altitude codes.
//
// Codes are held in the 16-bit "hex" layout where each octal digit of the
// identity has its own hexadecimal digit:
//   bit 15..0:  0 A4 A2 A1 | 0 B4 B2 B1 | SPI C4 C2 C1 | 0 D4 D2 D1
// (identity 7700 is 0x7700).
#pragma once

#include <cstdint>

// The 13-bit identity (ID) or altitude (AC) field of a Mode S reply,
// C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4 from its most significant bit, in the
// hex layout above (the X / M bit is dropped).
unsigned modeSFieldToHexCode(unsigned field13);

// Decodes the Gillham altitude of a hex-layout code. Returns true and the
// altitude in feet (100 ft steps, -1200 upward) for a valid code; false when
// the pulses do not form a valid altitude (no C pulse, D1 set, or an illegal
// 100 ft digit).
bool gillhamAltitude(unsigned hex_code, int *altitude_ft);
