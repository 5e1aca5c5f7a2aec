// Every kernel implementation of the registration table, and the converter's
// default path per input format, on 131,072-sample blocks (one RTL-SDR
// transfer). Counters:
//   samples/s     throughput
//   x_realtime    throughput over 2.4 MS/s
//   vs_memcpy     speed as a fraction of a memcpy of the same input bytes,
//                 timed in this run before the benchmarks (1 = as fast as
//                 memcpy, 0.5 = takes twice as long)
// Input is receiver-like: Gaussian noise with one strong pulse train in
// every 20 samples, so table kernels see a realistic spread of indices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kiln_entries.h"
#include "sdr.h"

namespace {

// Measures the runnable kernels of the registry and the default converters on one shared block of
// synthetic samples. main first generates the data, warms the lookup tables and times the memcpy
// references, because set_counters later looks those references up by byte count. It then
// registers the benchmarks by name and runs them. bench_impl calls a registry row directly,
// whereas bench_converter goes through init_converter as a user of the library would.
constexpr unsigned BLOCK = 131072;
// Divisor of x_realtime, and also the sample rate handed to init_converter.
constexpr double REAL_TIME = 2400000.0;

// One block in each input format, plus the destinations. The benchmarks share these buffers, so
// they have to run one after another.
struct inputs {
    std::vector<uc8_t> uc8;
    std::vector<sc16_t> sc16;
    std::vector<sc16_t> sc16q11;
    std::vector<uint16_t> mag;
    std::vector<uint16_t> out;
    std::vector<unsigned char> copy_dst;
};

inputs &data()
{
    // Generated once, on the first call, from a fixed seed, so the kernels all see the same
    // samples.
    static inputs d = [] {
        inputs d;
        std::mt19937 rng(2400);
        std::normal_distribution<double> noise(0.0, 1.0);
        d.uc8.resize(BLOCK);
        d.sc16.resize(BLOCK);
        d.sc16q11.resize(BLOCK);
        d.mag.resize(BLOCK);
        d.out.resize(BLOCK);
        // Four bytes per sample, 524288 in all, is the size of the largest input block and so the
        // most that the memcpy timings may write.
        d.copy_dst.resize(BLOCK * 4);
        for (unsigned k = 0; k < BLOCK; ++k) {
            // Samples 0 and 1 of each 20 are ten times as strong as the other 18, which is 20 dB.
            const double amp = (k % 20) < 2 ? 40.0 : 4.0;  // strong pulses among noise
            const double i = amp * noise(rng), q = amp * noise(rng);
            // Clamping comes before the cast so that strong samples saturate instead of wrapping:
            // a pulse value of 160 gives 127.4 + 160, rounded to 287 and limited to 255.
            d.uc8[k] = uc8_t{static_cast<uint8_t>(std::clamp(std::lround(127.4 + i), 0L, 255L)),
                             static_cast<uint8_t>(std::clamp(std::lround(127.4 + q), 0L, 255L))};
            d.sc16[k] = sc16_t{static_cast<int16_t>(std::clamp(std::lround(i * 256), -32768L, 32767L)),
                               static_cast<int16_t>(std::clamp(std::lround(q * 256), -32768L, 32767L))};
            // Same signal at a sixteenth of the sc16 scale, limited to the 12-bit range: i = 40
            // becomes 640 here and 10240 in sc16.
            d.sc16q11[k] = sc16_t{static_cast<int16_t>(std::clamp(std::lround(i * 16), -2048L, 2047L)),
                                  static_cast<int16_t>(std::clamp(std::lround(q * 16), -2048L, 2047L))};
        }
        // The magnitudes come from one fixed generic kernel, so the input of the u16 kernels does
        // not depend on which implementations are bound.
        kiln_magnitude_uc8_exact_generic(d.uc8.data(), d.mag.data(), BLOCK);
        return d;
    }();
    return d;
}

// Seconds per memcpy of `bytes` (best of several timed runs).
std::map<size_t, double> memcpy_seconds;

// Averages 2000 copies per run and keeps the fastest of seven runs, which drops those slowed by
// other activity. The byte count must not exceed 524288, the size of both source and destination.
double time_memcpy(size_t bytes)
{
    inputs &d = data();
    const unsigned char *src = reinterpret_cast<const unsigned char *>(d.sc16.data());
    double best = 1e9;
    for (int run = 0; run < 7; ++run) {
        const int reps = 2000;
        const auto t0 = std::chrono::steady_clock::now();
        for (int r = 0; r < reps; ++r) {
            std::memcpy(d.copy_dst.data(), src, bytes);
            // Makes the compiler treat the copied bytes as used, so repeated identical copies are
            // not dropped.
            benchmark::ClobberMemory();
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count() / reps);
    }
    return best;
}

// input_bytes must be a size that main has timed, 262144 or 524288. The map lookup inserts zero
// for any other size, and vs_memcpy would then read 0.
void set_counters(benchmark::State &state, size_t input_bytes)
{
    const double n = static_cast<double>(state.iterations()) * BLOCK;
    state.counters["samples/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(n / REAL_TIME, benchmark::Counter::kIsRate);
    // The rate divides by elapsed time, which leaves memcpy time over kernel time: with 10 us per
    // memcpy and 40 us per kernel call, 1000 iterations give 10 ms / 40 ms = 0.25.
    state.counters["vs_memcpy"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * memcpy_seconds[input_bytes], benchmark::Counter::kIsRate);
}

// Repeats the reference copy as an ordinary benchmark, so its vs_memcpy should come out near 1 and
// shows how steady the reference is. The sc16 data serves both sizes, as only the byte count
// matters.
void bench_memcpy(benchmark::State &state, size_t bytes)
{
    inputs &d = data();
    const unsigned char *src = reinterpret_cast<const unsigned char *>(d.sc16.data());
    for (auto _ : state) {
        std::memcpy(d.copy_dst.data(), src, bytes);
        benchmark::ClobberMemory();
    }
    set_counters(state, bytes);
}

// Calls the row's own function pointer, so an implementation is timed whether or not it is the
// default. Each kernel case sets bytes to the size of its input, not its output, since that
// selects the memcpy it is compared with.
void bench_impl(benchmark::State &state, const kiln_impl_t *e)
{
    inputs &d = data();
    kiln_bind_defaults();  // twopass follows the default bindings
    size_t bytes = 0;
    switch (e->family) {
    case KILN_MAGNITUDE_UC8:
        bytes = BLOCK * sizeof(uc8_t);
        e->fn.magnitude_uc8(d.uc8.data(), d.out.data(), 0);  // builds a table first
        for (auto _ : state) {
            e->fn.magnitude_uc8(d.uc8.data(), d.out.data(), BLOCK);
            benchmark::DoNotOptimize(d.out.data());
            benchmark::ClobberMemory();
        }
        break;
    case KILN_MAGNITUDE_POWER_UC8: {
        bytes = BLOCK * sizeof(uc8_t);
        double level, power;
        e->fn.magnitude_power_uc8(d.uc8.data(), d.out.data(), 0, &level, &power);
        // The call with zero samples moves any first-use table building out of the timed loop,
        // here and in the SC16Q11 case.
        for (auto _ : state) {
            e->fn.magnitude_power_uc8(d.uc8.data(), d.out.data(), BLOCK, &level, &power);
            benchmark::DoNotOptimize(level);
            benchmark::DoNotOptimize(power);
            benchmark::ClobberMemory();
        }
        break;
    }
    case KILN_MAGNITUDE_SC16:
        bytes = BLOCK * sizeof(sc16_t);
        for (auto _ : state) {
            e->fn.magnitude_sc16(d.sc16.data(), d.out.data(), BLOCK);
            benchmark::DoNotOptimize(d.out.data());
            benchmark::ClobberMemory();
        }
        break;
    case KILN_MAGNITUDE_SC16Q11:
        bytes = BLOCK * sizeof(sc16_t);
        e->fn.magnitude_sc16q11(d.sc16q11.data(), d.out.data(), 0);
        for (auto _ : state) {
            e->fn.magnitude_sc16q11(d.sc16q11.data(), d.out.data(), BLOCK);
            benchmark::DoNotOptimize(d.out.data());
            benchmark::ClobberMemory();
        }
        break;
    case KILN_MEAN_POWER_U16: {
        bytes = BLOCK * sizeof(uint16_t);
        double m, p;
        for (auto _ : state) {
            e->fn.mean_power_u16(d.mag.data(), BLOCK, &m, &p);
            // The results are two scalars and no buffer is written, so marking them as used is
            // what keeps the call alive.
            benchmark::DoNotOptimize(m);
            benchmark::DoNotOptimize(p);
        }
        break;
    }
    case KILN_COUNT_ABOVE_U16: {
        bytes = BLOCK * sizeof(uint16_t);
        unsigned count;
        for (auto _ : state) {
            e->fn.count_above_u16(d.mag.data(), BLOCK, 20000, &count);
            benchmark::DoNotOptimize(count);
        }
        break;
    }
    case KILN_PREFILTER_SOFT_U16:
    case KILN_PREFILTER_2400_U16: {
        // 64-position calls; the soft demodulator's 1024 (its block on AVX2
        // processors, where its vector prefilter works in chunks of that size).
        bytes = BLOCK * sizeof(uint16_t);
        // Both prefilter families have the same signature, so one pointer and one loop serve them.
        auto fn = e->family == KILN_PREFILTER_SOFT_U16 ? e->fn.prefilter_soft_u16 : e->fn.prefilter_2400_u16;
        uint8_t flags[1024];
        const unsigned call = e->family == KILN_PREFILTER_SOFT_U16 ? 1024 : 64;
        for (auto _ : state) {
            // Leaves at least 18 samples of the block after each window. With 64 positions the
            // last start is 130944, which makes 2047 calls; with 1024 it is 129024, which makes
            // 127.
            for (unsigned k = 0; k + call + 18 <= BLOCK; k += call)
                fn(d.mag.data() + k, call, flags);
            benchmark::DoNotOptimize(flags);
            benchmark::ClobberMemory();
        }
        break;
    }
    case KILN_PREFILTER_AC_U16: {
        // 64-position calls, as the fine Mode A/C detector makes them.
        bytes = BLOCK * sizeof(uint16_t);
        uint8_t flags[64];
        for (auto _ : state) {
            // This prefilter is given 59 samples beyond its window, so the loop also ends after
            // 2047 calls. The two level arguments stay fixed for the whole run.
            for (unsigned k = 0; k + 64 + 59 <= BLOCK; k += 64)
                e->fn.prefilter_ac_u16(d.mag.data() + k, 64, 30000, 20000, flags);
            benchmark::DoNotOptimize(flags);
            benchmark::ClobberMemory();
        }
        break;
    }
    case KILN_SUM_SQUARES_U16: {
        bytes = BLOCK * sizeof(uint16_t);
        uint64_t sum;
        for (auto _ : state) {
            e->fn.sum_squares_u16(d.mag.data(), BLOCK, &sum);
            benchmark::DoNotOptimize(sum);
        }
        break;
    }
    // The enumerator that counts the families has no kernel. Naming it instead of using a default
    // lets the compiler warn when a new family has no case.
    case KILN_FAMILY_COUNT:
        break;
    }
    set_counters(state, bytes);
}

// Times the function that init_converter selects with the default kernels bound, including
// whatever per-call work it adds around them. The state is created before the loop and released
// after it, so neither step is measured.
void bench_converter(benchmark::State &state, input_format_t format, int dc_filter)
{
    inputs &d = data();
    kiln_bind_defaults();
    converter_state *st = nullptr;
    iq_convert_fn fn = init_converter(format, REAL_TIME, dc_filter, &st);
    // Marks this benchmark as failed and leaves before the loop; the remaining ones still run.
    if (!fn) {
        state.SkipWithError("init_converter failed");
        return;
    }
    // The last branch takes anything that is neither UC8 nor SC16, so a new format would need its
    // own buffer here.
    void *in = format == INPUT_UC8    ? static_cast<void *>(d.uc8.data())
               : format == INPUT_SC16 ? static_cast<void *>(d.sc16.data())
                                      : static_cast<void *>(d.sc16q11.data());
    double level, power;
    for (auto _ : state) {
        fn(in, d.out.data(), BLOCK, st, &level, &power);
        benchmark::DoNotOptimize(level);
        benchmark::DoNotOptimize(power);
        benchmark::ClobberMemory();
    }
    cleanup_converter(st);
    // Two bytes per sample for UC8 and four for the others, which gives exactly the two sizes
    // timed in main.
    set_counters(state, BLOCK * (format == INPUT_UC8 ? 2 : 4));
}

}  // namespace

int main(int argc, char **argv)
{
    data();
    // Warm every table before timing anything.
    get_uc8_mag_table();
    get_sc16q11_mag_11bit_table();
    get_sc16q11_mag_12bit_table();
    // Has to come before the benchmarks run. A format with another sample size needs its size
    // added here.
    for (size_t bytes : {BLOCK * 2u, BLOCK * 4u})
        memcpy_seconds[bytes] = time_memcpy(bytes);

    benchmark::RegisterBenchmark("memcpy/uc8_or_u16_block", bench_memcpy, size_t{BLOCK * 2});
    benchmark::RegisterBenchmark("memcpy/sc16_block", bench_memcpy, size_t{BLOCK * 4});
    unsigned n = 0;
    const kiln_impl_t *r = kiln_registry(&n);
    for (unsigned k = 0; k < n; ++k) {
        // Names have the form family/implementation@flavor, so a benchmark filter can pick out a
        // family or a flavor.
        const std::string name = std::string(kiln_family_name(r[k].family)) + "/" + r[k].implementation + "@" +
                                 r[k].flavor + (r[k].aligned ? "/aligned" : "");
        // Rows that cannot run here are never registered. The benchmark keeps the address of the
        // row, not a copy, so the registry must stay in place until the run ends.
        if (kiln_runnable(&r[k]))
            benchmark::RegisterBenchmark(name.c_str(), bench_impl, &r[k]);
    }
    // The index is cast to input_format_t below, so the order must follow that enum.
    const char *names[] = {"UC8", "SC16", "SC16Q11"};
    for (int f = 0; f < 3; ++f) {
        const std::string base = std::string("converter/default/") + names[f];
        benchmark::RegisterBenchmark(base.c_str(), bench_converter, static_cast<input_format_t>(f), 0);
        benchmark::RegisterBenchmark((base + "/dc_filter").c_str(), bench_converter, static_cast<input_format_t>(f), 1);
    }
    // Takes the library's own options out of the arguments before the run, so filters apply to
    // everything registered above.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
