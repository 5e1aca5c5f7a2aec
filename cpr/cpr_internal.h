// Helpers of the CPR decoder, shared only with its own unit tests. The
// receiver and other modules use the three decodes of cpr.h.
#pragma once

namespace cpr_internal {

// a modulo b in [0, b) for b > 0: the truncating remainder, plus b when negative.
int cprModInt(int a, int b);

// fmod(a, b) moved into [0, b) for b > 0 (plus b when negative).
double cprModDouble(double a, double b);

// Number of longitude zones NL (1 to 59) at latitude lat in degrees, from the
// constant transition table for NZ = 15. Symmetric in lat; a latitude exactly
// on a transition takes the lower count.
int cprNLFunction(double lat);

// Longitude zone count for format fflag (0 even, else odd): NL(lat), minus 1
// for odd; never below 1.
int cprNFunction(double lat, int fflag);

// Longitude zone size in degrees: (surface ? 90 : 360) / cprNFunction(lat, fflag).
double cprDlonFunction(double lat, int fflag, int surface);

}  // namespace cpr_internal
