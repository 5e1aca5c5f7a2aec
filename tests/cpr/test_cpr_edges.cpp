// Edge cases of the CPR decodes: the NL table, the private helpers, the
// all-zero pairs, the surface quadrants, the longitude wrap at 180, the
// half-zone boundaries of the local decode, and failures that must leave the
// outputs untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cpr.h"
#include "cpr_internal.h"
#include "cpr_test_encoder.h"

using namespace cpr_internal;

namespace {

constexpr double sentinel = -1234.5;

// ---- NL and helpers -------------------------------------------------------

struct nl_case_t {
    double lat;
    int nl;
};

class CprNL : public ::testing::TestWithParam<nl_case_t> {};

TEST_P(CprNL, TableValueAndSymmetry)
{
    EXPECT_EQ(cprNLFunction(GetParam().lat), GetParam().nl) << "lat " << GetParam().lat;
    EXPECT_EQ(cprNLFunction(-GetParam().lat), GetParam().nl) << "lat " << -GetParam().lat;
}

INSTANTIATE_TEST_SUITE_P(Latitudes, CprNL,
                         ::testing::Values(nl_case_t{0.0, 59}, nl_case_t{10.47047129, 59}, nl_case_t{10.4704713, 58},
                                           nl_case_t{14.82817436, 58}, nl_case_t{14.82817437, 57},
                                           nl_case_t{51.89342469, 36}, nl_case_t{52.0, 36}, nl_case_t{53.09516152, 36},
                                           nl_case_t{53.09516153, 35}, nl_case_t{85.75541620, 4},
                                           nl_case_t{85.75541621, 3}, nl_case_t{86.53536997, 3},
                                           nl_case_t{86.53536998, 2}, nl_case_t{86.99999999, 2}, nl_case_t{87.0, 1},
                                           nl_case_t{89.9, 1}, nl_case_t{90.0, 1}, nl_case_t{95.0, 1}));

// Away from the transitions the table agrees with the closed formula.
TEST(CprNL, AgreesWithClosedFormulaOnAGrid)
{
    for (int k = 0; k <= 869999; ++k) {
        double lat = k * 1e-4;
        int table = cprNLFunction(lat);
        int formula = cprTestNL(lat);
        if (table != formula) {
            // Only within the 8-decimal rounding of a transition.
            EXPECT_EQ(cprTestNL(lat - 1e-8) == table || cprTestNL(lat + 1e-8) == table, true)
                << "lat " << lat << " table " << table << " formula " << formula;
        }
    }
}

// At every latitude the global and local decodes can produce next to a
// transition (the 17-bit lattice of each zone size), the table gives the
// formula's count.
TEST(CprNL, ExactAtEveryDecodableLatitudeNearATransition)
{
    const double transitions[] = {
        10.47047130, 14.82817437, 18.18626357, 21.02939493, 23.54504487, 25.82924707, 27.93898710, 29.91135686,
        31.77209708, 33.53993436, 35.22899598, 36.85025108, 38.41241892, 39.92256684, 41.38651832, 42.80914012,
        44.19454951, 45.54626723, 46.86733252, 48.16039128, 49.42776439, 50.67150166, 51.89342469, 53.09516153,
        54.27817472, 55.44378444, 56.59318756, 57.72747354, 58.84763776, 59.95459277, 61.04917774, 62.13216659,
        63.20427479, 64.26616523, 65.31845310, 66.36171008, 67.39646774, 68.42322022, 69.44242631, 70.45451075,
        71.45986473, 72.45884545, 73.45177442, 74.43893416, 75.42056257, 76.39684391, 77.36789461, 78.33374083,
        79.29428225, 80.24923213, 81.19801349, 82.13956981, 83.07199445, 83.99173563, 84.89166191, 85.75541621,
        86.53536998, 87.0};
    const double zones[] = {360.0 / 60, 360.0 / 59, 90.0 / 60, 90.0 / 59};
    int checked = 0;
    for (double t : transitions) {
        for (double dlat : zones) {
            double step = dlat / 131072.0;
            long long k0 = (long long)std::floor(t / step);
            for (long long k = k0 - 3; k <= k0 + 3; ++k) {
                long long zone = k / 131072, frac = k % 131072;
                double lat = dlat * ((double)zone + frac / 131072.0);
                // Same latitude as the southern hemisphere decode forms it.
                int zones_total = (int)std::lround(360.0 / dlat);
                double south = dlat * ((double)(zones_total - 1 - zone) + (131072 - frac) / 131072.0) - 360.0;
                EXPECT_EQ(cprNLFunction(lat), cprTestNL(lat)) << "lat " << lat;
                if (dlat > 2.0) {
                    EXPECT_EQ(cprNLFunction(south), cprTestNL(south)) << "lat " << south;
                }
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 58 * 4 * 7);
}

struct modint_case_t {
    int a, b, r;
};

class CprModInt : public ::testing::TestWithParam<modint_case_t> {};

TEST_P(CprModInt, RemainderInRange)
{
    EXPECT_EQ(cprModInt(GetParam().a, GetParam().b), GetParam().r);
}

INSTANTIATE_TEST_SUITE_P(Values, CprModInt,
                         ::testing::Values(modint_case_t{0, 60, 0}, modint_case_t{59, 60, 59}, modint_case_t{60, 60, 0},
                                           modint_case_t{-1, 60, 59}, modint_case_t{-60, 60, 0},
                                           modint_case_t{-61, 60, 59}, modint_case_t{-15, 59, 44},
                                           modint_case_t{7, 1, 0}, modint_case_t{-7, 1, 0}));

TEST(CprHelpers, ModDoubleAndZoneCounts)
{
    EXPECT_DOUBLE_EQ(cprModDouble(-0.5, 6.0), 5.5);
    EXPECT_DOUBLE_EQ(cprModDouble(6.5, 6.0), 0.5);
    EXPECT_EQ(cprModDouble(-6.0, 6.0), 0.0);
    EXPECT_EQ(cprModDouble(12.0, 6.0), 0.0);

    EXPECT_EQ(cprNFunction(0.0, 0), 59);
    EXPECT_EQ(cprNFunction(0.0, 1), 58);
    EXPECT_EQ(cprNFunction(86.6, 0), 2);
    EXPECT_EQ(cprNFunction(86.6, 1), 1);
    EXPECT_EQ(cprNFunction(88.0, 0), 1);
    EXPECT_EQ(cprNFunction(88.0, 7), 1);  // never below 1
    EXPECT_EQ(cprDlonFunction(0.0, 0, 0), 360.0 / 59);
    EXPECT_EQ(cprDlonFunction(0.0, 1, 1), 90.0 / 58);
    EXPECT_EQ(cprDlonFunction(88.0, 1, 0), 360.0);
    EXPECT_EQ(cprDlonFunction(-88.0, 1, 1), 90.0);
}

// ---- Global decodes -------------------------------------------------------

TEST(CprAirborne, AllZeroPairIsOrigin)
{
    for (int fflag : {0, 1}) {
        double lat = sentinel, lon = sentinel;
        EXPECT_EQ(decodeCPRairborne(0, 0, 0, 0, fflag, &lat, &lon), 0);
        EXPECT_EQ(lat, 0.0);
        EXPECT_EQ(lon, 0.0);
    }
}

TEST(CprAirborne, ReferencePair)
{
    double lat = sentinel, lon = sentinel;
    ASSERT_EQ(decodeCPRairborne(80536, 9432, 61720, 9192, 0, &lat, &lon), 0);
    EXPECT_NEAR(lat, 51.686646, 1e-6);
    EXPECT_NEAR(lon, 0.700156, 1e-6);
    ASSERT_EQ(decodeCPRairborne(80536, 9432, 61720, 9192, 1, &lat, &lon), 0);
    EXPECT_NEAR(lat, 51.686763, 1e-6);
    EXPECT_NEAR(lon, 0.701294, 1e-6);
}

// Latitudes 96 and 96: in the band between the hemispheres, bad data.
TEST(CprAirborne, LatitudeOutOfRangeIsMinusTwoAndWritesNothing)
{
    double lat = sentinel, lon = sentinel;
    EXPECT_EQ(decodeCPRairborne(65536, 0, 31457, 0, 0, &lat, &lon), -2);
    EXPECT_EQ(decodeCPRairborne(65536, 0, 31457, 0, 1, &lat, &lon), -2);
    EXPECT_EQ(lat, sentinel);
    EXPECT_EQ(lon, sentinel);
}

// A position whose even and odd latitudes fall on either side of an NL
// transition cannot be combined.
TEST(CprGlobal, PairStraddlingNLTransitionIsMinusOneAndWritesNothing)
{
    for (int surface : {0, 1}) {
        for (double t : {10.47047130, 53.09516153, 86.53536998, -29.91135686}) {
            bool found = false;
            for (int k = -100; k <= 100 && !found; ++k) {
                double plat = t + k * 1e-6;
                cpr_test_encoded_t e0 = cprTestEncode(plat, 3.3, 0, surface);
                cpr_test_encoded_t e1 = cprTestEncode(plat, 3.3, 1, surface);
                if (cprTestNL(e0.rlat) == cprTestNL(e1.rlat))
                    continue;
                found = true;
                for (int fflag : {0, 1}) {
                    double lat = sentinel, lon = sentinel;
                    int res =
                        surface
                            ? decodeCPRsurface(plat, 3.0, e0.cprlat, e0.cprlon, e1.cprlat, e1.cprlon, fflag, &lat, &lon)
                            : decodeCPRairborne(e0.cprlat, e0.cprlon, e1.cprlat, e1.cprlon, fflag, &lat, &lon);
                    EXPECT_EQ(res, -1) << "lat " << plat << " surface " << surface;
                    EXPECT_EQ(lat, sentinel);
                    EXPECT_EQ(lon, sentinel);
                }
            }
            EXPECT_TRUE(found) << "no straddling pair near " << t;
        }
    }
}

struct surface_case_t {
    double reflat, reflon;
    int fflag;
    double lat, lon;
};

class CprSurfaceQuadrant : public ::testing::TestWithParam<surface_case_t> {};

TEST_P(CprSurfaceQuadrant, ReferencePicksQuadrant)
{
    const surface_case_t &c = GetParam();
    double lat = sentinel, lon = sentinel;
    ASSERT_EQ(decodeCPRsurface(c.reflat, c.reflon, 105730, 9259, 29693, 8997, c.fflag, &lat, &lon), 0);
    EXPECT_NEAR(lat, c.lat, 1e-6);
    EXPECT_NEAR(lon, c.lon, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(
    ReferencePair, CprSurfaceQuadrant,
    ::testing::Values(surface_case_t{8, 0, 0, 52.209984, 0.176601}, surface_case_t{52, 0, 0, 52.209984, 0.176601},
                      surface_case_t{90, 0, 0, 52.209984, 0.176601},
                      // Southern quadrant: NL changes, and with it the longitude.
                      surface_case_t{7, 0, 0, -37.790016, 0.135269}, surface_case_t{-52, 0, 0, -37.790016, 0.135269},
                      surface_case_t{-90, 0, 0, -37.790016, 0.135269}, surface_case_t{-90, 0, 1, -37.790024, 0.134299},
                      surface_case_t{52, 50, 0, 52.209984, 90.176601},
                      surface_case_t{52, -50, 0, 52.209984, -89.823399},
                      surface_case_t{52, -140, 0, 52.209984, -179.823399},
                      // The candidate above 180 wraps to the negative side.
                      surface_case_t{52, 140, 0, 52.209984, -179.823399},
                      surface_case_t{52, 180, 0, 52.209984, -179.823399},
                      surface_case_t{52, 180, 1, 52.209976, -179.823493}));

struct zero_case_t {
    double reflat, reflon;
    double lat, lon;
};

class CprSurfaceZero : public ::testing::TestWithParam<zero_case_t> {};

TEST_P(CprSurfaceZero, ZeroLatitudeTakesPoleOrEquator)
{
    const zero_case_t &c = GetParam();
    for (int fflag : {0, 1}) {
        double lat = sentinel, lon = sentinel;
        ASSERT_EQ(decodeCPRsurface(c.reflat, c.reflon, 0, 0, 0, 0, fflag, &lat, &lon), 0);
        EXPECT_EQ(lat, c.lat) << "reflat " << c.reflat;
        EXPECT_EQ(lon, c.lon) << "reflon " << c.reflon;
    }
}

INSTANTIATE_TEST_SUITE_P(AllZero, CprSurfaceZero,
                         ::testing::Values(zero_case_t{-46, -180, -90, -180}, zero_case_t{-45.000001, 0, -90, 0},
                                           zero_case_t{-45, -180, 0, -180}, zero_case_t{-44, -180, 0, -180},
                                           zero_case_t{0, 0, 0, 0}, zero_case_t{44, -180, 0, -180},
                                           zero_case_t{45, -180, 0, -180}, zero_case_t{45.000001, 0, 90, 0},
                                           zero_case_t{46, -180, 90, -180},
                                           // Longitude candidate exactly 180 is returned as -180.
                                           // Candidates lie in (reflon - 45, reflon + 45].
                                           zero_case_t{0, 44.9, 0, 0}, zero_case_t{0, 45, 0, 90},
                                           zero_case_t{0, 134.9, 0, 90},
                                           // Longitude candidate exactly 180 is returned as -180.
                                           zero_case_t{0, 135, 0, -180}, zero_case_t{0, 180, 0, -180}));

TEST(CprSurface, NonFiniteReferenceIsBadDataAndWritesNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double refs[][2] = {{nan, 0}, {0, nan}, {inf, 0}, {0, -inf}, {nan, nan}};
    for (const auto &r : refs) {
        double lat = sentinel, lon = sentinel;
        EXPECT_EQ(decodeCPRsurface(r[0], r[1], 105730, 9259, 29693, 8997, 0, &lat, &lon), -2) << r[0] << "," << r[1];
        EXPECT_EQ(lat, sentinel);
        EXPECT_EQ(lon, sentinel);
    }
}

// An even message at 88 degrees (one longitude zone) with the longitude field
// at half a zone lands exactly on 180; the global decodes return -180.
TEST(CprGlobal, LongitudeExactly180BecomesMinus180)
{
    cpr_test_encoded_t e0 = cprTestEncode(88.0, 0.0, 0, 0);
    cpr_test_encoded_t e1 = cprTestEncode(88.0, 0.0, 1, 0);
    double lat = sentinel, lon = sentinel;
    ASSERT_EQ(decodeCPRairborne(e0.cprlat, 65536, e1.cprlat, 65536, 0, &lat, &lon), 0);
    EXPECT_NEAR(lat, 88.0, 1e-4);
    EXPECT_EQ(lon, -180.0);
    ASSERT_EQ(decodeCPRairborne(e0.cprlat, 65536, e1.cprlat, 65536, 1, &lat, &lon), 0);
    EXPECT_EQ(lon, -180.0);
}

// 180 and -180 are the same meridian: they encode alike and decode to -180.
TEST(CprGlobal, Plus180AndMinus180DecodeAlike)
{
    for (double plat : {0.0, 37.5, -61.2, 88.0}) {
        for (int surface : {0, 1}) {
            cpr_test_encoded_t a0 = cprTestEncode(plat, 180.0, 0, surface);
            cpr_test_encoded_t a1 = cprTestEncode(plat, 180.0, 1, surface);
            cpr_test_encoded_t b0 = cprTestEncode(plat, -180.0, 0, surface);
            cpr_test_encoded_t b1 = cprTestEncode(plat, -180.0, 1, surface);
            ASSERT_EQ(a0.cprlon, b0.cprlon);
            ASSERT_EQ(a1.cprlon, b1.cprlon);
            for (int fflag : {0, 1}) {
                double lat = sentinel, lon = sentinel;
                int res = surface ? decodeCPRsurface(plat, 179.0, a0.cprlat, a0.cprlon, a1.cprlat, a1.cprlon, fflag,
                                                     &lat, &lon)
                                  : decodeCPRairborne(a0.cprlat, a0.cprlon, a1.cprlat, a1.cprlon, fflag, &lat, &lon);
                ASSERT_EQ(res, 0) << plat;
                EXPECT_EQ(lon, -180.0) << "lat " << plat << " surface " << surface;
            }
        }
    }
}

// ---- Local decode ---------------------------------------------------------

// Reference exactly half a latitude zone (3 degrees) below the decoded
// latitude 6: accepted. One step below, the rounding of the tie still picks
// 6, now farther than half a zone: rejected. Clearly below, 0 is taken.
TEST(CprRelative, HalfZoneLatitudeBoundary)
{
    double lat = sentinel, lon = sentinel;
    ASSERT_EQ(decodeCPRrelative(3.0, 0.0, 0, 0, 0, 0, &lat, &lon), 0);
    EXPECT_EQ(lat, 6.0);
    lat = lon = sentinel;
    EXPECT_EQ(decodeCPRrelative(std::nextafter(3.0, 0.0), 0.0, 0, 0, 0, 0, &lat, &lon), -1);
    EXPECT_EQ(lat, sentinel);
    EXPECT_EQ(lon, sentinel);
    ASSERT_EQ(decodeCPRrelative(2.9999, 0.0, 0, 0, 0, 0, &lat, &lon), 0);
    EXPECT_EQ(lat, 0.0);
    // Odd surface zones: 90/59 degrees.
    const double dlat = 90.0 / 59;
    ASSERT_EQ(decodeCPRrelative(-dlat / 2, 0.0, 0, 0, 1, 1, &lat, &lon), 0);
    EXPECT_EQ(lat, 0.0);
}

// At latitude 0 (59 even zones) a reference half a longitude zone west of
// the decoded longitude is accepted; one step farther is rejected; clearly
// inside the other half, the nearer candidate wins.
TEST(CprRelative, HalfZoneLongitudeBoundary)
{
    const double dlon = 360.0 / 59;
    double lat = sentinel, lon = sentinel;
    ASSERT_EQ(decodeCPRrelative(0.0, dlon / 2, 0, 0, 0, 0, &lat, &lon), 0);
    EXPECT_EQ(lon, dlon);
    lat = lon = sentinel;
    EXPECT_EQ(decodeCPRrelative(0.0, std::nextafter(dlon / 2, 0.0), 0, 0, 0, 0, &lat, &lon), -1);
    EXPECT_EQ(lat, sentinel);
    EXPECT_EQ(lon, sentinel);
    ASSERT_EQ(decodeCPRrelative(0.0, dlon / 2 - 1e-6, 0, 0, 0, 0, &lat, &lon), 0);
    EXPECT_EQ(lon, 0.0);
}

// A reference on the zone edge at the south pole (odd surface zones) and on
// the 180 meridian (even airborne zones at 45 degrees, 42 zones): the
// candidate in the reference's own zone is found.
TEST(CprRelative, ReferenceOnZoneEdge)
{
    cpr_test_encoded_t e = cprTestEncode(-89.81, -59.72, 1, 1);
    double lat = sentinel, lon = sentinel;
    ASSERT_EQ(decodeCPRrelative(-90.0, -59.72, e.cprlat, e.cprlon, 1, 1, &lat, &lon), 0);
    EXPECT_NEAR(lat, -89.81, e.dlat / 131072.0);
    EXPECT_NEAR(lon, -59.72, e.dlon / 131072.0);

    e = cprTestEncode(45.0, -179.95, 0, 0);
    ASSERT_EQ(decodeCPRrelative(45.0, 180.0, e.cprlat, e.cprlon, 0, 0, &lat, &lon), 0);
    EXPECT_NEAR(lat, 45.0, e.dlat / 131072.0);
    EXPECT_NEAR(lon, -179.95, e.dlon / 131072.0);
}

// Exactly 180 stays 180 in the local decode; only values above are mapped.
TEST(CprRelative, Longitude180StaysAndAboveWraps)
{
    cpr_test_encoded_t e = cprTestEncode(88.0, 0.0, 0, 0);  // one zone of 360 degrees
    double lat = sentinel, lon = sentinel;
    ASSERT_EQ(decodeCPRrelative(88.0, 180.0, e.cprlat, 65536, 0, 0, &lat, &lon), 0);
    EXPECT_EQ(lon, 180.0);
    ASSERT_EQ(decodeCPRrelative(88.0, 179.0, e.cprlat, 65536 + 1024, 0, 0, &lat, &lon), 0);
    EXPECT_NEAR(lon, 360.0 * (65536 + 1024) / 131072.0 - 360.0, 1e-12);
}

struct antimeridian_case_t {
    double reflon, lon, expected;
};

class CprRelativeAntimeridian : public ::testing::TestWithParam<antimeridian_case_t> {};

// Aircraft and reference on either side of 180: the decode succeeds. East of
// the line it comes back negative; with the reference just east of -180 the
// longitude may fall slightly below -180.
TEST_P(CprRelativeAntimeridian, DecodesAcrossTheLine)
{
    const antimeridian_case_t &c = GetParam();
    for (int surface : {0, 1}) {
        for (int fflag : {0, 1}) {
            cpr_test_encoded_t e = cprTestEncode(45.0, c.lon, fflag, surface);
            double lat = sentinel, lon = sentinel;
            ASSERT_EQ(decodeCPRrelative(45.0, c.reflon, e.cprlat, e.cprlon, fflag, surface, &lat, &lon), 0)
                << "reflon " << c.reflon << " lon " << c.lon;
            EXPECT_NEAR(lon, c.expected, e.dlon / 131072.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CprRelativeAntimeridian,
                         ::testing::Values(antimeridian_case_t{179.9, -179.9, -179.9},
                                           antimeridian_case_t{179.99, 179.995, 179.995},
                                           antimeridian_case_t{180.0, -179.95, -179.95},
                                           antimeridian_case_t{-179.9, 179.9, -180.1},
                                           antimeridian_case_t{-179.99, -179.95, -179.95}));

TEST(CprRelative, BadReferenceIsMinusOneAndWritesNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double refs[][2] = {{nan, 0}, {0, nan}, {inf, 0}, {0, -inf}, {1e300, 0}, {0, 1e300}, {0, 1000.0}, {95.0, 0}};
    for (const auto &r : refs) {
        for (int surface : {0, 1}) {
            double lat = sentinel, lon = sentinel;
            EXPECT_EQ(decodeCPRrelative(r[0], r[1], 80536, 9432, 0, surface, &lat, &lon), -1) << r[0] << "," << r[1];
            EXPECT_EQ(lat, sentinel);
            EXPECT_EQ(lon, sentinel);
        }
    }
}

// A decoded latitude beyond a pole is rejected.
TEST(CprRelative, LatitudeBeyondPoleIsMinusOne)
{
    double lat = sentinel, lon = sentinel;
    // Reference 90 with the field at 0.2 of a 6-degree zone: nearest is 91.2.
    EXPECT_EQ(decodeCPRrelative(90.0, 0.0, 26214, 0, 0, 0, &lat, &lon), -1);
    EXPECT_EQ(lat, sentinel);
    EXPECT_EQ(lon, sentinel);
}

}  // namespace
