// The sample converter: I/Q blocks from a source to 16-bit magnitudes on the
// common scale, with the block's mean level and mean power, through the kiln
// dispatch pointers.
//
// DC filter (dc_filter nonzero): each of I and Q, taken relative to the
// format's zero level, goes through a single-pole high-pass
//     y[n] = x[n] - d[n],   d[n+1] = d[n] + alpha * y[n]
// i.e. H(z) = (1 - z^-1) / (1 - (1 - alpha) z^-1): a zero at DC and a pole
// at 1 - alpha, with alpha = 1 - exp(-2 pi fc / fs) and fc = 100 Hz, a time
// constant of 1.6 ms. That is slow against a 120 us reply (an estimate
// drift below 4 % of a reply's amplitude at zero frequency offset, far less
// at any real offset) and fast against the drift of a receiver's DC offset.
// The estimate d carries from block to block; on the first block it is
// seeded with the block's mean, so a constant offset is gone from the first
// sample instead of decaying over the first milliseconds. Magnitudes of the
// filtered components are computed in single precision on the format's
// scale (as the `exact` kernels do), without re-quantising the components.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

#include "kiln.h"
#include "sdr.h"

struct converter_state {
    input_format_t format;
    bool dc_filter;
    bool primed;   // d seeded from the first block
    double alpha;  // high-pass gain per sample
    double dc_i;   // DC estimate of I, relative to the zero level
    double dc_q;   // DC estimate of Q
};

namespace {

constexpr double DC_CUTOFF_HZ = 100.0;

bool aligned16(const void *a, const void *b)
{
    return ((reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) & 15u) == 0;
}

// An empty block has no level: store 0 rather than the kernels' 0/0.
bool empty_block(unsigned n, double *mean_level, double *mean_power)
{
    if (n != 0)
        return false;
    *mean_level = 0.0;
    *mean_power = 0.0;
    return true;
}

void means_of(const uint16_t *out, unsigned n, double *mean_level, double *mean_power)
{
    if (aligned16(out, out))
        kiln.mean_power_u16_aligned(out, n, mean_level, mean_power);
    else
        kiln.mean_power_u16(out, n, mean_level, mean_power);
}

void convert_uc8(void *in, uint16_t *out, unsigned n, struct converter_state *, double *mean_level, double *mean_power)
{
    double spare_level, spare_power;
    mean_level = mean_level ? mean_level : &spare_level;
    mean_power = mean_power ? mean_power : &spare_power;
    if (empty_block(n, mean_level, mean_power))
        return;
    const uc8_t *p = static_cast<const uc8_t *>(in);
    if (aligned16(p, out))
        kiln.magnitude_power_uc8_aligned(p, out, n, mean_level, mean_power);
    else
        kiln.magnitude_power_uc8(p, out, n, mean_level, mean_power);
}

// Magnitudes through one of the two SC16 families (same signature), then the
// block's means from the magnitudes.
void convert_sc16_family(kiln_magnitude_sc16_ptr plain, kiln_magnitude_sc16_ptr aligned, void *in, uint16_t *out,
                         unsigned n, double *mean_level, double *mean_power)
{
    double spare_level, spare_power;
    mean_level = mean_level ? mean_level : &spare_level;
    mean_power = mean_power ? mean_power : &spare_power;
    if (empty_block(n, mean_level, mean_power))
        return;
    const sc16_t *p = static_cast<const sc16_t *>(in);
    (aligned16(p, out) ? aligned : plain)(p, out, n);
    means_of(out, n, mean_level, mean_power);
}

void convert_sc16(void *in, uint16_t *out, unsigned n, struct converter_state *, double *mean_level, double *mean_power)
{
    convert_sc16_family(kiln.magnitude_sc16, kiln.magnitude_sc16_aligned, in, out, n, mean_level, mean_power);
}

void convert_sc16q11(void *in, uint16_t *out, unsigned n, struct converter_state *, double *mean_level,
                     double *mean_power)
{
    convert_sc16_family(kiln.magnitude_sc16q11, kiln.magnitude_sc16q11_aligned, in, out, n, mean_level, mean_power);
}

// Components of sample k relative to the format's zero level, in its units.
struct uc8_components {
    const uc8_t *p;
    void operator()(unsigned k, double &i, double &q) const
    {
        i = static_cast<double>(p[k].I) - 127.4;
        q = static_cast<double>(p[k].Q) - 127.4;
    }
};
struct sc16_components {
    const sc16_t *p;
    void operator()(unsigned k, double &i, double &q) const
    {
        i = p[k].I;
        q = p[k].Q;
    }
};

// Filters n samples, writes their magnitudes (scale: 65536 / full scale).
template <class Components>
void filter_block(const Components &get, float scale, uint16_t *out, unsigned n, converter_state *st)
{
    if (!st->primed) {
        double sum_i = 0, sum_q = 0;
        for (unsigned k = 0; k < n; ++k) {
            double i, q;
            get(k, i, q);
            sum_i += i;
            sum_q += q;
        }
        st->dc_i = sum_i / n;
        st->dc_q = sum_q / n;
        st->primed = true;
    }
    const double alpha = st->alpha;
    double dc_i = st->dc_i;
    double dc_q = st->dc_q;
    for (unsigned k = 0; k < n; ++k) {
        double xi, xq;
        get(k, xi, xq);
        const double yi = xi - dc_i;
        const double yq = xq - dc_q;
        dc_i += alpha * yi;
        dc_q += alpha * yq;
        const float fi = static_cast<float>(yi);
        const float fq = static_cast<float>(yq);
        const float qq = fq * fq;
        const float ii = fi * fi;
        const float scaled = std::sqrt(qq + ii) * scale;
        out[k] = scaled > 65535.0f ? uint16_t{65535} : static_cast<uint16_t>(scaled);
    }
    st->dc_i = dc_i;
    st->dc_q = dc_q;
}

// The filtering converters. Without a state to carry the filter they
// convert unfiltered rather than lose the block.
template <typename Components, typename Sample>
void convert_filtered(iq_convert_fn unfiltered, float scale, void *in, uint16_t *out, unsigned n,
                      struct converter_state *st, double *mean_level, double *mean_power)
{
    if (!st) {
        unfiltered(in, out, n, st, mean_level, mean_power);
        return;
    }
    double spare_level, spare_power;
    mean_level = mean_level ? mean_level : &spare_level;
    mean_power = mean_power ? mean_power : &spare_power;
    if (empty_block(n, mean_level, mean_power))
        return;
    filter_block(Components{static_cast<const Sample *>(in)}, scale, out, n, st);
    means_of(out, n, mean_level, mean_power);
}

// Scales from each format's units to the magnitude scale (65536 / full scale).
void convert_uc8_dc(void *in, uint16_t *out, unsigned n, struct converter_state *st, double *mean_level,
                    double *mean_power)
{
    convert_filtered<uc8_components, uc8_t>(convert_uc8, 512.0f, in, out, n, st, mean_level, mean_power);
}

void convert_sc16_dc(void *in, uint16_t *out, unsigned n, struct converter_state *st, double *mean_level,
                     double *mean_power)
{
    convert_filtered<sc16_components, sc16_t>(convert_sc16, 2.0f, in, out, n, st, mean_level, mean_power);
}

void convert_sc16q11_dc(void *in, uint16_t *out, unsigned n, struct converter_state *st, double *mean_level,
                        double *mean_power)
{
    convert_filtered<sc16_components, sc16_t>(convert_sc16q11, 32.0f, in, out, n, st, mean_level, mean_power);
}

}  // namespace

iq_convert_fn init_converter(input_format_t format, double sample_rate, int dc_filter, struct converter_state **state)
{
    if (!state) {
        std::fprintf(stderr, "converter: no place to store the converter state\n");
        return nullptr;
    }
    *state = nullptr;
    iq_convert_fn fn = nullptr;
    switch (format) {
    case INPUT_UC8:
        fn = dc_filter ? convert_uc8_dc : convert_uc8;
        break;
    case INPUT_SC16:
        fn = dc_filter ? convert_sc16_dc : convert_sc16;
        break;
    case INPUT_SC16Q11:
        fn = dc_filter ? convert_sc16q11_dc : convert_sc16q11;
        break;
    }
    if (!fn) {
        std::fprintf(stderr, "converter: unknown input format %d\n", static_cast<int>(format));
        return nullptr;
    }
    double alpha = 0.0;
    if (dc_filter) {
        if (!std::isfinite(sample_rate) || sample_rate <= 2.0 * DC_CUTOFF_HZ) {
            std::fprintf(stderr, "converter: sample rate %g is not usable for the DC filter\n", sample_rate);
            return nullptr;
        }
        alpha = 1.0 - std::exp(-2.0 * M_PI * DC_CUTOFF_HZ / sample_rate);
    }
    converter_state *st = new (std::nothrow) converter_state{format, dc_filter != 0, false, alpha, 0.0, 0.0};
    if (!st) {
        std::fprintf(stderr, "converter: out of memory for the converter state\n");
        return nullptr;
    }

    // Bind the kernels if no one has, and build the bound kernels' tables now
    // (a table kernel calls its getter even for zero samples) so that the
    // first block is not late by a table build.
    kiln_init();
    if (!dc_filter) {
        double level, power;
        switch (format) {
        case INPUT_UC8:
            kiln.magnitude_power_uc8(nullptr, nullptr, 0, &level, &power);
            kiln.magnitude_power_uc8_aligned(nullptr, nullptr, 0, &level, &power);
            break;
        case INPUT_SC16:
            kiln.magnitude_sc16(nullptr, nullptr, 0);
            kiln.magnitude_sc16_aligned(nullptr, nullptr, 0);
            break;
        case INPUT_SC16Q11:
            kiln.magnitude_sc16q11(nullptr, nullptr, 0);
            kiln.magnitude_sc16q11_aligned(nullptr, nullptr, 0);
            break;
        }
    }
    *state = st;
    return fn;
}

void cleanup_converter(struct converter_state *state)
{
    delete state;
}
