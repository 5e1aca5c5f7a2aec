// The posverify table runner: 80 pass lines over the real decoder, and the
// four-line fail block in place of one pass line when a decoder is wrong in
// exactly one place.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cpr.h"
#include "posverify_runner.h"

namespace {

// Runs posverifyRun with a chosen set of decoder functions, captures its output and compares the
// text with the pass lines stored in POSVERIFY_EXPECTED. The failure cases wrap one real decoder
// so that a single verdict goes wrong, and replace that entry of the expected lines with a block
// computed from the real decoder plus the known deviation. Other tests make each decoder fail, to
// show that the run does not stop early, and check posverifyMatches around its tolerance. A file
// that cannot be opened gives an empty list, which the callers catch by asserting 80 lines first.
std::vector<std::string> expectedPassLines()
{
    std::vector<std::string> lines;
    std::ifstream in(POSVERIFY_EXPECTED);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line + "\n");
    return lines;
}

struct run_output_t {
    int status;
    std::string text;
};

run_output_t runCaptured(const posverify_decoders_t &decoders)
{
    // Status -1 marks a run that never started, distinct from the 0 and 1 that the tests expect.
    run_output_t r{-1, {}};
    FILE *f = std::tmpfile();
    if (!f) {
        ADD_FAILURE() << "tmpfile failed";
        return r;
    }
    r.status = posverifyRun(&decoders, f);
    // A stream needs repositioning between writing and reading, and the text has to be read from
    // its start.
    std::rewind(f);
    char buf[4096];
    size_t n;
    // Appending exactly n bytes handles a short last block, since buf carries no terminator.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        r.text.append(buf, n);
    std::fclose(f);
    return r;
}

std::string join(const std::vector<std::string> &lines)
{
    std::string s;
    for (const auto &l : lines)
        s += l;
    return s;
}

// The attribute lets the compiler check arguments against the format string; it sits on a separate
// declaration because GCC does not accept it in this place on a definition.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    // Longer text would be cut to 511 characters; the three result lines stay well below that.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Builds lines two to four of a fail block; the caller supplies the first, which names the
// comparison and the call.
std::string resultLines(int result, int expected_result, double lat, double expected_lat, double lon,
                        double expected_lon)
{
    return format(" result %d  (expected %d)\n lat %.6f   (expected %.6f)\n lon %.6f   (expected %.6f)\n", result,
                  expected_result, lat, expected_lat, lon, expected_lon);
}

// Wrong in one place each: the odd decode of airborne row 1 fails without
// writing; the even decode of surface row 16 (reference latitude 7) is 1e-5
// degrees off in latitude; relative row 29 is half a degree off in longitude.
int wrongAirborne(int elat, int elon, int olat, int olon, int fflag, double *lat, double *lon)
{
    // Returns before touching lat and lon, so the runner still holds the values of the even
    // decode.
    if (elat == 80534 && fflag)
        return -2;
    return decodeCPRairborne(elat, elon, olat, olon, fflag, lat, lon);
}

int wrongSurface(double reflat, double reflon, int elat, int elon, int olat, int olon, int fflag, double *lat,
                 double *lon)
{
    int res = decodeCPRsurface(reflat, reflon, elat, elon, olat, olon, fflag, lat, lon);
    // The shift is ten times the 1e-6 tolerance, and the result code stays that of the real
    // decoder, so the position alone makes the verdict fail.
    if (reflat == 7.0 && !fflag)
        *lat += 1e-5;
    return res;
}

int wrongRelative(double reflat, double reflon, int cprlat, int cprlon, int fflag, int surface, double *lat,
                  double *lon)
{
    int res = decodeCPRrelative(reflat, reflon, cprlat, cprlon, fflag, surface, lat, lon);
    if (reflon == -1.05 && fflag)
        *lon += 0.5;
    return res;
}

// These three stubs leave their outputs alone, so zeros in the printed block must have been set by
// the runner.
int alwaysFailsAirborne(int, int, int, int, int, double *, double *)
{
    return -1;
}
int alwaysFailsSurface(double, double, int, int, int, int, int, double *, double *)
{
    return -1;
}
int alwaysFailsRelative(double, double, int, int, int, int, double *, double *)
{
    return -1;
}

TEST(PosverifyRunner, RealDecodersPrintEightyPassLinesAndSucceed)
{
    std::vector<std::string> expected = expectedPassLines();
    ASSERT_EQ(expected.size(), 80u);
    run_output_t r = runCaptured({decodeCPRairborne, decodeCPRsurface, decodeCPRrelative});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.text, join(expected));
}

// One injected fault and its expected effect. The block is a function pointer so that the real
// decoder runs inside the test body, where a failed EXPECT belongs to that test, and not while the
// parameters are being registered.
struct fail_case_t {
    const char *name;
    posverify_decoders_t decoders;
    size_t line;             // index of the verdict that fails
    std::string (*block)();  // the fail block expected in its place
};

std::string airborneRow1OddBlock()
{
    // The odd decode writes nothing, so it is judged on the even decode's values.
    double lat = 0.0, lon = 0.0;
    EXPECT_EQ(decodeCPRairborne(80534, 9413, 61714, 9144, 0, &lat, &lon), 0);
    return "testCPRGlobalAirborne[1,ODD]:  FAIL: decodeCPRairborne(80534,9413,61714,9144,ODD) failed:\n" +
           resultLines(-2, 0, lat, 51.686484, lon, 0.697632);
}

// Decodes the same inputs with the real decoder and adds the 1e-5 that wrongSurface adds, so the
// printed latitude follows the decoder's own rounding.
std::string surfaceRow16EvenBlock()
{
    double lat = 0.0, lon = 0.0;
    EXPECT_EQ(decodeCPRsurface(7.0, 0.0, 105730, 9259, 29693, 8997, 0, &lat, &lon), 0);
    return "testCPRGlobalSurface[16,EVEN]:  FAIL: "
           "decodeCPRsurface(7.000000,0.000000,105730,9259,29693,8997,EVEN) failed:\n" +
           resultLines(0, 0, lat + 1e-5, -37.790016, lon, 0.135269);
}

// Works like surfaceRow16EvenBlock, with the half degree of wrongRelative added to the longitude.
std::string relativeRow29Block()
{
    double lat = 0.0, lon = 0.0;
    EXPECT_EQ(decodeCPRrelative(52.0, -1.05, 29693, 8997, 1, 1, &lat, &lon), 0);
    return "testCPRRelative[29]:  FAIL: decodeCPRrelative(52.000000,-1.050000,29693,8997,1,1) failed:\n" +
           resultLines(0, 0, lat, 52.209976, lon + 0.5, 0.176507);
}

class PosverifyFailure : public ::testing::TestWithParam<fail_case_t> {};

TEST_P(PosverifyFailure, PrintsFailBlockInPlaceAndGoesOn)
{
    const fail_case_t &c = GetParam();
    std::vector<std::string> expected = expectedPassLines();
    ASSERT_EQ(expected.size(), 80u);
    ASSERT_LT(c.line, expected.size());
    // The four-line block takes one entry of the list, so the other verdicts keep their places and
    // must still read as passes.
    expected[c.line] = c.block();
    run_output_t r = runCaptured(c.decoders);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.text, join(expected));
}

// Verdict order: airborne row r at 2r (even) and 2r+1 (odd), surface row r at
// 4+2r and 5+2r, relative row r at 50+r.
INSTANTIATE_TEST_SUITE_P(
    OneWrongDecode, PosverifyFailure,
    ::testing::Values(
        fail_case_t{"AirborneRow1Odd", {wrongAirborne, decodeCPRsurface, decodeCPRrelative}, 3, airborneRow1OddBlock},
        fail_case_t{
            "SurfaceRow16Even", {decodeCPRairborne, wrongSurface, decodeCPRrelative}, 36, surfaceRow16EvenBlock},
        fail_case_t{"RelativeRow29", {decodeCPRairborne, decodeCPRsurface, wrongRelative}, 79, relativeRow29Block}),
    [](const ::testing::TestParamInfo<fail_case_t> &info) { return std::string(info.param.name); });

TEST(PosverifyRunner, EveryComparisonRunsWhenAllFail)
{
    run_output_t r = runCaptured({alwaysFailsAirborne, alwaysFailsSurface, alwaysFailsRelative});
    EXPECT_EQ(r.status, 1);
    size_t fails = 0, lines = 0;
    // Moving pos one past each hit makes the next search find a new one; a run that stopped at the
    // first failure would count 1.
    for (size_t pos = 0; (pos = r.text.find(" FAIL: decodeCPR", pos)) != std::string::npos; ++pos)
        ++fails;
    for (char ch : r.text)
        lines += ch == '\n';
    EXPECT_EQ(fails, 80u);
    // 80 blocks of four lines make 320.
    EXPECT_EQ(lines, 320u);
    EXPECT_EQ(r.text.find("PASS"), std::string::npos);
    // Last comparison, with outputs reset to 0 before the call.
    EXPECT_NE(r.text.find("testCPRRelative[29]:  FAIL: decodeCPRrelative(52.000000,-1.050000,29693,8997,1,1) failed:\n"
                          " result -1  (expected 0)\n lat 0.000000   (expected 52.209976)\n"
                          " lon 0.000000   (expected 0.176507)\n"),
              std::string::npos);
}

// Inputs of posverifyMatches and the verdict it should give. Equal codes match even when they are
// errors, as -2 against -2 does. The NaN row must be rejected, which a check asking only whether
// the difference exceeds the tolerance would miss, since comparisons with NaN are false.
struct match_case_t {
    int result;
    double lat, lon;
    int expected_result;
    double expected_lat, expected_lon;
    bool matches;
};

class PosverifyMatch : public ::testing::TestWithParam<match_case_t> {};

TEST_P(PosverifyMatch, JudgesCodeAndAbsoluteTolerance)
{
    const match_case_t &c = GetParam();
    EXPECT_EQ(posverifyMatches(c.result, c.lat, c.lon, c.expected_result, c.expected_lat, c.expected_lon), c.matches);
}

INSTANTIATE_TEST_SUITE_P(Tolerance, PosverifyMatch,
                         ::testing::Values(match_case_t{0, 1.0, 2.0, 0, 1.0, 2.0, true},
                                           match_case_t{-1, 1.0, 2.0, 0, 1.0, 2.0, false},
                                           // A difference of exactly 1e-6 still matches.
                                           match_case_t{0, 0.0, 0.0, 0, 1e-6, -1e-6, true},
                                           match_case_t{0, 0.0, 0.0, 0, 1.5e-6, 0.0, false},
                                           match_case_t{0, 0.0, 0.0, 0, 0.0, -1.5e-6, false},
                                           match_case_t{0, __builtin_nan(""), 0.0, 0, 0.0, 0.0, false},
                                           match_case_t{-2, 5.0, 5.0, -2, 5.0, 5.0, true}));

}  // namespace
