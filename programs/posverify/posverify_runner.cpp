// Reference tables and verdicts of posverify.
#include "posverify_runner.h"

#include <cmath>

namespace {

// One pair of even and odd airborne frames with the outcome expected from decoding it twice, once
// for each frame's position. No reference position is needed, because the two frames together
// settle the zone. A row therefore yields two verdicts.
struct cpr_global_airborne_test_t {
    // Raw 17-bit CPR values, that is, fractions of a zone in units of 1/131072.
    int even_cprlat, even_cprlon, odd_cprlat, odd_cprlon;
    int even_result;
    double even_rlat, even_rlon;
    int odd_result;
    double odd_rlat, odd_rlon;
};

// Like the airborne row, but surface zones are a quarter of the size, so a frame pair fits several
// places on Earth. The reference position picks one of them, and the rows vary it while the frames
// mostly stay the same.
struct cpr_global_surface_test_t {
    double reflat, reflon;
    int even_cprlat, even_cprlon, odd_cprlat, odd_cprlon;
    int even_result;
    double even_rlat, even_rlon;
    int odd_result;
    double odd_rlat, odd_rlon;
};

// A single frame decoded against a nearby reference position, giving one verdict per row.
struct cpr_relative_test_t {
    double reflat, reflon;
    // fflag is 0 for an even frame and 1 for an odd one; surface is 1 for the smaller surface
    // zones and 0 for airborne.
    int cprlat, cprlon, fflag, surface;
    int result;
    double rlat, rlon;
};

// Row 0 by hand: (59*80536 - 60*61720)/131072 rounds to latitude zone 8. The even latitude is then
// 6*(8 + 80536/131072) = 51.686646, and the odd one is 360/59*(8 + 61720/131072) = 51.686763.
const cpr_global_airborne_test_t cprGlobalAirborneTests[] = {
    {80536, 9432, 61720, 9192, 0, 51.686646, 0.700156, 0, 51.686763, 0.701294},
    {80534, 9413, 61714, 9144, 0, 51.686554, 0.698745, 0, 51.686484, 0.697632},
};

// References sit on both sides of the points where the answer switches. Longitude solutions lie 90
// degrees apart, so 40 selects 0.176601 and 50 selects 90.176601, the midpoint being about 45.18.
// Latitude solutions 52.209984 and -37.790016 meet at about 7.21, hence the rows at 8 and 7. The
// southern longitude differs because the longitude zones there have another width. The all-zero
// frames do the same around latitude 45, including both poles.
const cpr_global_surface_test_t cprGlobalSurfaceTests[] = {
    {52.0, -180.0, 105730, 9259, 29693, 8997, 0, 52.209984, -179.823399, 0, 52.209976, -179.823493},
    {52.0, -140.0, 105730, 9259, 29693, 8997, 0, 52.209984, -179.823399, 0, 52.209976, -179.823493},
    {52.0, -130.0, 105730, 9259, 29693, 8997, 0, 52.209984, -89.823399, 0, 52.209976, -89.823493},
    {52.0, -50.0, 105730, 9259, 29693, 8997, 0, 52.209984, -89.823399, 0, 52.209976, -89.823493},
    {52.0, -40.0, 105730, 9259, 29693, 8997, 0, 52.209984, 0.176601, 0, 52.209976, 0.176507},
    {52.0, -10.0, 105730, 9259, 29693, 8997, 0, 52.209984, 0.176601, 0, 52.209976, 0.176507},
    {52.0, 0.0, 105730, 9259, 29693, 8997, 0, 52.209984, 0.176601, 0, 52.209976, 0.176507},
    {52.0, 10.0, 105730, 9259, 29693, 8997, 0, 52.209984, 0.176601, 0, 52.209976, 0.176507},
    {52.0, 40.0, 105730, 9259, 29693, 8997, 0, 52.209984, 0.176601, 0, 52.209976, 0.176507},
    {52.0, 50.0, 105730, 9259, 29693, 8997, 0, 52.209984, 90.176601, 0, 52.209976, 90.176507},
    {52.0, 130.0, 105730, 9259, 29693, 8997, 0, 52.209984, 90.176601, 0, 52.209976, 90.176507},
    {52.0, 140.0, 105730, 9259, 29693, 8997, 0, 52.209984, -179.823399, 0, 52.209976, -179.823493},
    {52.0, 180.0, 105730, 9259, 29693, 8997, 0, 52.209984, -179.823399, 0, 52.209976, -179.823493},
    {90.0, 0.0, 105730, 9259, 29693, 8997, 0, 52.209984, 0.176601, 0, 52.209976, 0.176507},
    {52.0, 0.0, 105730, 9259, 29693, 8997, 0, 52.209984, 0.176601, 0, 52.209976, 0.176507},
    {8.0, 0.0, 105730, 9259, 29693, 8997, 0, 52.209984, 0.176601, 0, 52.209976, 0.176507},
    {7.0, 0.0, 105730, 9259, 29693, 8997, 0, -37.790016, 0.135269, 0, -37.790024, 0.134299},
    {-52.0, 0.0, 105730, 9259, 29693, 8997, 0, -37.790016, 0.135269, 0, -37.790024, 0.134299},
    {-90.0, 0.0, 105730, 9259, 29693, 8997, 0, -37.790016, 0.135269, 0, -37.790024, 0.134299},
    {-46.0, -180.0, 0, 0, 0, 0, 0, -90.0, -180.0, 0, -90.0, -180.0},
    {-44.0, -180.0, 0, 0, 0, 0, 0, 0.0, -180.0, 0, 0.0, -180.0},
    {44.0, -180.0, 0, 0, 0, 0, 0, 0.0, -180.0, 0, 0.0, -180.0},
    {46.0, -180.0, 0, 0, 0, 0, 0, 90.0, -180.0, 0, 90.0, -180.0},
};

const cpr_relative_test_t cprRelativeTests[] = {
    {52.0, 0.0, 80536, 9432, 0, 0, 0, 51.686646, 0.700156},    {52.0, 0.0, 61720, 9192, 1, 0, 0, 51.686763, 0.701294},
    {52.0, 0.0, 80534, 9413, 0, 0, 0, 51.686554, 0.698745},    {52.0, 0.0, 61714, 9144, 1, 0, 0, 51.686484, 0.697632},
    {48.7, 0.0, 80536, 9432, 0, 0, 0, 51.686646, 0.700156},    {48.7, 0.0, 61720, 9192, 1, 0, 0, 51.686763, 0.701294},
    {48.7, 0.0, 80534, 9413, 0, 0, 0, 51.686554, 0.698745},    {48.7, 0.0, 61714, 9144, 1, 0, 0, 51.686484, 0.697632},
    {54.6, 0.0, 80536, 9432, 0, 0, 0, 51.686646, 0.700156},    {54.6, 0.0, 61720, 9192, 1, 0, 0, 51.686763, 0.701294},
    {54.6, 0.0, 80534, 9413, 0, 0, 0, 51.686554, 0.698745},    {54.6, 0.0, 61714, 9144, 1, 0, 0, 51.686484, 0.697632},
    {52.0, 5.4, 80536, 9432, 0, 0, 0, 51.686646, 0.700156},    {52.0, 5.4, 61720, 9192, 1, 0, 0, 51.686763, 0.701294},
    {52.0, 5.4, 80534, 9413, 0, 0, 0, 51.686554, 0.698745},    {52.0, 5.4, 61714, 9144, 1, 0, 0, 51.686484, 0.697632},
    {52.0, -4.1, 80536, 9432, 0, 0, 0, 51.686646, 0.700156},   {52.0, -4.1, 61720, 9192, 1, 0, 0, 51.686763, 0.701294},
    {52.0, -4.1, 80534, 9413, 0, 0, 0, 51.686554, 0.698745},   {52.0, -4.1, 61714, 9144, 1, 0, 0, 51.686484, 0.697632},
    {52.0, 0.0, 105730, 9259, 0, 1, 0, 52.209984, 0.176601},   {52.0, 0.0, 29693, 8997, 1, 1, 0, 52.209976, 0.176507},
    {51.46, 0.0, 105730, 9259, 0, 1, 0, 52.209984, 0.176601},  {51.46, 0.0, 29693, 8997, 1, 1, 0, 52.209976, 0.176507},
    {52.95, 0.0, 105730, 9259, 0, 1, 0, 52.209984, 0.176601},  {52.95, 0.0, 29693, 8997, 1, 1, 0, 52.209976, 0.176507},
    {52.0, 1.4, 105730, 9259, 0, 1, 0, 52.209984, 0.176601},   {52.0, 1.4, 29693, 8997, 1, 1, 0, 52.209976, 0.176507},
    {52.0, -1.05, 105730, 9259, 0, 1, 0, 52.209984, 0.176601}, {52.0, -1.05, 29693, 8997, 1, 1, 0, 52.209976, 0.176507},
};

// Taking the array by reference keeps its length, so a row added to a table is run without further
// edits. Pass a real array: a pointer would compile too, but give a wrong count.
constexpr unsigned count_of(const auto &array)
{
    return sizeof(array) / sizeof(array[0]);
}

// Prints the verdict of one comparison and returns whether it passed.
// pass_fmt takes the row; fail_fmt takes the row and the decode's inputs,
// already formatted by the caller.
bool judge(FILE *out, const char *pass_fmt, const char *fail_fmt, unsigned row, const char *inputs, int result,
           double lat, double lon, int expected_result, double expected_lat, double expected_lon)
{
    // Coordinates are compared whatever the result code, so a row that expected an error code
    // would also have to state what the outputs hold then.
    if (posverifyMatches(result, lat, lon, expected_result, expected_lat, expected_lon)) {
        std::fprintf(out, pass_fmt, row);
        return true;
    }
    // The formats arrive as plain pointers, so their conversions must agree with these arguments:
    // one %u in pass_fmt, and %u followed by %s in fail_fmt.
    std::fprintf(out, fail_fmt, row, inputs);
    std::fprintf(out,
                 " result %d  (expected %d)\n"
                 " lat %.6f   (expected %.6f)\n"
                 " lon %.6f   (expected %.6f)\n",
                 result, expected_result, lat, expected_lat, lon, expected_lon);
    return false;
}

bool testCPRGlobalAirborne(const posverify_decoders_t *dec, FILE *out)
{
    bool ok = true;
    for (unsigned i = 0; i < count_of(cprGlobalAirborneTests); ++i) {
        const cpr_global_airborne_test_t &t = cprGlobalAirborneTests[i];
        char inputs[96];
        std::snprintf(inputs, sizeof inputs, "%d,%d,%d,%d", t.even_cprlat, t.even_cprlon, t.odd_cprlat, t.odd_cprlon);
        // Starting from zero gives defined values to judge and print if the decode writes nothing.
        // No row expects 0, 0, so untouched outputs cannot pass here.
        double rlat = 0.0, rlon = 0.0;
        int res = dec->airborne(t.even_cprlat, t.even_cprlon, t.odd_cprlat, t.odd_cprlon, 0, &rlat, &rlon);
        // The &= evaluates judge even when ok is already false. Writing ok && judge(...) would
        // drop the verdicts after the first failure.
        ok &= judge(out, "testCPRGlobalAirborne[%u,EVEN]: PASS\n",
                    "testCPRGlobalAirborne[%u,EVEN]: FAIL: decodeCPRairborne(%s,EVEN) failed:\n", i, inputs, res, rlat,
                    rlon, t.even_result, t.even_rlat, t.even_rlon);
        // The outputs keep what the even decode left: a failing odd decode is
        // judged on those values.
        res = dec->airborne(t.even_cprlat, t.even_cprlon, t.odd_cprlat, t.odd_cprlon, 1, &rlat, &rlon);
        ok &= judge(out, "testCPRGlobalAirborne[%u,ODD]:  PASS\n",
                    "testCPRGlobalAirborne[%u,ODD]:  FAIL: decodeCPRairborne(%s,ODD) failed:\n", i, inputs, res, rlat,
                    rlon, t.odd_result, t.odd_rlat, t.odd_rlon);
    }
    return ok;
}

bool testCPRGlobalSurface(const posverify_decoders_t *dec, FILE *out)
{
    bool ok = true;
    for (unsigned i = 0; i < count_of(cprGlobalSurfaceTests); ++i) {
        const cpr_global_surface_test_t &t = cprGlobalSurfaceTests[i];
        char inputs[160];
        std::snprintf(inputs, sizeof inputs, "%.6f,%.6f,%d,%d,%d,%d", t.reflat, t.reflon, t.even_cprlat, t.even_cprlon,
                      t.odd_cprlat, t.odd_cprlon);
        double rlat = 0.0, rlon = 0.0;
        int res =
            dec->surface(t.reflat, t.reflon, t.even_cprlat, t.even_cprlon, t.odd_cprlat, t.odd_cprlon, 0, &rlat, &rlon);
        ok &= judge(out, "testCPRGlobalSurface[%u,EVEN]:  PASS\n",
                    "testCPRGlobalSurface[%u,EVEN]:  FAIL: decodeCPRsurface(%s,EVEN) failed:\n", i, inputs, res, rlat,
                    rlon, t.even_result, t.even_rlat, t.even_rlon);
        // Same frames and reference, now with fflag 1 to ask for the odd frame's position. The two
        // differ slightly, as in 52.209984 against 52.209976, so returning the even answer fails
        // on that row.
        res =
            dec->surface(t.reflat, t.reflon, t.even_cprlat, t.even_cprlon, t.odd_cprlat, t.odd_cprlon, 1, &rlat, &rlon);
        ok &= judge(out, "testCPRGlobalSurface[%u,ODD]:   PASS\n",
                    "testCPRGlobalSurface[%u,ODD]:   FAIL: decodeCPRsurface(%s,ODD) failed:\n", i, inputs, res, rlat,
                    rlon, t.odd_result, t.odd_rlat, t.odd_rlon);
    }
    return ok;
}

bool testCPRRelative(const posverify_decoders_t *dec, FILE *out)
{
    bool ok = true;
    for (unsigned i = 0; i < count_of(cprRelativeTests); ++i) {
        const cpr_relative_test_t &t = cprRelativeTests[i];
        char inputs[160];
        std::snprintf(inputs, sizeof inputs, "%.6f,%.6f,%d,%d,%d,%d", t.reflat, t.reflon, t.cprlat, t.cprlon, t.fflag,
                      t.surface);
        double rlat = 0.0, rlon = 0.0;
        // The row's own fflag tells which kind of frame this is, so even and odd frames are
        // separate rows rather than two decodes of one row.
        int res = dec->relative(t.reflat, t.reflon, t.cprlat, t.cprlon, t.fflag, t.surface, &rlat, &rlon);
        ok &= judge(out, "testCPRRelative[%u]:  PASS\n", "testCPRRelative[%u]:  FAIL: decodeCPRrelative(%s) failed:\n",
                    i, inputs, res, rlat, rlon, t.result, t.rlat, t.rlon);
    }
    return ok;
}

}  // namespace

// The tables are rounded to six decimals, which uses up to half of the 1e-6 tolerance. One raw
// surface latitude step is about 1.1e-5 degrees, so an error of a single count is caught.
// Differences are plain, without wrapping: 180 does not match an expected -180.
bool posverifyMatches(int result, double lat, double lon, int expected_result, double expected_lat, double expected_lon)
{
    // Written so that a NaN coordinate never matches.
    return result == expected_result && std::fabs(lat - expected_lat) <= 1e-6 && std::fabs(lon - expected_lon) <= 1e-6;
}

int posverifyRun(const posverify_decoders_t *decoders, FILE *out)
{
    // Results are stored before being combined, because calling the tests inside the && below
    // would skip the later tables after a failure.
    bool airborne_ok = testCPRGlobalAirborne(decoders, out);
    bool surface_ok = testCPRGlobalSurface(decoders, out);
    bool relative_ok = testCPRRelative(decoders, out);
    // Success becomes 0 because main returns this value as the exit status. The 80 comparisons are
    // 2*2 airborne, 23*2 surface and 30 relative, so a new row changes the total given in the
    // header.
    return (airborne_ok && surface_ok && relative_ok) ? 0 : 1;
}
