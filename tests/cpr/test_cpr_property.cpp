// Round trip through an independent encoder: positions over the whole globe
// (random, plus the poles, the equator, the NL transition latitudes and the
// 180 meridian) are encoded into even and odd airborne and surface fields and
// decoded again, globally and locally.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cpr.h"
#include "cpr_test_encoder.h"

namespace {

// Encodes a repeatable set of positions with the test encoder and checks that the decoders return
// them to within half a grid step. The three tests share testPositions and differ in the decoder
// they call and in the reference position they pass. Outputs start at -999, outside the range of
// any coordinate, so a rejected pair can be shown to have left them alone. Mismatches go into a
// tally_t, and each test ends by requiring zero failures and a minimum number of decodes, so it
// cannot pass by skipping its work.
constexpr double quantum = 1.0 / 131072.0;
// Decoded positions lie on the encoder's 17-bit grid: at most half a grid
// step from the true position (the step is about 5.1 m airborne and 1.3 m
// on the surface in latitude), plus rounding.
constexpr double slack = 1e-9;
// Later failures are still counted; the cap only keeps a broken decoder from printing one message
// per position.
constexpr int max_reported = 10;

struct position_t {
    double lat, lon;
};

std::vector<position_t> testPositions()
{
    std::vector<position_t> p;
    // The fixed seed gives the tests the same list, so a reported position can be reproduced.
    std::mt19937_64 rng(20240917);
    std::uniform_real_distribution<double> ulat(-90.0, 90.0), ulon(-180.0, 180.0);
    for (int i = 0; i < 40000; ++i)
        p.push_back({ulat(rng), ulon(rng)});
    // Uniform in area as well, so the equator is not the only dense band.
    std::uniform_real_distribution<double> usin(-1.0, 1.0);
    // The arcsine of a uniform value thins the points out towards the poles as area does: 0.5 maps
    // to 30 degrees, so half of them lie within 30 degrees of the equator.
    for (int i = 0; i < 10000; ++i)
        p.push_back({std::asin(usin(rng)) * 180.0 / 3.14159265358979323846, ulon(rng)});

    // 180 and -180 name the same meridian, and the values beside them round to grid points on
    // either side of it.
    const double special_lons[] = {-180.0, 180.0, 179.9999999, -179.9999999, 179.99999, -179.99999,
                                   0.0,    -1e-9, 90.0,        -90.0,        45.0,      123.456};
    std::vector<double> special_lats = {90.0,     -90.0, 89.99999, -89.99999, 89.9999999, -89.9999999, 0.0,
                                        1e-9,     -1e-9, 1e-5,     -1e-5,     87.0,       -87.0,       86.99999,
                                        87.00001, 45.0,  -45.0,    44.99999,  -45.00001};
    const double transitions[] = {
        10.47047130, 14.82817437, 18.18626357, 21.02939493, 23.54504487, 25.82924707, 27.93898710, 29.91135686,
        31.77209708, 33.53993436, 35.22899598, 36.85025108, 38.41241892, 39.92256684, 41.38651832, 42.80914012,
        44.19454951, 45.54626723, 46.86733252, 48.16039128, 49.42776439, 50.67150166, 51.89342469, 53.09516153,
        54.27817472, 55.44378444, 56.59318756, 57.72747354, 58.84763776, 59.95459277, 61.04917774, 62.13216659,
        63.20427479, 64.26616523, 65.31845310, 66.36171008, 67.39646774, 68.42322022, 69.44242631, 70.45451075,
        71.45986473, 72.45884545, 73.45177442, 74.43893416, 75.42056257, 76.39684391, 77.36789461, 78.33374083,
        79.29428225, 80.24923213, 81.19801349, 82.13956981, 83.07199445, 83.99173563, 84.89166191, 85.75541621,
        86.53536998};
    // Seven offsets in two hemispheres turn the 57 transitions into 798 latitudes. An even
    // airborne step is 6/131072, about 4.6e-5 degrees, so 3e-5 is just over half a step and 1e-6
    // far below one.
    for (double t : transitions)
        for (double d : {-1e-4, -3e-5, -1e-6, 0.0, 1e-6, 3e-5, 1e-4})
            for (double s : {1.0, -1.0})
                special_lats.push_back(s * (t + d));
    // The 817 latitudes times 12 longitudes add 9804 positions, for 59804 in all.
    for (double lat : special_lats)
        for (double lon : special_lons)
            p.push_back({lat, lon});
    return p;
}

// Removes whole turns so that the result lies in [-180, 180): 190 becomes -170, -190 becomes 170,
// and 180 itself becomes -180.
double wrapLon(double lon)
{
    return lon - std::floor((lon + 180.0) / 360.0) * 360.0;
}

// Counts failures and reports the first few in full.
struct tally_t {
    int failures = 0;
    void fail(const char *what, const position_t &p, int fflag, int res, double lat, double lon)
    {
        if (++failures <= max_reported)
            ADD_FAILURE() << what << ": position (" << p.lat << ", " << p.lon << ") fflag " << fflag << " result "
                          << res << " decoded (" << lat << ", " << lon << ")";
    }
};

// dlat and dlon are zone sizes in degrees, so multiplying by quantum gives one grid step.
// Longitudes need cprTestLonDiff because 180 may come back as -180, a plain difference of 360. A
// NaN result compares false and so is never close.
bool closeTo(const position_t &p, double lat, double lon, const cpr_test_encoded_t &e)
{
    return std::fabs(lat - p.lat) <= e.dlat * quantum / 2 + slack &&
           std::fabs(cprTestLonDiff(lon, p.lon)) <= e.dlon * quantum / 2 + slack;
}

TEST(CprRoundTrip, GlobalAirborne)
{
    tally_t t;
    int decoded = 0, straddling = 0;
    for (const position_t &p : testPositions()) {
        cpr_test_encoded_t e[2] = {cprTestEncode(p.lat, p.lon, 0, 0), cprTestEncode(p.lat, p.lon, 1, 0)};
        // Zone counts are compared at each encoding's own rlat, not at p.lat, because rounding on
        // the even and odd grids can land on different sides of a transition.
        bool same_zone_count = cprTestNL(e[0].rlat) == cprTestNL(e[1].rlat);
        for (int fflag : {0, 1}) {
            double lat = -999.0, lon = -999.0;
            int res = decodeCPRairborne(e[0].cprlat, e[0].cprlon, e[1].cprlat, e[1].cprlon, fflag, &lat, &lon);
            if (!same_zone_count) {
                if (res != -1 || lat != -999.0 || lon != -999.0)
                    t.fail("straddling pair not rejected", p, fflag, res, lat, lon);
                ++straddling;
                continue;
            }
            // The answer lies on the grid of the parity chosen by fflag, so the tolerance comes
            // from e[fflag]. Longitude 180 is out of range here and must come back as -180.
            if (res != 0 || !closeTo(p, lat, lon, e[fflag]) || lat < -90.0 || lat > 90.0 || lon < -180.0 ||
                lon >= 180.0)
                t.fail("airborne", p, fflag, res, lat, lon);
            ++decoded;
        }
    }
    EXPECT_EQ(t.failures, 0);
    // 59804 positions give 119608 attempts, less the straddling ones.
    EXPECT_GT(decoded, 90000);
    EXPECT_GT(straddling, 0);
}

TEST(CprRoundTrip, GlobalSurfaceWithReferenceWithin40Degrees)
{
    tally_t t;
    std::mt19937_64 rng(77);
    // Surface zones span a quarter of the airborne ones, so candidates lie 90 degrees apart. An
    // offset of up to 40 degrees stays below the 45 degree midpoint and leaves one nearest
    // candidate.
    std::uniform_real_distribution<double> offset(-40.0, 40.0);
    int decoded = 0;
    for (const position_t &p : testPositions()) {
        cpr_test_encoded_t e[2] = {cprTestEncode(p.lat, p.lon, 0, 1), cprTestEncode(p.lat, p.lon, 1, 1)};
        bool same_zone_count = cprTestNL(e[0].rlat) == cprTestNL(e[1].rlat);
        // Clamping at a pole only brings the reference closer: 80 + 35 becomes 90, which is 10
        // degrees away.
        double reflat = std::fmin(90.0, std::fmax(-90.0, p.lat + offset(rng)));
        double reflon = wrapLon(p.lon + offset(rng));
        for (int fflag : {0, 1}) {
            double lat = -999.0, lon = -999.0;
            int res =
                decodeCPRsurface(reflat, reflon, e[0].cprlat, e[0].cprlon, e[1].cprlat, e[1].cprlon, fflag, &lat, &lon);
            if (!same_zone_count) {
                if (res != -1 || lat != -999.0 || lon != -999.0)
                    t.fail("straddling surface pair not rejected", p, fflag, res, lat, lon);
                continue;
            }
            if (res != 0 || !closeTo(p, lat, lon, e[fflag]) || lon < -180.0 || lon >= 180.0)
                t.fail("surface", p, fflag, res, lat, lon);
            ++decoded;
        }
    }
    EXPECT_EQ(t.failures, 0);
    EXPECT_GT(decoded, 90000);
}

TEST(CprRoundTrip, LocalWithinHalfZoneDecodesBeyondDoesNot)
{
    tally_t t;
    std::mt19937_64 rng(4242);
    // The gap between 0.45 and 0.55 keeps references off the half-zone boundary, where rounding
    // could decide the outcome.
    std::uniform_real_distribution<double> within(-0.45, 0.45), beyond(0.55, 0.95);
    std::uniform_int_distribution<int> sign(0, 1);
    int decoded = 0, beyond_lat = 0, beyond_lon = 0;
    for (const position_t &p : testPositions()) {
        for (int surface : {0, 1}) {
            for (int fflag : {0, 1}) {
                cpr_test_encoded_t e = cprTestEncode(p.lat, p.lon, fflag, surface);
                double reflat = std::fmin(90.0, std::fmax(-90.0, p.lat + within(rng) * e.dlat));
                double reflon = wrapLon(p.lon + within(rng) * e.dlon);
                double lat = -999.0, lon = -999.0;
                int res = decodeCPRrelative(reflat, reflon, e.cprlat, e.cprlon, fflag, surface, &lat, &lon);
                if (res != 0 || !closeTo(p, lat, lon, e) || lon > 180.0)
                    t.fail(surface ? "local surface" : "local airborne", p, fflag, res, lat, lon);
                ++decoded;

                // Reference more than half a latitude zone away: the true
                // position is not returned.
                double d = beyond(rng) * e.dlat * (sign(rng) ? 1.0 : -1.0);
                // Near a pole the offset is turned to the other side: at latitude 88 an offset of
                // 4 would give 92, so 84 is used.
                if (std::fabs(p.lat + d) > 90.0)
                    d = -d;
                if (std::fabs(p.lat + d) <= 90.0) {
                    // The outputs still hold the earlier good decode; without this reset, a
                    // failing call that wrote them could go unnoticed.
                    lat = -999.0;
                    lon = -999.0;
                    res = decodeCPRrelative(p.lat + d, reflon, e.cprlat, e.cprlon, fflag, surface, &lat, &lon);
                    // Either an error or a position in another zone is acceptable. A wrong zone is
                    // about one dlat away, so a quarter zone separates it clearly from the true
                    // one.
                    if (res == 0 && std::fabs(lat - p.lat) < e.dlat / 4)
                        t.fail("local decode with far latitude reference", p, fflag, res, lat, lon);
                    if (res != 0 && (lat != -999.0 || lon != -999.0))
                        t.fail("failed local decode wrote outputs", p, fflag, res, lat, lon);
                    ++beyond_lat;
                }
                // Likewise in longitude, where the zone is not the whole circle.
                if (e.dlon < 360.0) {
                    double dl = beyond(rng) * e.dlon * (sign(rng) ? 1.0 : -1.0);
                    res =
                        decodeCPRrelative(reflat, wrapLon(p.lon + dl), e.cprlat, e.cprlon, fflag, surface, &lat, &lon);
                    if (res == 0 && std::fabs(cprTestLonDiff(lon, p.lon)) < e.dlon / 4)
                        t.fail("local decode with far longitude reference", p, fflag, res, lat, lon);
                    ++beyond_lon;
                }
            }
        }
    }
    EXPECT_EQ(t.failures, 0);
    // Four combinations per position give 239216 decodes; the longitude floor is lower because
    // whole-circle zones are skipped.
    EXPECT_GT(decoded, 200000);
    EXPECT_GT(beyond_lat, 200000);
    EXPECT_GT(beyond_lon, 190000);
}

}  // namespace
