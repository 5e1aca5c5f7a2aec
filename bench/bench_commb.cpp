// Comm-B inference throughput: decodeCommB calls per second on fields of each
// register (encoded by the test encoder) and on random fields, against two
// references measured in the same run: copying the same 7 bytes into the
// record, and the most DF 20/21 replies one 1090 MHz channel can carry
// (one 64 us reply after another: 15625 per second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "commb.h"
#include "commb_encoder.h"

namespace {

// Fills 4096 records with the 7-byte MB field of one register kind, or of a mix, and times
// decodeCommB over them as a ring, one record per iteration. The benchmark argument is a FieldKind
// value that picks both the fields and the label. The copy benchmark steps through the mixed
// fields in the same way, so its time per item can be set against the decoder's.
constexpr double kChannelRepliesPerSecond = 1e6 / 64.0;
// Must stay a power of two: the loops wrap with a mask, so 4095 + 1 = 4096 and 4096 & 4095 = 0.
constexpr size_t kFields = 4096;

// The order must match kKindNames. KIND_MIX must stay last, as its value is also the number of
// kinds it cycles through.
enum FieldKind { KIND_BDS20, KIND_BDS40, KIND_BDS50, KIND_BDS60, KIND_BDS44, KIND_RANDOM, KIND_MIX };

const char *const kKindNames[] = {"bds20", "bds40", "bds50", "bds60", "bds44", "random", "mix"};

std::vector<modesMessage> makeFields(FieldKind kind)
{
    // The fixed seed gives the same fields on every run of a build, so timings can be compared.
    std::mt19937 gen(1090);
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    std::vector<modesMessage> out(kFields);
    for (size_t n = 0; n < kFields; ++n) {
        modesMessage &mm = out[n];
        std::memset(&mm, 0, sizeof mm);
        mm.msgtype = 20;
        // In a mix the kinds take turns: record 7 gives 7 % 6 = 1, which is KIND_BDS40.
        FieldKind k = kind == KIND_MIX ? (FieldKind)(n % KIND_MIX) : kind;
        switch (k) {
        case KIND_BDS20: {
            char cs[9] = "ABC1234 ";
            // Only the fourth character varies: a draw of 7 gives ABC7234 and a space.
            cs[3] = (char)('0' + integer(0, 9));
            commbEncodeBDS20(mm.MB, cs);
            break;
        }
        case KIND_BDS40: {
            CommbBds40 v;
            v.mcp_valid = v.fms_valid = v.qnh_valid = true;
            // Both altitudes get the same value, a multiple of 500 from 10000 to 40000 ft.
            v.mcp_ft = v.fms_ft = integer(20, 80) * 500;
            v.qnh_mb = 1013.2;
            commbEncodeBDS40(mm.MB, v);
            break;
        }
        case KIND_BDS50: {
            CommbBds50 v;
            v.roll_deg = integer(-20, 20);
            v.track_deg = integer(0, 359);
            v.gs_kt = (unsigned)integer(200, 500);
            v.tas_kt = (unsigned)integer(200, 500);
            v.track_rate_valid = true;
            v.track_rate_dps = 0.5;
            commbEncodeBDS50(mm.MB, v);
            break;
        }
        case KIND_BDS60: {
            CommbBds60 v;
            v.heading_deg = integer(0, 359);
            v.ias_kt = (unsigned)integer(200, 320);
            v.mach = 0.78;
            v.baro_rate_valid = v.inertial_rate_valid = true;
            // Multiples of 64 from -1920 to 1920 ft/min, the same for both rates.
            v.baro_rate_fpm = v.inertial_rate_fpm = integer(-30, 30) * 64;
            commbEncodeBDS60(mm.MB, v);
            break;
        }
        case KIND_BDS44: {
            CommbBds44 v;
            v.wind_kt = (unsigned)integer(1, 120);
            v.wind_dir_deg = integer(0, 359);
            v.sat_c = -integer(1, 60);
            commbEncodeBDS44(mm.MB, v);
            break;
        }
        default:
            for (int i = 0; i < 7; ++i)
                mm.MB[i] = (unsigned char)integer(0, 255);
            break;
        }
    }
    return out;
}

void BM_DecodeCommB(benchmark::State &state)
{
    FieldKind kind = (FieldKind)state.range(0);
    std::vector<modesMessage> fields = makeFields(kind);
    // The decoder works on this copy. Records are not reset between passes, so from call 4097 on
    // it gets records it has already been given.
    std::vector<modesMessage> work = fields;
    size_t i = 0;
    for (auto _ : state) {
        modesMessage &mm = work[i];
        decodeCommB(&mm);
        benchmark::DoNotOptimize(mm.commb_format);
        i = (i + 1) & (kFields - 1);
    }
    state.SetLabel(kKindNames[kind]);
    state.SetItemsProcessed(state.iterations());
    state.counters["x_channel"] =
        benchmark::Counter((double)state.iterations() / kChannelRepliesPerSecond, benchmark::Counter::kIsRate);
}
// DenseRange includes both ends, so this makes seven runs, 0 to 6.
BENCHMARK(BM_DecodeCommB)->DenseRange(KIND_BDS20, KIND_MIX);

// Reference: copying the same 7 MB bytes into the record.
void BM_CopyMB(benchmark::State &state)
{
    std::vector<modesMessage> fields = makeFields(KIND_MIX);
    modesMessage out;
    std::memset(&out, 0, sizeof out);
    size_t i = 0;
    for (auto _ : state) {
        std::memcpy(out.MB, fields[i].MB, 7);
        benchmark::DoNotOptimize(out.MB);
        benchmark::ClobberMemory();
        i = (i + 1) & (kFields - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyMB);

}  // namespace

BENCHMARK_MAIN();
