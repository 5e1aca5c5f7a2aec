// Message scorer and decoder throughput: candidates scored (and accepted
// messages decoded) per second, on valid replies, replies with one or two
// bit errors, and noise. Each run also times the same loop doing only a
// 14-byte copy so the figure can be read as a ratio.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "demod.h"
#include "icao_filter.h"
#include "decode.h"
#include "modes_builder.h"
#include "pipeline.h"

namespace {

struct candidate {
    unsigned char b[14];
};

enum mix_t { MIX_VALID, MIX_ONE_ERROR, MIX_TWO_ERRORS, MIX_NOISE };

std::vector<candidate> makeCandidates(mix_t mix, unsigned n)
{
    std::mt19937 rng(11);
    std::vector<candidate> out(n);
    for (unsigned i = 0; i < n; ++i) {
        unsigned char *m = out[i].b;
        uint32_t aa = 0x400000u + (rng() % 512);  // a sky of 512 aircraft
        if (mix == MIX_NOISE) {
            for (int k = 0; k < 14; ++k)
                m[k] = (unsigned char)rng();
            // Noise the demodulator hands over has a DF in its sets.
            static const unsigned dfs[] = {0, 4, 5, 11, 16, 17, 18, 20, 21};
            m[0] = (unsigned char)(dfs[rng() % 9] << 3 | (m[0] & 7));
            continue;
        }
        switch (i % 5) {
        case 0:
            modesBuildIdent(m, 17, 5, aa, 4, 0, "BENCH1");
            break;
        case 1:
            modesBuildAirbornePos(m, 17, 5, aa, 11, 0, modesBuildAltitudeQ12(30000), i & 1, rng() & 0x1FFFF,
                                  rng() & 0x1FFFF);
            break;
        case 2:
            modesBuildDF11(m, 5, aa, 0);
            break;
        case 3:
            modesBuildDF4(m, 0, 0, 0, modesBuildAltitudeQ(30000), aa);
            break;
        default: {
            uint8_t mb[7] = {0};
            modesBuildDF20(m, 0, 0, 0, modesBuildAltitudeQ(30000), mb, aa);
            break;
        }
        }
        int bits = (m[0] >> 3) >= 16 ? 112 : 56;
        if (mix == MIX_ONE_ERROR || mix == MIX_TWO_ERRORS)
            modesBuildFlipBit(m, 5 + (int)(rng() % (unsigned)(bits - 5)));
        if (mix == MIX_TWO_ERRORS && bits == 112)
            modesBuildFlipBit(m, 5 + (int)(rng() % (unsigned)(bits - 5)));
    }
    return out;
}

void setUp()
{
    modesInitDefaults();
    Modes.nfix_crc = 2;
    icaoFilterInit();
    for (uint32_t a = 0; a < 512; ++a)
        icaoFilterAdd(0x400000u + a);
}

void BM_Score(benchmark::State &state)
{
    setUp();
    std::vector<candidate> c = makeCandidates((mix_t)state.range(0), 4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(scoreModesMessage(c[i].b));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_Score)
    ->Arg(MIX_VALID)
    ->Arg(MIX_ONE_ERROR)
    ->Arg(MIX_TWO_ERRORS)
    ->Arg(MIX_NOISE)
    ->ArgName("mix(0 valid,1 one error,2 two errors,3 noise)");

// Score plus decode of the accepted ones, as the demodulator does per reply.
void BM_ScoreAndDecode(benchmark::State &state)
{
    setUp();
    std::vector<candidate> c = makeCandidates((mix_t)state.range(0), 4096);
    size_t i = 0;
    struct modesMessage mm;
    for (auto _ : state) {
        if (scoreModesMessage(c[i].b) >= SR_ACCEPT_THRESHOLD) {
            memset(&mm, 0, sizeof mm);
            benchmark::DoNotOptimize(decodeModesMessage(&mm, c[i].b));
        }
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_ScoreAndDecode)->Arg(MIX_VALID)->Arg(MIX_ONE_ERROR);

// The parity alone (CRC-24 syndrome), on noise candidates of both lengths.
void BM_Checksum(benchmark::State &state)
{
    std::vector<candidate> c = makeCandidates(MIX_NOISE, 4096);
    const int bits = (int)state.range(0);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(modesChecksum(c[i].b, bits));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_Checksum)->Arg(56)->Arg(112)->ArgName("bits");

// The correction table's lookup of a long message's syndrome, on the
// syndromes of noise candidates (nearly all have no one- or two-bit pattern).
void BM_FindLong(benchmark::State &state)
{
    std::vector<candidate> c = makeCandidates(MIX_NOISE, 4096);
    std::vector<uint32_t> syndromes;
    for (const candidate &m : c)
        syndromes.push_back(modesChecksum(m.b, 112));
    modesChecksumInit();
    size_t i = 0;
    for (auto _ : state) {
        const struct modes_errorinfo *e;
        benchmark::DoNotOptimize(modesChecksumFindLong(syndromes[i], &e));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_FindLong);

// Reference: the same loop copying the 14 candidate bytes.
void BM_CopyReference(benchmark::State &state)
{
    std::vector<candidate> c = makeCandidates(MIX_VALID, 4096);
    unsigned char out[14];
    size_t i = 0;
    for (auto _ : state) {
        memcpy(out, c[i].b, 14);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_CopyReference);

}  // namespace

BENCHMARK_MAIN();
