// The 17-bit CPR encoding as published (ICAO Annex 10 Vol. IV, DO-260B),
// written independently of the decoder to check it.
#include "cpr_test_encoder.h"

#include <cmath>

namespace {

constexpr double nz = 15.0;
constexpr double nb_scale = 131072.0;  // 2^17

// MOD(x, y) = x - y * floor(x / y), always in [0, y).
double modFloor(double x, double y)
{
    return x - y * std::floor(x / y);
}

}  // namespace

int cprTestNL(double lat)
{
    const double pi = 3.14159265358979323846;
    double a = std::fabs(lat);
    if (a == 0.0)
        return 59;
    // At exactly 87 degrees the closed formula's note gives 2, the lookup
    // table 1; the decoder follows the table, and so does this encoder.
    if (a >= 87.0)
        return 1;
    double c = std::cos(pi / 180.0 * a);
    double x = 1.0 - (1.0 - std::cos(pi / (2.0 * nz))) / (c * c);
    return (int)std::floor(2.0 * pi / std::acos(x));
}

cpr_test_encoded_t cprTestEncode(double lat, double lon, int fflag, int surface)
{
    const double total = surface ? 90.0 : 360.0;
    const int i = fflag ? 1 : 0;
    cpr_test_encoded_t e;
    e.dlat = total / (4.0 * nz - i);
    double yz = std::floor(nb_scale * modFloor(lat, e.dlat) / e.dlat + 0.5);
    e.rlat = e.dlat * (yz / nb_scale + std::floor(lat / e.dlat));
    int n = cprTestNL(e.rlat) - i;
    if (n < 1)
        n = 1;
    e.dlon = total / n;
    double xz = std::floor(nb_scale * modFloor(lon, e.dlon) / e.dlon + 0.5);
    e.cprlat = (int)std::fmod(yz, nb_scale);
    e.cprlon = (int)std::fmod(xz, nb_scale);
    return e;
}

double cprTestLonDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d < -180.0)
        d += 360.0;
    if (d >= 180.0)
        d -= 360.0;
    return d;
}
