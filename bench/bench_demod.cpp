// Mode S demodulator throughput over 131,072-sample buffers, (a) noise only
// and (b) noise with about 2,000 replies a second at mixed levels, with the
// receiver's real scorer and decoder, for both Mode S demodulators (standard
// and soft). Reports samples per second and the multiple of real time at
// 2.4 MS/s, with a copy of the same bytes as a reference. (The scorer alone
// is measured in bench_scorer.) The Mode A/C detectors run on the same
// buffers; the ratio benchmarks time the fine one against the Mode S
// demodulator in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "demod.h"
#include "icao_filter.h"
#include "kiln.h"
#include "decode.h"
#include "output.h"
#include "modes_builder.h"
#include "modes_modulator.h"
#include "pipeline.h"

namespace {

constexpr unsigned kSamples = 131072;
constexpr unsigned kOverlap = 320;
constexpr unsigned kBuffers = 8;
constexpr double kSigma = 400.0;
constexpr double kRate = 2400000.0;

struct bench_buffers {
    std::vector<modes_test_buffer> bufs;
    unsigned replies = 0;
};

// kBuffers buffers of noise; with replies_per_second > 0 also replies of
// mixed formats at pulse levels 12 to 30 dB over the noise RMS.
bench_buffers makeBuffers(double replies_per_second, uint32_t seed)
{
    bench_buffers b;
    b.bufs.resize(kBuffers);
    const unsigned total = kSamples + kOverlap;
    const double per_buffer = replies_per_second * kSamples / kRate;
    uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
    auto next = [&x]() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return x;
    };
    for (unsigned n = 0; n < kBuffers; ++n) {
        std::vector<uint16_t> s(total, 0);
        unsigned count = (unsigned)per_buffer;
        if (count) {
            const unsigned spacing = (kSamples - 400) / count;
            for (unsigned i = 0; i < count; ++i) {
                uint8_t msg[14];
                uint32_t aa = 0x500000 + (uint32_t)(next() % 400);
                int bits;
                switch (next() % 4) {
                case 0:
                    bits = modesBuildIdent(msg, 17, 5, aa, 4, 0, "BENCH01");
                    break;
                case 1:
                    bits = modesBuildAirbornePos(msg, 17, 5, aa, 11, 0, modesBuildAltitudeQ12(30000), i & 1,
                                                 (unsigned)(next() % 131072), (unsigned)(next() % 131072));
                    break;
                case 2:
                    bits = modesBuildVelocity(msg, 17, 5, aa, 300, 100, 0, 1);
                    break;
                default:
                    bits = modesBuildDF11(msg, 5, aa, 0);
                    break;
                }
                double snr_db = 12.0 + (double)(next() % 1800) / 100.0;
                double amp = kSigma * std::sqrt(2.0) * std::pow(10.0, snr_db / 20.0);
                uint64_t tick = 5ull * (100 + i * spacing + next() % (spacing - 300)) + next() % 5;
                modesModulate(s.data(), s.size(), tick, msg, (unsigned)bits, amp);
                ++b.replies;
            }
        }
        modesAddNoise(s.data(), s.size(), kSigma, seed + n);
        modesTestBufferFromStream(b.bufs[n], s.data(), s.size(), 0, kSamples, kOverlap, MAGBUF_DISCONTINUOUS);
    }
    return b;
}

void setupReceiver()
{
    kiln_init();  // the kernels the program binds on this processor (prefilters)
    modesInitDefaults();
    icaoFilterInit();
    outputClearSinks();
}

void runDemod(benchmark::State &state, double replies_per_second, void (*demodulate)(struct mag_buf *) = demodulate2400)
{
    setupReceiver();
    bench_buffers b = makeBuffers(replies_per_second, 2024);
    unsigned n = 0;
    for (auto _ : state) {
        demodulate(&b.bufs[n].mag);
        benchmark::ClobberMemory();
        n = (n + 1) % kBuffers;
    }
    const auto &s = Modes.stats_current;
    uint64_t accepted = (uint64_t)s.demod_accepted[0] + s.demod_accepted[1] + s.demod_accepted[2];
    state.SetItemsProcessed((int64_t)state.iterations() * kSamples);
    state.counters["x_realtime"] =
        benchmark::Counter((double)state.iterations() * kSamples / kRate, benchmark::Counter::kIsRate);
    state.counters["msgs_per_buffer"] = (double)accepted / (double)state.iterations();
    state.counters["preambles_per_buffer"] = (double)s.demod_preambles / (double)state.iterations();
    state.counters["sent_per_buffer"] = (double)b.replies / kBuffers;
}

void BM_demodulate2400_noise(benchmark::State &state)
{
    runDemod(state, 0.0);
}
BENCHMARK(BM_demodulate2400_noise)->Unit(benchmark::kMicrosecond);

void BM_demodulate2400_2000_replies_per_s(benchmark::State &state)
{
    runDemod(state, 2000.0);
}
BENCHMARK(BM_demodulate2400_2000_replies_per_s)->Unit(benchmark::kMicrosecond);

// The soft-decision demodulator (the default) on the same buffers.
void BM_demodulate2400Soft_noise(benchmark::State &state)
{
    runDemod(state, 0.0, demodulate2400Soft);
}
BENCHMARK(BM_demodulate2400Soft_noise)->Unit(benchmark::kMicrosecond);

void BM_demodulate2400Soft_2000_replies_per_s(benchmark::State &state)
{
    runDemod(state, 2000.0, demodulate2400Soft);
}
BENCHMARK(BM_demodulate2400Soft_2000_replies_per_s)->Unit(benchmark::kMicrosecond);

// The Mode A/C demodulator on the same buffers, for comparison.
void runDemodAC(benchmark::State &state, double replies_per_second,
                void (*demodulate)(struct mag_buf *) = demodulate2400AC)
{
    setupReceiver();
    modeacReset();
    bench_buffers b = makeBuffers(replies_per_second, 2024);
    unsigned n = 0;
    for (auto _ : state) {
        demodulate(&b.bufs[n].mag);
        benchmark::ClobberMemory();
        n = (n + 1) % kBuffers;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSamples);
    state.counters["x_realtime"] =
        benchmark::Counter((double)state.iterations() * kSamples / kRate, benchmark::Counter::kIsRate);
    state.counters["modeac_per_buffer"] = (double)Modes.stats_current.demod_modeac / (double)state.iterations();
}

void BM_demodulate2400AC_noise(benchmark::State &state)
{
    runDemodAC(state, 0.0);
}
BENCHMARK(BM_demodulate2400AC_noise)->Unit(benchmark::kMicrosecond);

void BM_demodulate2400AC_2000_replies_per_s(benchmark::State &state)
{
    runDemodAC(state, 2000.0);
}
BENCHMARK(BM_demodulate2400AC_2000_replies_per_s)->Unit(benchmark::kMicrosecond);

void BM_demodulate2400ACFine_noise(benchmark::State &state)
{
    runDemodAC(state, 0.0, demodulate2400ACFine);
}
BENCHMARK(BM_demodulate2400ACFine_noise)->Unit(benchmark::kMicrosecond);

void BM_demodulate2400ACFine_2000_replies_per_s(benchmark::State &state)
{
    runDemodAC(state, 2000.0, demodulate2400ACFine);
}
BENCHMARK(BM_demodulate2400ACFine_2000_replies_per_s)->Unit(benchmark::kMicrosecond);

// The fine Mode A/C detector against the Mode S demodulator on the same
// buffers, timed in one run: fine_over_modes is the ratio of their times
// per sample (below 1: the Mode A/C detector costs less).
void runRatio(benchmark::State &state, double replies_per_second)
{
    setupReceiver();
    modeacReset();
    bench_buffers b = makeBuffers(replies_per_second, 2024);
    unsigned n = 0;
    double modes_s = 0, fine_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        demodulate2400(&b.bufs[n].mag);
        benchmark::ClobberMemory();
        auto t1 = std::chrono::steady_clock::now();
        demodulate2400ACFine(&b.bufs[n].mag);
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        modes_s += std::chrono::duration<double>(t1 - t0).count();
        fine_s += std::chrono::duration<double>(t2 - t1).count();
        n = (n + 1) % kBuffers;
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSamples);
    state.counters["fine_over_modes"] = modes_s > 0 ? fine_s / modes_s : 0;
}

void BM_ratio_fine_modeac_to_modes_noise(benchmark::State &state)
{
    runRatio(state, 0.0);
}
BENCHMARK(BM_ratio_fine_modeac_to_modes_noise)->Unit(benchmark::kMicrosecond);

void BM_ratio_fine_modeac_to_modes_2000_replies_per_s(benchmark::State &state)
{
    runRatio(state, 2000.0);
}
BENCHMARK(BM_ratio_fine_modeac_to_modes_2000_replies_per_s)->Unit(benchmark::kMicrosecond);

// Reference for the buffer benchmarks: copying the same bytes.
void BM_memcpy_buffer(benchmark::State &state)
{
    std::vector<uint16_t> a(kSamples + kOverlap, 1), b(kSamples + kOverlap, 0);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size() * sizeof(uint16_t));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kSamples);
}
BENCHMARK(BM_memcpy_buffer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
