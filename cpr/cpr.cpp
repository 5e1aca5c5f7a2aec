// Compact Position Reporting (CPR) decodes for 17-bit airborne and surface
// position fields, NZ = 15 latitude zones per quarter circle. Pure functions
// of their arguments: no state, no allocation, no output.
#include "cpr.h"

#include <cmath>

#include "cpr_internal.h"

namespace {

// One CPR field step: a 17-bit value v stands for v / 2^17 of a zone.
constexpr double cpr_scale = 131072.0;

// Latitudes at which the longitude zone count drops from n to n - 1, for
// n = 59 down to 3, as in the published NL lookup table for NZ = 15
// (rounded to 8 decimals). Above the last one the count is 2 up to 87
// degrees and 1 from there to the pole.
constexpr double nl_transitions[57] = {
    10.47047130, 14.82817437, 18.18626357, 21.02939493, 23.54504487, 25.82924707, 27.93898710, 29.91135686, 31.77209708,
    33.53993436, 35.22899598, 36.85025108, 38.41241892, 39.92256684, 41.38651832, 42.80914012, 44.19454951, 45.54626723,
    46.86733252, 48.16039128, 49.42776439, 50.67150166, 51.89342469, 53.09516153, 54.27817472, 55.44378444, 56.59318756,
    57.72747354, 58.84763776, 59.95459277, 61.04917774, 62.13216659, 63.20427479, 64.26616523, 65.31845310, 66.36171008,
    67.39646774, 68.42322022, 69.44242631, 70.45451075, 71.45986473, 72.45884545, 73.45177442, 74.43893416, 75.42056257,
    76.39684391, 77.36789461, 78.33374083, 79.29428225, 80.24923213, 81.19801349, 82.13956981, 83.07199445, 83.99173563,
    84.89166191, 85.75541621, 86.53536998,
};

// Largest magnitude a floored zone index may have before it is converted to
// int; anything beyond comes only from a non-finite or absurd reference.
constexpr double max_zone_index = 1.0e9;

// Latitude zone index of an even/odd pair (shared by both global decodes).
int pairLatitudeIndex(int even_cprlat, int odd_cprlat)
{
    return (int)std::floor((59.0 * even_cprlat - 60.0 * odd_cprlat) / cpr_scale + 0.5);
}

// Longitude zone index of an even/odd pair at zone count nl.
int pairLongitudeIndex(int nl, int even_cprlon, int odd_cprlon)
{
    return (int)std::floor(((double)(nl - 1) * even_cprlon - (double)nl * odd_cprlon) / cpr_scale + 0.5);
}

// Longitude of the message selected by fflag, in [0, zone_total).
double pairLongitude(double zone_total, double rlat0, double rlat1, int m, int even_cprlon, int odd_cprlon, int fflag)
{
    using namespace cpr_internal;
    if (fflag) {
        int ni = cprNFunction(rlat1, 1);
        return (zone_total / ni) * (cprModInt(m, ni) + odd_cprlon / cpr_scale);
    }
    int ni = cprNFunction(rlat0, 0);
    return (zone_total / ni) * (cprModInt(m, ni) + even_cprlon / cpr_scale);
}

// Wraps a longitude into [-180, 180). The quotient can round up to the next
// integer just below 180 (or a far reference's multiple); the two final steps
// keep the result inside the range all the same.
double normaliseLongitude(double rlon)
{
    rlon -= std::floor((rlon + 180.0) / 360.0) * 360.0;
    if (rlon < -180.0)
        rlon += 360.0;
    if (rlon >= 180.0)
        rlon -= 360.0;
    return rlon;
}

// Surface latitude quadrant: a decoded latitude in [0, 90) stands for itself
// or for itself minus 90; zero may also be either pole.
double surfaceLatitudeQuadrant(double lat, double reflat)
{
    if (lat == 0.0) {
        if (reflat < -45.0)
            return -90.0;
        if (reflat > 45.0)
            return 90.0;
        return 0.0;
    }
    if ((lat - reflat) > 45.0)
        return lat - 90.0;
    return lat;
}

// Index of the zone whose point at fraction frac lies nearest to the
// reference at q zones (the reference divided by the zone size).
double zoneIndexNear(double q, double frac)
{
    return std::floor(q) + std::floor(cpr_internal::cprModDouble(q, 1.0) + 0.5 - frac);
}

}  // namespace

namespace cpr_internal {

int cprModInt(int a, int b)
{
    int res = a % b;
    if (res < 0)
        res += b;
    return res;
}

double cprModDouble(double a, double b)
{
    double res = std::fmod(a, b);
    if (res < 0)
        res += b;
    return res;
}

int cprNLFunction(double lat)
{
    if (lat < 0)
        lat = -lat;
    for (int i = 0; i < 57; ++i) {
        if (lat < nl_transitions[i])
            return 59 - i;
    }
    if (lat < 87.0)
        return 2;
    return 1;
}

int cprNFunction(double lat, int fflag)
{
    int nl = cprNLFunction(lat) - (fflag ? 1 : 0);
    if (nl < 1)
        nl = 1;
    return nl;
}

double cprDlonFunction(double lat, int fflag, int surface)
{
    return (surface ? 90.0 : 360.0) / cprNFunction(lat, fflag);
}

}  // namespace cpr_internal

int decodeCPRairborne(int even_cprlat, int even_cprlon, int odd_cprlat, int odd_cprlon, int fflag, double *out_lat,
                      double *out_lon)
{
    using namespace cpr_internal;
    const double AirDlat0 = 360.0 / 60.0;
    const double AirDlat1 = 360.0 / 59.0;

    int j = pairLatitudeIndex(even_cprlat, odd_cprlat);
    double rlat0 = AirDlat0 * (cprModInt(j, 60) + even_cprlat / cpr_scale);
    double rlat1 = AirDlat1 * (cprModInt(j, 59) + odd_cprlat / cpr_scale);

    // Zones counted from the equator northwards: 270..360 is the southern hemisphere.
    if (rlat0 >= 270.0)
        rlat0 -= 360.0;
    if (rlat1 >= 270.0)
        rlat1 -= 360.0;

    if ((rlat0 < -90.0) || (rlat0 > 90.0) || (rlat1 < -90.0) || (rlat1 > 90.0))
        return -2;

    int nl = cprNLFunction(rlat0);
    if (nl != cprNLFunction(rlat1))
        return -1;

    int m = pairLongitudeIndex(nl, even_cprlon, odd_cprlon);
    double rlon = pairLongitude(360.0, rlat0, rlat1, m, even_cprlon, odd_cprlon, fflag);
    double rlat = fflag ? rlat1 : rlat0;

    *out_lat = rlat;
    *out_lon = normaliseLongitude(rlon);
    return 0;
}

int decodeCPRsurface(double reflat, double reflon, int even_cprlat, int even_cprlon, int odd_cprlat, int odd_cprlon,
                     int fflag, double *out_lat, double *out_lon)
{
    using namespace cpr_internal;
    const double AirDlat0 = 90.0 / 60.0;
    const double AirDlat1 = 90.0 / 59.0;

    // A reference that is not a number cannot pick a quadrant; without this
    // the decode would report success with a NaN or infinite longitude.
    if (!std::isfinite(reflat) || !std::isfinite(reflon))
        return -2;

    int j = pairLatitudeIndex(even_cprlat, odd_cprlat);
    double rlat0 = AirDlat0 * (cprModInt(j, 60) + even_cprlat / cpr_scale);
    double rlat1 = AirDlat1 * (cprModInt(j, 59) + odd_cprlat / cpr_scale);

    rlat0 = surfaceLatitudeQuadrant(rlat0, reflat);
    rlat1 = surfaceLatitudeQuadrant(rlat1, reflat);

    if ((rlat0 < -90.0) || (rlat0 > 90.0) || (rlat1 < -90.0) || (rlat1 > 90.0))
        return -2;

    int nl = cprNLFunction(rlat0);
    if (nl != cprNLFunction(rlat1))
        return -1;

    int m = pairLongitudeIndex(nl, even_cprlon, odd_cprlon);
    double rlon = pairLongitude(90.0, rlat0, rlat1, m, even_cprlon, odd_cprlon, fflag);
    double rlat = fflag ? rlat1 : rlat0;

    // The 90-degree candidate within 45 degrees of the reference: (reflon - 45, reflon + 45].
    rlon += std::floor((reflon - rlon + 45.0) / 90.0) * 90.0;

    *out_lat = rlat;
    *out_lon = normaliseLongitude(rlon);
    return 0;
}

int decodeCPRrelative(double reflat, double reflon, int cprlat, int cprlon, int fflag, int surface, double *out_lat,
                      double *out_lon)
{
    using namespace cpr_internal;
    const double AirDlat = (surface ? 90.0 : 360.0) / (fflag ? 59.0 : 60.0);
    const double fractional_lat = cprlat / cpr_scale;
    const double fractional_lon = cprlon / cpr_scale;

    // Zone index of the candidate nearest the reference. Zone number and
    // position within the zone both come from one quotient: a separate fmod
    // can disagree with the rounded quotient when the reference sits on a
    // zone edge (-90 in odd surface zones, 180 in even longitude zones) and
    // count one zone twice. The check also rejects NaN and infinite
    // references before the conversion to int.
    double jd = zoneIndexNear(reflat / AirDlat, fractional_lat);
    if (!(std::fabs(jd) < max_zone_index))
        return -1;
    int j = (int)jd;

    double rlat = AirDlat * (j + fractional_lat);
    if (rlat >= 270.0)
        rlat -= 360.0;

    if ((rlat < -90.0) || (rlat > 90.0))
        return -1;
    if (std::fabs(rlat - reflat) > AirDlat / 2)
        return -1;

    const double AirDlon = cprDlonFunction(rlat, fflag, surface);
    double md = zoneIndexNear(reflon / AirDlon, fractional_lon);
    if (!(std::fabs(md) < max_zone_index))
        return -1;
    int m = (int)md;

    double rlon = AirDlon * (m + fractional_lon);

    // The distance to the reference is measured before the wrap past 180:
    // a reference just west of 180 with the aircraft just east of it is half
    // a zone away, not 360 degrees.
    if (std::fabs(rlon - reflon) > AirDlon / 2)
        return -1;
    if (rlon > 180.0)
        rlon -= 360.0;
    // Only a reference far outside [-180, 180] can leave a longitude above 180.
    if (rlon > 180.0)
        return -1;

    *out_lat = rlat;
    *out_lon = rlon;
    return 0;
}
