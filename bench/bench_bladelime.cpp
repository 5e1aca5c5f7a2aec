// Delivery path of the bladeRF and LimeSDR sources, driven through the
// library doubles of their tests: transfers in, converted buffers out of the
// FIFO. Compare the samples/s against 2.4 MS/s real time and against the
// memcpy of the same bytes (BM_MemcpySameBytes).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../tests/bladerf/bladerf_double.h"
#include "../tests/support/sources/source_harness.h"
#include "../tests/limesdr/limesdr_double.h"
#include "sdr_bladerf.h"
#include "sdr_limesdr.h"

namespace {

constexpr unsigned TRANSFERS = 8;
constexpr unsigned WORDS = 131072;  // one bladeRF transfer, 4-byte words
constexpr unsigned BLADE_SAMPLES_PER_TRANSFER = (WORDS * 4 / 2048) * 508;

void BM_BladeRFDelivery(benchmark::State &state)
{
    source_setup(32);
    bladerf_double_reset();
    bladerf_double().speed = BLADERF_DEVICE_SPEED_SUPER;
    bladeRFInitConfig();
    fflush(stderr);
    FILE *saved = stderr;
    stderr = fopen("/dev/null", "w");
    bool ok = bladeRFOpen();
    std::vector<int16_t> iq(2 * BLADE_SAMPLES_PER_TRANSFER * TRANSFERS);
    for (size_t i = 0; i < iq.size(); ++i)
        iq[i] = (int16_t)((i * 37) % 2001 - 1000);
    std::vector<std::vector<uint8_t>> transfers;
    uint64_t ts = 0;
    for (unsigned t = 0; t < TRANSFERS; ++t) {
        std::vector<uint64_t> stamps;
        for (unsigned b = 0; b < WORDS * 4 / 2048; ++b, ts += 508)
            stamps.push_back(ts);
        transfers.push_back(bladerf_double_transfer(2048, stamps, {}, iq, (size_t)t * BLADE_SAMPLES_PER_TRANSFER));
    }
    for (auto _ : state) {
        state.PauseTiming();
        bladerf_double().stream_calls.assign(1, {transfers, 0});
        bladerf_double_reset_stream_position();
        state.ResumeTiming();
        bladeRFRun();
        source_drain(false);
    }
    bladeRFClose();
    fclose(stderr);
    stderr = saved;
    source_teardown();
    if (!ok)
        state.SkipWithError("bladeRFOpen failed");
    double samples = (double)state.iterations() * TRANSFERS * BLADE_SAMPLES_PER_TRANSFER;
    state.SetItemsProcessed((int64_t)samples);
    state.counters["x_realtime_2.4MSps"] = benchmark::Counter(samples / 2.4e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BladeRFDelivery)->Unit(benchmark::kMillisecond);

void BM_LimeSDRDelivery(benchmark::State &state)
{
    source_setup(32);
    limesdr_double_reset();
    limesdrInitConfig();
    std::vector<int16_t> iq(2 * 131072);
    for (size_t i = 0; i < iq.size(); ++i)
        iq[i] = (int16_t)((i * 37) % 20001 - 10000);
    fflush(stdout);
    FILE *saved_out = stdout, *saved_err = stderr;
    stdout = fopen("/dev/null", "w");
    stderr = fopen("/dev/null", "w");
    bool ok = limesdrOpen();
    for (auto _ : state) {
        state.PauseTiming();
        limesdr_double().recvs.assign(TRANSFERS, {131072, iq});
        limesdr_double_reset_recv_position();
        Modes.exit.store(0);
        state.ResumeTiming();
        limesdrRun();  // ends on the error after the scripted receives
        source_drain(false);
    }
    limesdrClose();
    fclose(stdout);
    fclose(stderr);
    stdout = saved_out;
    stderr = saved_err;
    source_teardown();
    if (!ok)
        state.SkipWithError("limesdrOpen failed");
    double samples = (double)state.iterations() * TRANSFERS * 131072;
    state.SetItemsProcessed((int64_t)samples);
    state.counters["x_realtime_2.4MSps"] = benchmark::Counter(samples / 2.4e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LimeSDRDelivery)->Unit(benchmark::kMillisecond);

// The bytes of TRANSFERS LimeSDR blocks copied once: a floor for any
// delivery path that has to touch every input byte.
void BM_MemcpySameBytes(benchmark::State &state)
{
    std::vector<uint8_t> in(131072 * 4 * TRANSFERS, 1), out(in.size());
    for (auto _ : state) {
        memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * TRANSFERS * 131072);
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
