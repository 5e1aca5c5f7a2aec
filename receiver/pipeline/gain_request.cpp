// Modes.gain decoded once for every source.
#include <cstdio>

#include "sdr.h"

// The two reserved codes are tested first, so neither is passed on as decibels; gain_clamped_db
// never reads their 0.0.
struct gain_request gain_requested(void)
{
    if (Modes.gain == GAIN_CODE_MAX)
        return {GAIN_REQUEST_MAX, 0.0};
    if (Modes.gain == GAIN_CODE_AGC)
        return {GAIN_REQUEST_AGC, 0.0};
    return {GAIN_REQUEST_DB, (double)Modes.gain};
}

double gain_clamped_db(const char *who, struct gain_request request, double lo, double hi)
{
    // Maximum and AGC requests both get the upper limit, without a message.
    if (request.kind != GAIN_REQUEST_DB)
        return hi;
    double db = request.db;
    if (db >= lo && db <= hi)
        return db;
    // With limits 0 and 40, 50 gives 40 and -5 gives 0.
    double use = db < lo ? lo : hi;
    fprintf(stderr, "%s: gain %.1f dB is outside the range %.1f to %.1f dB; using %.1f dB\n", who, db, lo, hi, use);
    return use;
}
