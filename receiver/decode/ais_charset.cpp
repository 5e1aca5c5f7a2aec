// The ICAO 6-bit identification alphabet (Annex 10): letters at codes 1..26,
// space at 32, digits at 48..57. Code 0 renders as '@', an unfilled position;
// every other code is unassigned and renders as '#', which no callsign may
// hold, so identification decoders can tell a corrupt field from a short one.

#include "mode_s.h"

const char ais_charset[65] = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ#####"   // codes 0..31
                             " ###############0123456789######";  // codes 32..63

static_assert(sizeof(ais_charset) == 65, "64 characters and a terminating NUL");
