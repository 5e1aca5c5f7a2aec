// The reference-position checks of posverify, run over any set of CPR decodes
// so that the same runner serves the program and its own tests.
#pragma once

#include <cstdio>

typedef int (*cpr_airborne_fn)(int even_cprlat, int even_cprlon, int odd_cprlat, int odd_cprlon, int fflag,
                               double *out_lat, double *out_lon);
typedef int (*cpr_surface_fn)(double reflat, double reflon, int even_cprlat, int even_cprlon, int odd_cprlat,
                              int odd_cprlon, int fflag, double *out_lat, double *out_lon);
typedef int (*cpr_relative_fn)(double reflat, double reflon, int cprlat, int cprlon, int fflag, int surface,
                               double *out_lat, double *out_lon);

// The three decodes under test.
struct posverify_decoders_t {
    cpr_airborne_fn airborne;
    cpr_surface_fn surface;
    cpr_relative_fn relative;
};

// True when a decode's outcome matches the expectation: same result code and
// latitude and longitude each within 1e-6 degrees (exactly 1e-6 matches).
bool posverifyMatches(int result, double lat, double lon, int expected_result, double expected_lat,
                      double expected_lon);

// Runs the airborne, surface and relative reference tables in that order over
// decoders (all three must be set), one verdict line per comparison on out.
// Every row is run whatever failed before. Returns 0 when all 80 comparisons
// passed, else 1.
int posverifyRun(const posverify_decoders_t *decoders, FILE *out);
