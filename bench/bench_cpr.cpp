// The three CPR decodes over 4096 positions spread over the globe, encoded by
// the test encoder. Counters:
//   decodes/s     throughput
//   x_realtime    decodes per second over the most 112-bit replies the
//                 channel can carry (one per 120 us, 8333/s): how many times
//                 faster than a channel saturated with position messages
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "cpr.h"
#include "cpr_test_encoder.h"

namespace {

// Times the airborne, surface and relative CPR decodes over one shared table of 4096 positions
// that is built on first use and only read afterwards. The table already holds the encoded
// messages, so the timed loops do no encoding. Each loop walks the table as a ring and alternates
// the format flag, and setCounters then turns the iteration count into rates.
constexpr double message_seconds = 120e-6;

struct sample_t {
    double lat, lon;        // true position
    double reflat, reflon;  // reference a few km away
    // Both arrays are indexed by the format flag, 0 for even and 1 for odd.
    cpr_test_encoded_t air[2], srf[2];
};

const std::vector<sample_t> &samples()
{
    // Built by the first call only. The benchmarks call samples() before their loops, which keeps
    // this work out of the measured time.
    static const std::vector<sample_t> s = [] {
        std::vector<sample_t> v;
        std::mt19937_64 rng(99);
        // An offset of 0.05 degrees of latitude is 3 nautical miles, about 5.6 km.
        std::uniform_real_distribution<double> ulat(-85.0, 85.0), ulon(-180.0, 180.0), off(-0.05, 0.05);
        for (int i = 0; i < 4096; ++i) {
            sample_t x;
            x.lat = ulat(rng);
            x.lon = ulon(rng);
            x.reflat = x.lat + off(rng);
            x.reflon = x.lon + off(rng);
            for (int f = 0; f < 2; ++f) {
                x.air[f] = cprTestEncode(x.lat, x.lon, f, 0);
                x.srf[f] = cprTestEncode(x.lat, x.lon, f, 1);
            }
            v.push_back(x);
        }
        return v;
    }();
    return s;
}

void setCounters(benchmark::State &state)
{
    double n = (double)state.iterations();
    state.counters["decodes/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    // A million decodes in one second give 1e6 * 120e-6 = 120 times real time.
    state.counters["x_realtime"] = benchmark::Counter(n * message_seconds, benchmark::Counter::kIsRate);
}

void BM_decodeCPRairborne(benchmark::State &state)
{
    const auto &s = samples();
    size_t i = 0;
    for (auto _ : state) {
        // The mask is the table size less one and must change with it. The index is stepped here,
        // before the flag is taken from it, so sample 0 is decoded with flag 1 and sample 1 with
        // flag 0.
        const sample_t &x = s[i++ & 4095];
        double lat, lon;
        int res = decodeCPRairborne(x.air[0].cprlat, x.air[0].cprlon, x.air[1].cprlat, x.air[1].cprlon, (int)(i & 1),
                                    &lat, &lon);
        benchmark::DoNotOptimize(res);
        benchmark::DoNotOptimize(lat);
        benchmark::DoNotOptimize(lon);
    }
    setCounters(state);
}
BENCHMARK(BM_decodeCPRairborne);

void BM_decodeCPRsurface(benchmark::State &state)
{
    const auto &s = samples();
    size_t i = 0;
    for (auto _ : state) {
        const sample_t &x = s[i++ & 4095];
        double lat, lon;
        // A surface pair fixes a position only to within 90 degree zones, so the decode also needs
        // the nearby reference to choose among them.
        int res = decodeCPRsurface(x.reflat, x.reflon, x.srf[0].cprlat, x.srf[0].cprlon, x.srf[1].cprlat,
                                   x.srf[1].cprlon, (int)(i & 1), &lat, &lon);
        benchmark::DoNotOptimize(res);
        benchmark::DoNotOptimize(lat);
        benchmark::DoNotOptimize(lon);
    }
    setCounters(state);
}
BENCHMARK(BM_decodeCPRsurface);

void BM_decodeCPRrelative(benchmark::State &state)
{
    const auto &s = samples();
    const int surface = (int)state.range(0);
    size_t i = 0;
    for (auto _ : state) {
        const sample_t &x = s[i++ & 4095];
        // The same flag selects the message and is passed to the decoder, so the two agree.
        const int f = (int)(i & 1);
        const cpr_test_encoded_t &e = surface ? x.srf[f] : x.air[f];
        double lat, lon;
        int res = decodeCPRrelative(x.reflat, x.reflon, e.cprlat, e.cprlon, f, surface, &lat, &lon);
        benchmark::DoNotOptimize(res);
        benchmark::DoNotOptimize(lat);
        benchmark::DoNotOptimize(lon);
    }
    setCounters(state);
}
BENCHMARK(BM_decodeCPRrelative)->ArgName("surface")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
