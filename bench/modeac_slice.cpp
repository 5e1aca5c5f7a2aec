// Reference reading of generated Mode A/C replies: each reply's twenty
// positions are sliced at its true start time in a UC8 recording, as a
// receiver that knew every reply's timing would read them. For every
// kind=modeac line of the generator's truth file it prints 1 (the code read
// at the true time is the code sent) or 0, one line each, in the truth
// file's order. The yield script divides the detector's recall by this one.
//
//   modeac_slice RECORDING.uc8 TRUTH.txt
//
// A position's amplitude is the matched estimate over the samples its pulse
// covers (the generator integrates each pulse over the sample period); a
// position is on above half the mean of the two framing pulses. Only the
// thirteen code positions and SPI are compared.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr double samples_per_us = 2.4;
constexpr double position_us = 1.45, pulse_us = 0.45;
constexpr unsigned position_code[20] = {0,      0x0010, 0x1000, 0x0020, 0x2000, 0x0040, 0x4000, 0,      0x0100, 0x0001,
                                        0x0200, 0x0002, 0x0400, 0x0004, 0,      0,      0,      0x0080, 0,      0};

double amplitude(const std::vector<float> &mag, double t0)
{
    const double t1 = t0 + pulse_us * samples_per_us;
    double num = 0, den = 0;
    for (long k = (long)std::floor(t0); k < (long)std::ceil(t1); ++k) {
        const double cover = std::fmin(t1, (double)k + 1) - std::fmax(t0, (double)k);
        if (cover > 0 && k >= 0 && (size_t)k < mag.size()) {
            num += cover * mag[(size_t)k];
            den += cover * cover;
        }
    }
    return den > 0 ? num / den : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: modeac_slice RECORDING.uc8 TRUTH.txt\n");
        return 2;
    }
    FILE *rec = fopen(argv[1], "rb");
    FILE *truth = fopen(argv[2], "r");
    if (!rec || !truth) {
        fprintf(stderr, "modeac_slice: cannot open %s: %s\n", !rec ? argv[1] : argv[2], strerror(errno));
        return 1;
    }
    char line[512];
    std::vector<uint8_t> raw;
    std::vector<float> mag;
    while (fgets(line, sizeof line, truth)) {
        if (!strstr(line, "kind=modeac"))
            continue;
        double ticks = 0;
        unsigned code = 0;
        const char *hex = strstr(line, "hex=");
        if (sscanf(line, "ticks=%lf", &ticks) != 1 || !hex || sscanf(hex, "hex=%x", &code) != 1) {
            fprintf(stderr, "modeac_slice: unreadable truth line: %s", line);
            return 1;
        }
        const double start = ticks / 5.0;  // 12 MHz ticks to samples
        const long first = (long)std::floor(start) - 2;
        const size_t n = 72;
        raw.assign(2 * n, 128);
        mag.assign(n, 0.0f);
        if (first >= 0 && fseek(rec, first * 2, SEEK_SET) == 0) {
            const size_t got = fread(raw.data(), 2, n, rec);
            for (size_t k = 0; k < got; ++k) {
                const float i = raw[2 * k] - 127.4f, q = raw[2 * k + 1] - 127.4f;
                mag[k] = std::sqrt(i * i + q * q);
            }
        }
        const double origin = start - (double)first;
        auto at = [&](unsigned pos) { return amplitude(mag, origin + pos * position_us * samples_per_us); };
        const double threshold = 0.25 * (at(0) + at(14));
        unsigned read = 0;
        for (unsigned pos = 0; pos < 20; ++pos)
            if (position_code[pos] && at(pos) > threshold)
                read |= position_code[pos];
        printf("%d\n", read == code ? 1 : 0);
    }
    fclose(rec);
    fclose(truth);
    return 0;
}
