// Compact Position Reporting decodes. Pure and reentrant. Result 0 on success
// (outputs written), negative on failure (outputs untouched).
#pragma once

// Global airborne decode of an even/odd pair of 17-bit CPR fields. fflag picks
// the message whose position is returned (0 even, else odd). 0: latitude in
// [-90, 90], longitude in [-180, 180). -1: the two latitudes fall in different
// longitude-zone counts. -2: a decoded latitude is outside [-90, 90].
int decodeCPRairborne(int even_cprlat, int even_cprlon, int odd_cprlat, int odd_cprlon, int fflag, double *out_lat,
                      double *out_lon);

// Global surface decode of an even/odd pair; the reference (degrees, within
// 45 degrees of the true position) picks the quadrant. Results as for the
// airborne decode; a non-finite reference gives -2.
int decodeCPRsurface(double reflat, double reflon, int even_cprlat, int even_cprlon, int odd_cprlat, int odd_cprlon,
                     int fflag, double *out_lat, double *out_lon);

// Local decode of one message (format fflag, surface or airborne zones)
// against a reference within half a zone. 0: the position nearest the
// reference, longitude at most 180. -1: latitude outside [-90, 90], the
// position more than half a zone from the reference, or a non-finite reference.
int decodeCPRrelative(double reflat, double reflon, int cprlat, int cprlon, int fflag, int surface, double *out_lat,
                      double *out_lon);
