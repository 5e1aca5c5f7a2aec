// The live view's costs with 300 and 2048 aircraft heard: publishing a
// snapshot (demodulation thread) and rendering the aircraft and trails
// documents (HTTP thread). Counters:
//   x_realtime    how many times faster than needed: the demodulation thread
//                 publishes at most 4 snapshots per second, the page asks for
//                 the aircraft once a second and the trails every third
#include <benchmark/benchmark.h>

#include <string>

#include "cpr_test_encoder.h"
#include "decode.h"
#include "icao_filter.h"
#include "live.h"
#include "modes_builder.h"
#include "pipeline.h"
#include "track.h"

namespace {

constexpr uint64_t kSecond = 12000000;

// n aircraft with identity, velocity and a position history of 32 points.
void fill_sky(int n)
{
    modesInitDefaults();
    icaoFilterInit();
    trackInit();
    liveInit();
    liveEnable();
    Modes.user_lat = 52.0;
    Modes.user_lon = 4.0;
    Modes.user_pos_valid = 1;
    uint8_t msg[14];
    auto take = [&](uint64_t ticks) {
        struct modesMessage mm = {};
        mm.timestampMsg = ticks;
        if (decodeModesMessage(&mm, msg) >= 0) {
            mm.signalLevel = 0.01;
            trackUpdate(&mm);
            liveMessage(&mm);
        }
    };
    for (int t = 0; t < 170; t += 5) {
        for (int i = 0; i < n; ++i) {
            uint32_t addr = 0x400000 + (uint32_t)i * 7;
            uint64_t ticks = (uint64_t)t * kSecond + (uint64_t)i * 1000;
            double lat = 51.0 + (i % 40) * 0.05 + t * 0.001, lon = 3.0 + (i / 40) * 0.05;
            if (t == 0) {
                modesBuildIdent(msg, 17, 5, addr, 4, 3, "BENCH12");
                take(ticks);
                modesBuildVelocity(msg, 17, 5, addr, 200, 300, 640, 1);
                take(ticks);
            }
            for (int odd = 0; odd < 2; ++odd) {
                cpr_test_encoded_t e = cprTestEncode(lat, lon, odd, 0);
                modesBuildAirbornePos(msg, 17, 5, addr, 11, 0, modesBuildAltitudeQ12(30000), odd, (unsigned)e.cprlat,
                                      (unsigned)e.cprlon);
                take(ticks + (uint64_t)odd * 100);
            }
        }
    }
    liveBuffer(170 * kSecond, true);
}

void BM_livePublish(benchmark::State &state)
{
    fill_sky((int)state.range(0));
    for (auto _ : state)
        liveBuffer(170 * kSecond, true);
    state.counters["x_realtime"] = benchmark::Counter((double)state.iterations() / 4.0, benchmark::Counter::kIsRate);
    liveDisable();
}

void BM_liveRender(benchmark::State &state, enum live_doc doc, double per_second)
{
    fill_sky((int)state.range(0));
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        out.clear();
        liveRender(doc, &out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = (double)bytes;
    state.counters["x_realtime"] =
        benchmark::Counter((double)state.iterations() / per_second, benchmark::Counter::kIsRate);
    liveDisable();
}

}  // namespace

BENCHMARK(BM_livePublish)->Arg(300)->Arg(2048);
BENCHMARK_CAPTURE(BM_liveRender, aircraft, LIVE_AIRCRAFT, 1.0)->Arg(300)->Arg(2048);
BENCHMARK_CAPTURE(BM_liveRender, trails, LIVE_TRAILS, 1.0 / 3)->Arg(300)->Arg(2048);

BENCHMARK_MAIN();
