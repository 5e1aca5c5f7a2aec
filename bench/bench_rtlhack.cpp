// Delivery cost of the RTL-SDR and HackRF sources: the time spent in each
// source's callback for one full 262,144-byte transfer (131,072 samples:
// monitor hook, FIFO acquire, stamping, copy or sign flip, conversion,
// enqueue), driven through the library doubles. Reported per transfer, with
// the real time such a transfer lasts at 2.4 MS/s (54.6 ms) as the counter
// "x_realtime", beside memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "pipeline.h"
#include "hackrf_double.h"
#include "rtlsdr_double.h"
#include "sdr.h"
#include "sdr_hackrf.h"
#include "sdr_rtlsdr.h"

namespace {

constexpr size_t TRANSFER_BYTES = 262144;
constexpr size_t TRANSFER_SAMPLES = TRANSFER_BYTES / 2;
constexpr int TRANSFERS = 32;
// Two bytes make one sample, so this is 131072 / 2400000 = 0.0546 s of signal per full transfer.
constexpr double TRANSFER_SECONDS = TRANSFER_SAMPLES / 2400000.0;

// A 32-bit xorshift generator, so a given seed yields the same bytes on every run. The state must
// not start at zero, where the shifts would keep it; the small seeds used here cannot cancel the
// constant.
std::vector<uint8_t> noiseBytes(unsigned seed)
{
    std::vector<uint8_t> v(TRANSFER_BYTES);
    uint32_t x = 0x9e3779b9u ^ seed;
    for (uint8_t &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Keeps the low four bits, 0 to 15, so each byte lies in 120..135, close to the middle of
        // the unsigned range.
        b = (uint8_t)(120 + (x & 15));
    }
    return v;
}

// Sends standard error to /dev/null while alive (Open and Run print status).
struct quiet_stderr {
    // Member initialisers run before the constructor body, so this duplicate still refers to the
    // real standard error.
    int saved = dup(2);
    quiet_stderr()
    {
        int devnull = open("/dev/null", O_WRONLY);
        // If the open fails, standard error simply stays as it was.
        if (devnull >= 0) {
            dup2(devnull, 2);
            close(devnull);
        }
    }
    ~quiet_stderr()
    {
        if (saved >= 0) {
            dup2(saved, 2);
            close(saved);
        }
    }
};

// The consumer side, run between transfers outside the timed callbacks.
void releaseQueued()
{
    while (struct mag_buf *buf = fifo_dequeue(0))
        fifo_release(buf);
}

void reportPerTransfer(benchmark::State &state, double seconds_per_transfer)
{
    // A transfer handled in 0.1 ms gives 0.0546 / 0.0001, about 546 times real time.
    state.counters["x_realtime"] = TRANSFER_SECONDS / seconds_per_transfer;
    state.SetBytesProcessed((int64_t)state.iterations() * TRANSFERS * (int64_t)TRANSFER_BYTES);
    state.SetItemsProcessed((int64_t)state.iterations() * TRANSFERS * (int64_t)TRANSFER_SAMPLES);
}

void BM_rtlsdr_callback(benchmark::State &state)
{
    // The library may call this function several times while it settles the iteration count, so
    // each call builds the FIFO, script and device state again.
    modesInitDefaults();
    fifo_create(FIFO_DEFAULT_BUFFERS, FIFO_DEFAULT_SAMPLES, FIFO_DEFAULT_OVERLAP);
    rtlfake_reset();
    rtlsdrInitConfig();
    rtlfake_script.devices = {rtlfake_device{}};
    rtlfake_script.tuner_gains = {0, 100, 200, 300};
    // Lives until the function returns, so the messages of open, every run and close are all
    // silenced.
    quiet_stderr quiet;
    bool opened = rtlsdrOpen();
    if (!opened)
        state.SkipWithError("rtlsdrOpen failed");
    for (int k = 0; k < TRANSFERS; ++k)
        rtlfake_script.transfers.push_back(rtlfake_transfer{noiseBytes(k), releaseQueued});
    // A single closing sample whose hook raises the exit flag, which ends the run once the full
    // transfers have been played.
    rtlfake_script.transfers.push_back(rtlfake_transfer{std::vector<uint8_t>(2, 127), [] { Modes.exit.store(1); }});

    double total = 0;
    for (auto _ : state) {
        if (!opened)
            break;
        // The previous iteration's closing transfer left the flag set.
        Modes.exit.store(0);
        // Cleared per iteration so that the reading after the run covers this run alone.
        rtlfake_log.callback_ns = 0;
        rtlsdrRun();
        double seconds = rtlfake_log.callback_ns * 1e-9;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    // Buffers enqueued after the last hook ran are still waiting; they go back before the FIFO is
    // destroyed.
    releaseQueued();
    rtlsdrClose();
    fifo_destroy();
    // A failed open leaves zero iterations, which would otherwise be a divisor.
    if (state.iterations())
        reportPerTransfer(state, total / ((double)state.iterations() * TRANSFERS));
}
// Manual time counts only the callback nanoseconds, leaving out the hooks and the rest of the run.
// The time shown is for all 32 transfers, not one.
BENCHMARK(BM_rtlsdr_callback)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_hackrf_callback(benchmark::State &state)
{
    modesInitDefaults();
    fifo_create(FIFO_DEFAULT_BUFFERS, FIFO_DEFAULT_SAMPLES, FIFO_DEFAULT_OVERLAP);
    hackfake_reset();
    hackRFInitConfig();
    hackfake_script.record_buffers = false;
    quiet_stderr quiet;
    bool opened = hackRFOpen();
    for (int k = 0; k < TRANSFERS; ++k) {
        hackfake_transfer t;
        t.bytes = noiseBytes(k);
        t.before = releaseQueued;
        hackfake_script.transfers.push_back(t);
    }
    hackfake_transfer last;
    last.bytes = std::vector<uint8_t>(2, 0);
    // Same ending as in the RTL-SDR benchmark: the exit flag goes up with the closing one-sample
    // transfer.
    last.before = [] { Modes.exit.store(1); };
    hackfake_script.transfers.push_back(last);
    if (!opened)
        state.SkipWithError("hackRFOpen failed");

    double total = 0;
    for (auto _ : state) {
        if (!opened)
            break;
        Modes.exit.store(0);
        hackfake_log.callback_ns = 0;
        hackRFRun();
        double seconds = hackfake_log.callback_ns * 1e-9;
        total += seconds;
        state.SetIterationTime(seconds);
    }
    releaseQueued();
    hackRFClose();
    hackfake_reset();
    fifo_destroy();
    if (state.iterations())
        reportPerTransfer(state, total / ((double)state.iterations() * TRANSFERS));
}
// The fixed count gives 20 * 32 = 640 full transfers.
BENCHMARK(BM_hackrf_callback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Baseline: copying the bytes of the same transfers once.
void BM_memcpy_transfers(benchmark::State &state)
{
    // Built before the timed loop. The 32 separate inputs make each iteration read 8 MiB rather
    // than one cached block.
    std::vector<std::vector<uint8_t>> in;
    for (int k = 0; k < TRANSFERS; ++k)
        in.push_back(noiseBytes(k));
    std::vector<uint8_t> out(TRANSFER_BYTES);
    for (auto _ : state) {
        for (int k = 0; k < TRANSFERS; ++k) {
            memcpy(out.data(), in[k].data(), TRANSFER_BYTES);
            // The copy is never read, so these two calls keep the compiler from dropping it.
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * TRANSFERS * (int64_t)TRANSFER_BYTES);
    // The library times this loop itself, so the counter is given as seconds of signal, about 1.75
    // per iteration, and kIsRate divides it by the measured time. The result means the same as the
    // sources' x_realtime.
    state.counters["x_realtime"] =
        benchmark::Counter((double)state.iterations() * TRANSFERS * TRANSFER_SECONDS, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_memcpy_transfers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
