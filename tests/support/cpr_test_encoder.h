// Test-only CPR encoder: the published 17-bit encoding (NZ = 15) of a
// position into airborne or surface CPR fields, independent of the decoder.
#pragma once

struct cpr_test_encoded_t {
    int cprlat;   // 17-bit latitude field
    int cprlon;   // 17-bit longitude field
    double rlat;  // the latitude the field stands for (the encoder's Rlat)
    double dlat;  // latitude zone size in degrees
    double dlon;  // longitude zone size in degrees at rlat
};

// Longitude zone count NL at lat from the closed formula (trigonometry);
// 59 at the equator, 2 up to 87 degrees, 1 from 87 degrees on.
int cprTestNL(double lat);

// Encodes lat, lon (degrees) in format fflag (0 even, 1 odd), airborne
// (surface 0, zones over 360 degrees) or surface (zones over 90 degrees).
cpr_test_encoded_t cprTestEncode(double lat, double lon, int fflag, int surface);

// Difference a - b of two longitudes, wrapped into [-180, 180).
double cprTestLonDiff(double a, double b);
