// skyloom-yield: scores a decoded raw-ts stream against the ground truth of a
// skyloom-siggen recording, by SNR bin.
//
//   skyloom-yield --truth T.txt --decoded OUT.txt --noise DBFS [--recording R.bin]
//                 [--label NAME] [--bin DB] [--csv FILE] [--list]
//
// --truth, --decoded and --recording may repeat (one per recording, paired in
// order); the tallies of all recordings are summed.
//
// A sent reply counts as heard when a decoded message has its hex and a time
// within 10 us of its start. A decoded message whose hex was never sent is
// false; one whose hex was sent but at no time within 10 us is mistimed.
// With --recording (UC8) it also slices every reply at its true start and
// counts the bit errors, giving the known-timing bounds (0, <= 1, <= 2 bits
// wrong). SNR is the reply's peak pulse power over the complex noise power
// per sample (its level minus --noise). Prints one table; --csv appends one
// line per bin; --list also prints every false and mistimed report with the
// sent replies around its time.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr double TICKS_PER_SAMPLE = 5.0;  // 12 MHz clock, 2.4 MS/s
constexpr double TS_OFFSET = 768.0;       // receive stamps are the preamble start + 64 us
constexpr double WINDOW = 120.0;          // 10 us

struct sent {
    double ticks;
    double level;
    bool overlap;
    std::string hex;
    bool heard = false;
    int errors = -1;  // bit errors when sliced at the true start
};

bool field(const char *line, const char *key, std::string *out)
{
    const char *p = strstr(line, key);
    if (!p)
        return false;
    p += strlen(key);
    const char *e = p;
    while (*e && *e != ' ' && *e != '\n')
        ++e;
    out->assign(p, e);
    return true;
}

bool read_truth(const char *path, std::vector<sent> *out)
{
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "skyloom-yield: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    char line[1024];
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '#')
            continue;
        std::string t, l, o, h, k;
        if (!field(line, "ticks=", &t) || !field(line, "level=", &l) || !field(line, "hex=", &h) ||
            !field(line, "kind=", &k))
            continue;
        if (k == "modeac")
            continue;
        field(line, "overlap=", &o);
        sent s;
        s.ticks = atof(t.c_str());
        s.level = atof(l.c_str());
        s.overlap = o == "1";
        s.hex = h;
        out->push_back(s);
    }
    fclose(f);
    return true;
}

// Coverage of [a, b) by sample k's period [k, k + 1).
double cover(double a, double b, double k)
{
    double lo = std::max(a, k), hi = std::min(b, k + 1);
    return hi > lo ? hi - lo : 0;
}

// Bit errors of a reply sliced at its true start in the magnitudes mag.
int slice_errors(const std::vector<float> &mag, const sent &s)
{
    const int bits = (int)s.hex.size() * 4;
    const double start = s.ticks / TICKS_PER_SAMPLE;
    int errors = 0;
    for (int i = 0; i < bits; ++i) {
        double t = start + (8.0 + i) * 2.4;
        double mid = t + 1.2, end = t + 2.4;
        double v = 0;
        for (long k = (long)std::floor(t); k < (long)std::ceil(end); ++k) {
            if (k < 0 || (size_t)k >= mag.size())
                return bits;
            v += mag[(size_t)k] * (cover(t, mid, (double)k) - cover(mid, end, (double)k));
        }
        unsigned nib = (unsigned)strtoul(s.hex.substr((size_t)i / 4, 1).c_str(), nullptr, 16);
        int want = (nib >> (3 - i % 4)) & 1;
        if ((v > 0) != (want == 1))
            ++errors;
    }
    return errors;
}

bool read_magnitudes(const char *path, std::vector<float> *mag)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "skyloom-yield: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    unsigned char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) >= 2)
        for (size_t i = 0; i + 1 < n; i += 2) {
            double a = (buf[i] - 127.4) / 128.0, b = (buf[i + 1] - 127.4) / 128.0;
            mag->push_back((float)std::sqrt(a * a + b * b));
        }
    fclose(f);
    return true;
}

// Matches one decoded raw-ts stream against its replies.
// Prints a false or mistimed report and the replies sent within 150 us
// before and after it (replies are in time order).
void list_report(const char *what, const std::string &hex, double ts, const std::vector<sent> &replies)
{
    printf("%s %s at %.0f\n", what, hex.c_str(), ts);
    auto lo = std::lower_bound(replies.begin(), replies.end(), ts - 1800.0,
                               [](const sent &s, double t) { return s.ticks < t; });
    for (auto it = lo; it != replies.end() && it->ticks <= ts + 1800.0; ++it)
        printf("    sent %s at %+.0f, level %.1f%s\n", it->hex.c_str(), it->ticks - ts, it->level,
               it->overlap ? ", overlapped" : "");
}

bool score_run(const char *decoded, std::vector<sent> *replies, unsigned long *false_count, unsigned long *mistimed,
               unsigned long *reports, unsigned long *duplicate, bool list)
{
    std::sort(replies->begin(), replies->end(), [](const sent &a, const sent &b) { return a.ticks < b.ticks; });
    std::multimap<std::string, size_t> by_hex;
    for (size_t i = 0; i < replies->size(); ++i)
        by_hex.emplace((*replies)[i].hex, i);
    FILE *f = fopen(decoded, "r");
    if (!f) {
        fprintf(stderr, "skyloom-yield: cannot open %s: %s\n", decoded, strerror(errno));
        return false;
    }
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (line[0] != '@')
            continue;
        size_t len = strcspn(line, ";\n");
        if (len != 1 + 12 + 14 && len != 1 + 12 + 28)
            continue;  // Mode A/C
        ++*reports;
        double ts = (double)strtoull(std::string(line + 1, 12).c_str(), nullptr, 16) - TS_OFFSET;
        std::string hex(line + 13, len - 13);
        auto range = by_hex.equal_range(hex);
        if (range.first == range.second) {
            ++*false_count;
            if (list)
                list_report("false", hex, ts, *replies);
            continue;
        }
        bool matched = false, near_heard = false;
        for (auto it = range.first; it != range.second; ++it) {
            sent &s = (*replies)[it->second];
            if (std::fabs(s.ticks - ts) <= WINDOW) {
                if (s.heard) {
                    near_heard = true;
                    continue;
                }
                s.heard = true;
                matched = true;
                break;
            }
        }
        if (!matched)
            ++*(near_heard ? duplicate : mistimed);
        if (!matched && !near_heard && list)
            list_report("mistimed", hex, ts, *replies);
    }
    fclose(f);
    return true;
}

void usage()
{
    fprintf(stderr, "Usage: skyloom-yield --truth FILE --decoded FILE --noise DBFS [--recording FILE]\n"
                    "                     [--label NAME] [--bin DB] [--csv FILE] [--list]\n");
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<const char *> truths, decodeds, recordings;
    const char *csv = nullptr, *label = "run";
    double noise = 0, bin = 2;
    bool have_noise = false, list = false;
    for (int j = 1; j < argc; j += 2) {
        if (!strcmp(argv[j], "--list")) {
            list = true;
            --j;
            continue;
        }
        if (j + 1 >= argc) {
            usage();
            return 2;
        }
        const char *a = argv[j], *v = argv[j + 1];
        if (!strcmp(a, "--truth"))
            truths.push_back(v);
        else if (!strcmp(a, "--decoded"))
            decodeds.push_back(v);
        else if (!strcmp(a, "--recording"))
            recordings.push_back(v);
        else if (!strcmp(a, "--csv"))
            csv = v;
        else if (!strcmp(a, "--label"))
            label = v;
        else if (!strcmp(a, "--noise")) {
            char *end = nullptr;
            noise = strtod(v, &end);
            have_noise = *v && !*end;
        } else if (!strcmp(a, "--bin")) {
            bin = atof(v);
        } else {
            usage();
            return 2;
        }
    }
    if (truths.empty() || truths.size() != decodeds.size() ||
        (!recordings.empty() && recordings.size() != truths.size()) || !have_noise || !(bin > 0)) {
        usage();
        return 2;
    }

    std::vector<sent> replies;
    unsigned long false_count = 0, mistimed = 0, reports = 0, duplicate = 0;
    const bool bound = !recordings.empty();
    for (size_t run = 0; run < truths.size(); ++run) {
        std::vector<sent> these;
        if (!read_truth(truths[run], &these))
            return 1;
        if (!score_run(decodeds[run], &these, &false_count, &mistimed, &reports, &duplicate, list))
            return 1;
        if (bound) {
            std::vector<float> mag;
            if (!read_magnitudes(recordings[run], &mag))
                return 1;
            for (sent &s : these)
                s.errors = slice_errors(mag, s);
        }
        replies.insert(replies.end(), these.begin(), these.end());
    }

    // Bins of `bin` dB by SNR; overlapped replies in their own row.
    struct tally {
        unsigned long n = 0, heard = 0, b0 = 0, b1 = 0, b2 = 0;
    };
    std::map<int, tally> bins;
    tally overlaps;
    for (const sent &s : replies) {
        tally &t = s.overlap ? overlaps : bins[(int)std::floor((s.level - noise) / bin)];
        t.n++;
        t.heard += s.heard;
        t.b0 += s.errors == 0;
        t.b1 += s.errors >= 0 && s.errors <= 1;
        t.b2 += s.errors >= 0 && s.errors <= 2;
    }
    FILE *c = csv ? fopen(csv, "a") : nullptr;
    if (csv && !c) {
        fprintf(stderr, "skyloom-yield: cannot open %s: %s\n", csv, strerror(errno));
        return 1;
    }
    printf("%s: %lu reports, %lu false, %lu mistimed, %lu repeated\n", label, reports, false_count, mistimed,
           duplicate);
    printf("  %-9s %7s %7s%s\n", "SNR dB", "sent", "recall", bound ? "  known start: 0 / <=1 / <=2 bits wrong" : "");
    auto row = [&](const char *name, const tally &t) {
        if (!t.n)
            return;
        printf("  %-9s %7lu %7.3f", name, t.n, (double)t.heard / (double)t.n);
        if (bound)
            printf("  %7.3f %7.3f %7.3f", (double)t.b0 / (double)t.n, (double)t.b1 / (double)t.n,
                   (double)t.b2 / (double)t.n);
        printf("\n");
        if (c)
            fprintf(c, "%s,%s,%lu,%.4f,%.4f,%.4f,%.4f,%lu,%lu\n", label, name, t.n, (double)t.heard / (double)t.n,
                    bound ? (double)t.b0 / (double)t.n : -1.0, bound ? (double)t.b1 / (double)t.n : -1.0,
                    bound ? (double)t.b2 / (double)t.n : -1.0, false_count, mistimed);
    };
    for (auto &[k, t] : bins) {
        char name[32];
        snprintf(name, sizeof name, "%g-%g", k * bin, (k + 1) * bin);
        row(name, t);
    }
    row("overlap", overlaps);
    if (c)
        fclose(c);
    return 0;
}
