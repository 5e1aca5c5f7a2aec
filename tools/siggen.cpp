// skyloom-siggen: synthesizes a 2.4 MS/s I/Q recording (UC8, SC16 or
// SC16Q11) from a list of replies with chosen start times, levels and noise,
// or from a busy sky of synthetic aircraft, and writes the list of replies it
// sent as ground truth.
//
// Reply list (one per line, '#' starts a comment):
//   <start_s> <level_dbfs> hex <HEX>                      verbatim 7 or 14 bytes
//   <start_s> <level_dbfs> ident <addr> <callsign>        DF17 identification ('_' = space)
//   <start_s> <level_dbfs> pos <addr> <lat> <lon> <alt_ft> even|odd
//   <start_s> <level_dbfs> surface <addr> <lat> <lon> even|odd
//   <start_s> <level_dbfs> vel <addr> <v_east_kt> <v_north_kt> <rate_fpm>
//   <start_s> <level_dbfs> df11 <addr>
//   <start_s> <level_dbfs> df4 <addr> <alt_ft>
//   <start_s> <level_dbfs> df5 <addr> <squawk>
//   <start_s> <level_dbfs> modeac <code16_hex>
//   <start_s> <level_dbfs> commb <addr> df20|df21 <MB as 14 hex digits>  (altitude 10000 ft / squawk 1200)
// Addresses are 6 hex digits. Mode S parity is computed for every built reply.
//
// Yield measurements (see bench/yield/): --sweep spreads replies over an SNR
// range, --overlap-pairs adds pairs of overlapping replies, --radar adds the
// all-call replies of an interrogating radar with a non-zero code, --model
// turns on the receiver-front-end model (shaped pulses, carrier offsets, DC
// offset, I/Q imbalance). Levels above 0 dBFS clip in the recording.
//
// Ground truth: one line per reply in start order, key=value fields:
//   ticks=<12 MHz start of the preamble> level=<dBFS> overlap=<0|1> kind=<kind>
//   hex=<message or Mode A/C code> [addr= callsign= lat= lon= alt= odd= squawk=]
// A Mode A/C reply to one of the --modeac-radars also carries mode=A|C radar=<n>
// (and alt= for Mode C, addr= when the aircraft has a Mode S address).
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "cpr_test_encoder.h"
#include "iq_synth.h"
#include "modes_builder.h"

namespace {

constexpr double SAMPLE_RATE = 2400000.0;
constexpr size_t BLOCK = 65536;

enum kind_t { K_HEX, K_IDENT, K_POS, K_SURFACE, K_VEL, K_DF11, K_DF4, K_DF5, K_MODEAC, K_COMMB };
const char *kind_names[] = {"hex", "ident", "pos", "surface", "vel", "df11", "df4", "df5", "modeac", "commb"};

struct reply {
    double start_s;
    double level_dbfs;
    double phase;
    kind_t kind;
    uint8_t msg[14];
    int bits;         // 56/112, or 0 for Mode A/C
    unsigned modeac;  // Mode A/C code
    uint32_t addr;
    char callsign[9];
    double lat, lon;
    int alt;
    int odd;
    unsigned squawk;
    uint8_t mb[7];  // Comm-B field of a commb reply
    char ac_mode;   // Mode A/C reply to a radar: 'A' or 'C' (0 for a listed reply)
    int radar;      // index of the interrogating radar
    bool overlap;
    double carrier_hz;  // carrier offset under --model
    double start_samples() const { return start_s * SAMPLE_RATE; }
    double duration_samples() const
    {
        if (bits == 0)
            return 25.1 * SAMPLE_RATE / 1e6;  // F1 to the SPI pulse
        return iqsynth_modes_duration_samples(bits, SAMPLE_RATE);
    }
};

struct options {
    input_format_t format = INPUT_UC8;
    const char *output = nullptr;
    const char *truth = nullptr;
    const char *messages = nullptr;
    int busy_sky = 0;
    double duration = -1;
    uint64_t seed = 1;
    double noise_dbfs = -40;
    bool noise_off = false;
    double lat = 52.3, lon = 4.8;
    double min_level = -30, max_level = -6;
    bool model = false;
    double sweep_min = 0, sweep_max = 0;
    int sweep_count = 0;
    int overlap_pairs = 0;
    unsigned radar_code = 0;
    double radar_period = 0;
    int radars = 0;           // Mode A/C interrogating radars
    int modeac_aircraft = 0;  // aircraft with a Mode A/C transponder only
};

void usage(void)
{
    fprintf(stderr, "Usage: skyloom-siggen --output FILE|- [options]\n"
                    "  --format uc8|sc16|sc16q11  sample format (default uc8), 2.4 MS/s\n"
                    "  --messages FILE|-          replies to send (see the list format in the source)\n"
                    "  --busy-sky N               N synthetic aircraft (about 5 replies/s each)\n"
                    "  --duration S               recording length in seconds\n"
                    "  --truth FILE               write the replies sent as ground truth\n"
                    "  --seed N                   random seed (default 1)\n"
                    "  --noise DBFS|off           noise power relative to full scale (default -40)\n"
                    "  --lat DEG --lon DEG        centre of the busy sky (default 52.3, 4.8)\n"
                    "  --min-level DBFS --max-level DBFS  busy-sky reply levels (default -30, -6)\n"
                    "  --sweep MIN:MAX:N          N replies of 40 aircraft, SNR uniform in [MIN, MAX) dB\n"
                    "  --overlap-pairs N          N pairs of replies overlapping by 0 to 100 us (SNR as --sweep)\n"
                    "  --radar CODE:PERIOD        busy sky: a radar with interrogator code CODE (1..127) hears\n"
                    "                             every aircraft once per PERIOD s (DF11 with that code)\n"
                    "  --model                    shaped pulses (0.08 us rise, 0.10 us fall), carrier offsets up\n"
                    "                             to 150 kHz, DC offset and I/Q imbalance\n"
                    "  --modeac-radars N          N rotating radars interrogate the sky in Mode A and C:\n"
                    "                             every aircraft replies as each beam passes (default 0)\n"
                    "  --modeac-aircraft N        N more aircraft with a Mode A/C transponder only\n");
}

bool parse_num(const char *s, double *out)
{
    char *end = nullptr;
    errno = 0;
    double v = strtod(s, &end);
    if (!*s || errno || *end || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool parse_addr(const char *s, uint32_t *out)
{
    char *end = nullptr;
    unsigned long v = strtoul(s, &end, 16);
    if (!*s || *end || v > 0xFFFFFF)
        return false;
    *out = (uint32_t)v;
    return true;
}

bool parse_hex_bytes(const char *s, uint8_t *out, int *bits)
{
    size_t n = strlen(s);
    if (n != 14 && n != 28)
        return false;
    for (size_t i = 0; i < n / 2; ++i) {
        if (!isxdigit((unsigned char)s[2 * i]) || !isxdigit((unsigned char)s[2 * i + 1]))
            return false;
        char pair[3] = {s[2 * i], s[2 * i + 1], 0};
        char *end = nullptr;
        unsigned long v = strtoul(pair, &end, 16);
        if (*end)
            return false;
        out[i] = (uint8_t)v;
    }
    *bits = (int)n * 4;
    return true;
}

// Builds the message bytes of a reply from its fields.
void build(reply *r)
{
    if (r->kind == K_HEX)
        return;  // verbatim bytes, as parsed
    memset(r->msg, 0, sizeof r->msg);
    switch (r->kind) {
    case K_HEX:
        break;
    case K_COMMB:
        // r->mb holds the MB field; the DF is kept in r->odd (20 or 21).
        if (r->odd == 20)
            r->bits = modesBuildDF20(r->msg, 0, 0, 0, modesBuildAltitudeQ(10000), r->mb, r->addr);
        else
            r->bits = modesBuildDF21(r->msg, 0, 0, 0, modesBuildIdentity(0x1200), r->mb, r->addr);
        break;
    case K_IDENT:
        r->bits = modesBuildIdent(r->msg, 17, 5, r->addr, 4, 0, r->callsign);
        break;
    case K_POS: {
        cpr_test_encoded_t e = cprTestEncode(r->lat, r->lon, r->odd, 0);
        r->bits = modesBuildAirbornePos(r->msg, 17, 5, r->addr, 11, 0, modesBuildAltitudeQ12(r->alt), r->odd,
                                        (unsigned)e.cprlat, (unsigned)e.cprlon);
        break;
    }
    case K_SURFACE: {
        cpr_test_encoded_t e = cprTestEncode(r->lat, r->lon, r->odd, 1);
        r->bits =
            modesBuildSurfacePos(r->msg, 17, 5, r->addr, 6, 1, 0, 0, r->odd, (unsigned)e.cprlat, (unsigned)e.cprlon);
        break;
    }
    case K_VEL:
        r->bits =
            modesBuildVelocity(r->msg, 17, 5, r->addr, (int)std::lround(r->lat), (int)std::lround(r->lon), r->alt, 1);
        break;
    case K_DF11:
        r->bits = modesBuildDF11(r->msg, 5, r->addr, r->squawk);  // squawk: interrogator code
        break;
    case K_DF4:
        r->bits = modesBuildDF4(r->msg, 0, 0, 0, modesBuildAltitudeQ(r->alt), r->addr);
        break;
    case K_DF5:
        r->bits = modesBuildDF5(r->msg, 0, 0, 0, modesBuildIdentity(r->squawk), r->addr);
        break;
    case K_MODEAC:
        r->bits = 0;
        break;
    }
}

bool parse_line(char *line, int lineno, reply *r)
{
    std::vector<char *> tok;
    for (char *save = nullptr, *t = strtok_r(line, " \t\r\n", &save); t; t = strtok_r(nullptr, " \t\r\n", &save))
        tok.push_back(t);
    memset(r, 0, sizeof *r);
    auto fail = [&](const char *why) {
        fprintf(stderr, "skyloom-siggen: message list line %d: %s\n", lineno, why);
        return false;
    };
    if (tok.size() < 3)
        return fail("expected <start_s> <level_dbfs> <kind> ...");
    if (!parse_num(tok[0], &r->start_s) || r->start_s < 0)
        return fail("bad start time");
    if (!parse_num(tok[1], &r->level_dbfs))
        return fail("bad level");
    std::string kind = tok[2];
    size_t argc = tok.size() - 3;
    char **a = tok.data() + 3;
    auto need = [&](size_t n) { return argc == n; };
    auto odd_of = [&](const char *s, int *odd) {
        if (!strcmp(s, "even"))
            *odd = 0;
        else if (!strcmp(s, "odd"))
            *odd = 1;
        else
            return false;
        return true;
    };
    double v1, v2, v3;
    if (kind == "hex") {
        r->kind = K_HEX;
        if (!need(1) || !parse_hex_bytes(a[0], r->msg, &r->bits))
            return fail("hex needs 14 or 28 hex digits");
    } else if (kind == "ident") {
        r->kind = K_IDENT;
        if (!need(2) || !parse_addr(a[0], &r->addr) || strlen(a[1]) > 8)
            return fail("ident needs <addr> <callsign of up to 8 characters>");
        memset(r->callsign, ' ', 8);
        for (size_t i = 0; a[1][i]; ++i) {
            char c = a[1][i] == '_' ? ' ' : a[1][i];
            if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '))
                return fail("callsign characters are A-Z, 0-9 and '_'");
            r->callsign[i] = c;
        }
        r->callsign[8] = 0;
    } else if (kind == "pos" || kind == "surface") {
        bool surface = kind == "surface";
        r->kind = surface ? K_SURFACE : K_POS;
        size_t n = surface ? 4 : 5;
        if (!need(n) || !parse_addr(a[0], &r->addr) || !parse_num(a[1], &r->lat) || !parse_num(a[2], &r->lon) ||
            (!surface && !parse_num(a[3], &v1)) || !odd_of(a[n - 1], &r->odd))
            return fail(surface ? "surface needs <addr> <lat> <lon> even|odd"
                                : "pos needs <addr> <lat> <lon> <alt_ft> even|odd");
        if (r->lat < -90 || r->lat > 90 || r->lon < -180 || r->lon > 180)
            return fail("position out of range");
        r->alt = surface ? 0 : (int)std::lround(v1);
    } else if (kind == "vel") {
        r->kind = K_VEL;
        if (!need(4) || !parse_addr(a[0], &r->addr) || !parse_num(a[1], &v1) || !parse_num(a[2], &v2) ||
            !parse_num(a[3], &v3))
            return fail("vel needs <addr> <v_east_kt> <v_north_kt> <rate_fpm>");
        r->lat = v1;
        r->lon = v2;
        r->alt = (int)std::lround(v3);
    } else if (kind == "df11") {
        r->kind = K_DF11;
        if (!need(1) || !parse_addr(a[0], &r->addr))
            return fail("df11 needs <addr>");
    } else if (kind == "df4") {
        r->kind = K_DF4;
        if (!need(2) || !parse_addr(a[0], &r->addr) || !parse_num(a[1], &v1))
            return fail("df4 needs <addr> <alt_ft>");
        r->alt = (int)std::lround(v1);
    } else if (kind == "df5") {
        r->kind = K_DF5;
        uint32_t sq;
        if (!need(2) || !parse_addr(a[1], &sq) || sq > 0x7777 || (sq & 0x8888) || !parse_addr(a[0], &r->addr))
            return fail("df5 needs <addr> <squawk of four octal digits>");
        r->squawk = sq;
    } else if (kind == "commb") {
        r->kind = K_COMMB;
        int mb_bits = 0;
        uint8_t mb[14];
        if (!need(3) || !parse_addr(a[0], &r->addr) || (strcmp(a[1], "df20") && strcmp(a[1], "df21")) ||
            strlen(a[2]) != 14 || !parse_hex_bytes(a[2], mb, &mb_bits))
            return fail("commb needs <addr> df20|df21 <MB as 14 hex digits>");
        memcpy(r->mb, mb, 7);
        r->odd = strcmp(a[1], "df20") ? 21 : 20;
    } else if (kind == "modeac") {
        r->kind = K_MODEAC;
        uint32_t code;
        if (!need(1) || !parse_addr(a[0], &code) || code > 0xFFFF)
            return fail("modeac needs a 16-bit hex code");
        r->modeac = code;
    } else {
        return fail("unknown kind");
    }
    build(r);
    return true;
}

bool read_list(const char *path, std::vector<reply> *out)
{
    FILE *f = strcmp(path, "-") ? fopen(path, "r") : stdin;
    if (!f) {
        fprintf(stderr, "skyloom-siggen: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    char line[1024];
    int lineno = 0;
    bool ok = true;
    while (fgets(line, sizeof line, f)) {
        ++lineno;
        char *hash = strchr(line, '#');
        if (hash)
            *hash = 0;
        bool blank = true;
        for (char *p = line; *p; ++p)
            if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
                blank = false;
        if (blank)
            continue;
        reply r;
        if (!parse_line(line, lineno, &r)) {
            ok = false;
            break;
        }
        out->push_back(r);
    }
    if (f != stdin)
        fclose(f);
    return ok;
}

// An aircraft as the Mode A/C radars see it: where it is and flies, what it
// replies (identity, altitude), how loud it reaches the receiver, and the
// Mode S address it also answers to (0: a Mode A/C transponder only).
struct modeac_target {
    uint32_t addr;
    double lat, lon, alt_ft;  // at time 0
    double ve_kt, vn_kt, rate_fpm;
    double level_dbfs;
    unsigned squawk;
};

// The 13-bit altitude field (C1 A1 C2 A2 C4 A4 X B1 D1 B2 D2 B4 D4, most
// significant first) in the 16-bit Mode A/C code layout (0 A4 A2 A1 0 B4 B2
// B1 SPI C4 C2 C1 0 D4 D2 D1).
unsigned field13_to_modeac(uint32_t f)
{
    static const unsigned hex_bit[13] = {0x0010, 0x1000, 0x0020, 0x2000, 0x0040, 0x4000, 0,
                                         0x0100, 0x0001, 0x0200, 0x0002, 0x0400, 0x0004};
    unsigned code = 0;
    for (int i = 0; i < 13; ++i)
        if (f & (1u << (12 - i)))
            code |= hex_bit[i];
    return code;
}

// Flat-earth east/north offset in km of (lat, lon) from (lat0, lon0).
void offset_km(double lat0, double lon0, double lat, double lon, double *east, double *north)
{
    *east = (lon - lon0) * 111.32 * std::cos(lat0 * M_PI / 180);
    *north = (lat - lat0) * 110.57;
}

// Mode A/C traffic as rotating surveillance radars make it: each radar turns
// its beam once per scan and interrogates at its pulse repetition frequency,
// alternating identity (A) and altitude (C) interrogations in its own
// pattern. While the beam dwells on an aircraft (a few tens of ms) the
// aircraft answers most interrogations, so its replies come in bursts, one
// reply per interrogation, each delayed by the radar-aircraft-receiver path.
void modeac_radar_replies(const options &o, iqsynth_rng *rng, const std::vector<modeac_target> &targets,
                          std::vector<reply> *out)
{
    constexpr double light_km_per_s = 299792.458;
    constexpr double transponder_delay_s = 3e-6;
    constexpr double reply_probability = 0.95;
    for (int r = 0; r < o.radars; ++r) {
        // Radar site within 120 km of the centre; 4.5 to 12 s scans, 1.2 to
        // 2.4 degree beams, 120 to 250 Mode A/C interrogations a second,
        // pulse intervals staggered by a few per cent.
        double site_e = (iqsynth_uniform(rng) * 2 - 1) * 120, site_n = (iqsynth_uniform(rng) * 2 - 1) * 120;
        double scan_s = 4.5 + iqsynth_uniform(rng) * 7.5;
        double beam_rad = (1.2 + iqsynth_uniform(rng) * 1.2) * M_PI / 180;
        double pri_s = 1.0 / (120 + iqsynth_uniform(rng) * 130);
        double phase0 = iqsynth_uniform(rng);
        static const char *patterns[] = {"AC", "AAC", "ACC", "AACC"};
        const char *pattern = patterns[iqsynth_next(rng) % 4];
        size_t pattern_len = strlen(pattern);
        static const double stagger[3] = {1.0, 1.04, 0.97};
        double dwell_s = scan_s * beam_rad / (2 * M_PI);
        for (const modeac_target &a : targets) {
            double ae, an;
            offset_km(o.lat, o.lon, a.lat, a.lon, &ae, &an);
            // The aircraft moves a few hundred metres during one dwell:
            // azimuth from its position at the start of the scan is enough.
            // An aircraft crossing the azimuth where scans are counted from
            // is in the beam at the end of one scan and the start of the
            // next: each interrogation is answered once.
            long answered = -1;
            for (double scan = 0; scan < o.duration + scan_s; scan += scan_s) {
                double t_mid_e = ae + a.ve_kt * 1.852 / 3600 * scan, t_mid_n = an + a.vn_kt * 1.852 / 3600 * scan;
                double az = std::atan2(t_mid_e - site_e, t_mid_n - site_n);
                double turn = az / (2 * M_PI) - phase0;
                turn -= std::floor(turn);
                double t_beam = scan + turn * scan_s;  // beam centre on the aircraft
                // Interrogations are numbered from the start; the stagger
                // pattern repeats every three.
                double mean_pri = pri_s * (stagger[0] + stagger[1] + stagger[2]) / 3;
                long first = (long)std::ceil((t_beam - dwell_s / 2) / mean_pri);
                long last = (long)std::floor((t_beam + dwell_s / 2) / mean_pri);
                for (long k = first > answered ? first : answered + 1; k <= last; ++k) {
                    if (k < 0)
                        continue;
                    answered = k;
                    long cycle = k / 3;
                    double t_int = cycle * 3 * mean_pri;
                    for (long j = 0; j < k % 3; ++j)
                        t_int += pri_s * stagger[j];
                    if (iqsynth_uniform(rng) >= reply_probability)
                        continue;
                    double e = ae + a.ve_kt * 1.852 / 3600 * t_int, n = an + a.vn_kt * 1.852 / 3600 * t_int;
                    double up_km = std::hypot(e - site_e, n - site_n), down_km = std::hypot(e, n);
                    double at = t_int + (up_km + down_km) / light_km_per_s + transponder_delay_s;
                    if (at < 0 || at >= o.duration - 0.001)
                        continue;
                    reply rep;
                    memset(&rep, 0, sizeof rep);
                    rep.start_s = at;
                    rep.level_dbfs = a.level_dbfs;
                    rep.kind = K_MODEAC;
                    rep.addr = a.addr;
                    rep.radar = r;
                    rep.ac_mode = pattern[(size_t)k % pattern_len];
                    if (rep.ac_mode == 'A') {
                        rep.modeac = a.squawk;
                    } else {
                        int alt = (int)std::lround(a.alt_ft + a.rate_fpm * at / 60.0);
                        rep.modeac = field13_to_modeac(modesBuildAltitudeGillham(alt));
                        rep.alt = 100 * (int)std::lround(alt / 100.0);
                    }
                    out->push_back(rep);
                }
            }
        }
    }
}

// Targets for the radars: the busy sky's Mode S aircraft (they answer Mode
// A/C interrogations too) and o.modeac_aircraft more with Mode A/C only.
void modeac_sky(const options &o, iqsynth_rng *rng, std::vector<modeac_target> targets, std::vector<reply> *out)
{
    for (int i = 0; i < o.modeac_aircraft; ++i) {
        modeac_target t;
        t.addr = 0;
        t.lat = o.lat + (iqsynth_uniform(rng) * 2 - 1) * 2.0;
        t.lon = o.lon + (iqsynth_uniform(rng) * 2 - 1) * 3.0;
        t.alt_ft = 1000 + 25 * (int)(iqsynth_uniform(rng) * 1000);  // up to 26000 ft
        double speed = 90 + iqsynth_uniform(rng) * 200, heading = iqsynth_uniform(rng) * 2 * M_PI;
        t.ve_kt = speed * std::sin(heading);
        t.vn_kt = speed * std::cos(heading);
        t.rate_fpm = 64 * (int)((iqsynth_uniform(rng) * 2 - 1) * 15);
        t.level_dbfs = o.min_level + iqsynth_uniform(rng) * (o.max_level - o.min_level);
        t.squawk = (unsigned)(iqsynth_next(rng) & 0x7777);
        targets.push_back(t);
    }
    modeac_radar_replies(o, rng, targets, out);
}

// A busy sky: n aircraft spread around the centre, each sending positions
// (2/s, alternating even and odd), velocity (1/s), identification (0.2/s),
// all-call replies (1/s) and surveillance replies (DF4 and DF5, 0.5/s each).
void busy_sky(const options &o, iqsynth_rng *rng, std::vector<reply> *out)
{
    struct plane {
        uint32_t addr;
        char callsign[9];
        double lat, lon, alt, ve, vn, rate, level;
        unsigned squawk;
        int odd;
    };
    std::vector<plane> planes;
    for (int i = 0; i < o.busy_sky; ++i) {
        plane p;
        bool unique;
        do {
            p.addr = (uint32_t)(iqsynth_next(rng) & 0xFFFFFF);
            unique = p.addr != 0;
            for (const plane &q : planes)
                if (q.addr == p.addr)
                    unique = false;
        } while (!unique);
        snprintf(p.callsign, sizeof p.callsign, "SKY%04d ", i % 10000);
        p.lat = o.lat + (iqsynth_uniform(rng) * 2 - 1) * 2.0;
        p.lon = o.lon + (iqsynth_uniform(rng) * 2 - 1) * 3.0;
        p.alt = 1000 + 25 * (int)(iqsynth_uniform(rng) * 1560);  // up to 40000 ft
        double speed = 150 + iqsynth_uniform(rng) * 350, heading = iqsynth_uniform(rng) * 2 * M_PI;
        p.ve = speed * std::sin(heading);
        p.vn = speed * std::cos(heading);
        p.rate = 64 * (int)((iqsynth_uniform(rng) * 2 - 1) * 30);
        p.level = o.min_level + iqsynth_uniform(rng) * (o.max_level - o.min_level);
        p.squawk = (unsigned)(iqsynth_next(rng) & 0x7777);
        p.odd = (int)(iqsynth_next(rng) & 1);
        planes.push_back(p);
    }
    struct stream {
        kind_t kind;
        double period;
    };
    static const stream streams[] = {{K_POS, 0.5},  {K_VEL, 1.0}, {K_IDENT, 5.0},
                                     {K_DF11, 1.0}, {K_DF4, 2.0}, {K_DF5, 2.0}};
    for (plane &p : planes) {
        for (const stream &s : streams) {
            for (double t = iqsynth_uniform(rng) * s.period; t < o.duration - 0.001; t += s.period) {
                double at = t + (iqsynth_uniform(rng) - 0.5) * 0.05 * s.period;
                if (at < 0 || at >= o.duration - 0.001)
                    continue;
                reply r;
                memset(&r, 0, sizeof r);
                r.start_s = at;
                r.level_dbfs = p.level;
                r.kind = s.kind;
                r.addr = p.addr;
                memcpy(r.callsign, p.callsign, 9);
                double lat = p.lat + p.vn * at / 3600.0 / 60.0;
                double lon = p.lon + p.ve * at / 3600.0 / (60.0 * std::cos(p.lat * M_PI / 180));
                int alt = (int)(25 * std::lround((p.alt + p.rate * at / 60.0) / 25));
                switch (s.kind) {
                case K_POS:
                    r.lat = lat;
                    r.lon = lon;
                    r.alt = alt;
                    r.odd = p.odd;
                    p.odd ^= 1;
                    break;
                case K_VEL:
                    r.lat = std::lround(p.ve);
                    r.lon = std::lround(p.vn);
                    r.alt = (int)p.rate;
                    break;
                case K_DF4:
                    r.alt = alt;
                    break;
                case K_DF5:
                    r.squawk = p.squawk;
                    break;
                default:
                    break;
                }
                build(&r);
                out->push_back(r);
            }
        }
    }
    if (o.radars) {
        std::vector<modeac_target> targets;
        for (const plane &p : planes)
            targets.push_back({p.addr, p.lat, p.lon, p.alt, p.ve, p.vn, p.rate, p.level, p.squawk});
        modeac_sky(o, rng, targets, out);
    }
}

// A radar-interrogated Mode A/C reply: the aircraft's Mode S address (when
// it has one), the interrogation mode and the radar.
void write_radar_truth(FILE *f, const reply &r)
{
    if (!r.ac_mode)
        return;
    if (r.addr)
        fprintf(f, " addr=%06x", r.addr);
    fprintf(f, " mode=%c radar=%d", r.ac_mode, r.radar);
    if (r.ac_mode == 'C')
        fprintf(f, " alt=%d", r.alt);
}

// Random reply of one of the kinds a sweep mixes, for an aircraft at addr.
reply random_reply(uint32_t addr, double start_s, double level_dbfs, iqsynth_rng *rng)
{
    static const kind_t kinds[] = {K_POS, K_POS, K_VEL, K_IDENT, K_DF11, K_DF4, K_DF5};
    reply r;
    memset(&r, 0, sizeof r);
    r.start_s = start_s;
    r.level_dbfs = level_dbfs;
    r.addr = addr;
    r.kind = kinds[iqsynth_next(rng) % (sizeof kinds / sizeof kinds[0])];
    snprintf(r.callsign, sizeof r.callsign, "SWP%04u ", (unsigned)(addr % 10000));
    r.lat = 52 + iqsynth_uniform(rng) - 0.5;
    r.lon = 4.8 + iqsynth_uniform(rng) - 0.5;
    // Each aircraft keeps its altitude and identity, as a real one does (the
    // receiver checks replies against them).
    const uint32_t h = addr * 2654435761u;
    r.alt = 1000 + 25 * (int)((h >> 8) % 1560);
    r.odd = (int)(iqsynth_next(rng) & 1);
    r.squawk = (unsigned)(h >> 16) & 0x7777;
    if (r.kind == K_VEL) {
        r.lat = (double)(int)(iqsynth_uniform(rng) * 800) - 400;
        r.lon = (double)(int)(iqsynth_uniform(rng) * 800) - 400;
        r.alt = 64 * (int)((iqsynth_uniform(rng) * 2 - 1) * 30);
    } else if (r.kind == K_DF11) {
        r.squawk = 0;
    }
    build(&r);
    return r;
}

// Aircraft addresses of a sweep: a fixed pool, so that their squitters make
// them known, as in a real sky.
std::vector<uint32_t> sweep_pool(iqsynth_rng *rng)
{
    std::vector<uint32_t> pool;
    while (pool.size() < 40) {
        uint32_t a = (uint32_t)(iqsynth_next(rng) & 0xFFFFFF);
        if (a && std::find(pool.begin(), pool.end(), a) == pool.end())
            pool.push_back(a);
    }
    return pool;
}

// --sweep: after 50 ms of noise, replies 150 to 250 us apart (never overlapping), SNR uniform in
// [sweep_min, sweep_max) over the noise; and --overlap-pairs: two replies,
// the second starting 0 to 100 us after the first, each with its own SNR.
void sweep_replies(const options &o, iqsynth_rng *rng, std::vector<reply> *out)
{
    std::vector<uint32_t> pool = sweep_pool(rng);
    double t = 0.05;  // a quiet lead-in: the receiver learns the noise floor first
    auto snr = [&]() { return o.sweep_min + iqsynth_uniform(rng) * (o.sweep_max - o.sweep_min); };
    auto addr = [&]() { return pool[iqsynth_next(rng) % pool.size()]; };
    for (int i = 0; i < o.sweep_count; ++i) {
        out->push_back(random_reply(addr(), t, o.noise_dbfs + snr(), rng));
        t += 150e-6 + iqsynth_uniform(rng) * 100e-6;
    }
    for (int i = 0; i < o.overlap_pairs; ++i) {
        t += 200e-6;
        uint32_t a = addr(), b;
        do
            b = addr();
        while (b == a);
        out->push_back(random_reply(a, t, o.noise_dbfs + snr(), rng));
        out->push_back(random_reply(b, t + iqsynth_uniform(rng) * 100e-6, o.noise_dbfs + snr(), rng));
        t += 250e-6;
    }
}

// --radar: a rotating radar with interrogator code radar_code elicits one
// all-call reply carrying that code from every aircraft of the sky per
// radar_period, at the aircraft's level, at the moment its beam passes.
void radar_replies(const options &o, iqsynth_rng *rng, std::vector<reply> *out)
{
    std::vector<reply> aircraft;
    for (const reply &r : *out)
        if (r.kind != K_HEX && r.kind != K_MODEAC && r.addr &&
            std::none_of(aircraft.begin(), aircraft.end(), [&](const reply &q) { return q.addr == r.addr; }))
            aircraft.push_back(r);
    for (const reply &a : aircraft) {
        double bearing = iqsynth_uniform(rng);
        for (double t = bearing * o.radar_period; t < o.duration - 0.001; t += o.radar_period) {
            reply r;
            memset(&r, 0, sizeof r);
            r.start_s = t;
            r.level_dbfs = a.level_dbfs;
            r.kind = K_DF11;
            r.addr = a.addr;
            r.squawk = o.radar_code;
            build(&r);
            out->push_back(r);
        }
    }
}

// --model: a carrier offset per reply, uniform within 150 kHz.
void model_carriers(iqsynth_rng *rng, std::vector<reply> *replies)
{
    for (reply &r : *replies)
        r.carrier_hz = (iqsynth_uniform(rng) * 2 - 1) * 150e3;
}

bool parse_sweep(const char *s, options *o)
{
    double lo, hi, n;
    char tail;
    if (sscanf(s, "%lf:%lf:%lf%c", &lo, &hi, &n, &tail) != 3 || !(lo < hi) || n < 0 || n > 1e7 || n != std::floor(n))
        return false;
    o->sweep_min = lo;
    o->sweep_max = hi;
    o->sweep_count = (int)n;
    return true;
}

bool parse_radar(const char *s, options *o)
{
    double code, period;
    char tail;
    if (sscanf(s, "%lf:%lf%c", &code, &period, &tail) != 2 || code < 1 || code > 127 || code != std::floor(code) ||
        !(period >= 0.1 && period <= 60))
        return false;
    o->radar_code = (unsigned)code;
    o->radar_period = period;
    return true;
}

const iqsynth_model front_end = {0.08, 0.10, 0.004, -0.003, 0.01, 0.5 * M_PI / 180};

void write_truth(FILE *f, const reply &r)
{
    fprintf(f,
            "ticks=%.3f level=%.2f overlap=%d kind=%s hex=", iqsynth_samples_to_ticks(r.start_samples(), SAMPLE_RATE),
            r.level_dbfs, r.overlap ? 1 : 0, kind_names[r.kind]);
    if (r.bits == 0)
        fprintf(f, "%04X", r.modeac);
    else
        for (int i = 0; i < r.bits / 8; ++i)
            fprintf(f, "%02X", r.msg[i]);
    if (r.kind != K_MODEAC && r.kind != K_HEX)
        fprintf(f, " addr=%06x", r.addr);
    switch (r.kind) {
    case K_IDENT: {
        char cs[9];
        memcpy(cs, r.callsign, 9);
        for (int i = 7; i >= 0 && cs[i] == ' '; --i)
            cs[i] = 0;
        for (char *c = cs; *c; ++c)
            if (*c == ' ')
                *c = '_';  // keeps the truth line's fields blank-separated
        fprintf(f, " callsign=%s", cs);
        break;
    }
    case K_POS:
        fprintf(f, " lat=%.6f lon=%.6f alt=%d odd=%d", r.lat, r.lon, r.alt, r.odd);
        break;
    case K_SURFACE:
        fprintf(f, " lat=%.6f lon=%.6f odd=%d", r.lat, r.lon, r.odd);
        break;
    case K_DF4:
        fprintf(f, " alt=%d", r.alt);
        break;
    case K_DF5:
        fprintf(f, " squawk=%04x", r.squawk);
        break;
    case K_DF11:
        if (r.squawk)
            fprintf(f, " iid=%u", r.squawk);
        break;
    case K_MODEAC:
        write_radar_truth(f, r);
        break;
    default:
        break;
    }
    fprintf(f, "\n");
}

}  // namespace

int main(int argc, char **argv)
{
    options o;
    for (int j = 1; j < argc; ++j) {
        const char *arg = argv[j];
        bool more = j + 1 < argc;
        const char *v = more ? argv[j + 1] : "";
        double d = 0;
        auto bad = [&](const char *what) {
            fprintf(stderr, "skyloom-siggen: invalid value '%s' for %s: %s\n", v, arg, what);
            usage();
            return 2;
        };
        if (!strcmp(arg, "--help")) {
            usage();
            return 0;
        } else if (!strcmp(arg, "--format") && more) {
            if (!strcasecmp(v, "uc8"))
                o.format = INPUT_UC8;
            else if (!strcasecmp(v, "sc16"))
                o.format = INPUT_SC16;
            else if (!strcasecmp(v, "sc16q11"))
                o.format = INPUT_SC16Q11;
            else
                return bad("formats are uc8, sc16 and sc16q11");
        } else if (!strcmp(arg, "--output") && more) {
            o.output = v;
        } else if (!strcmp(arg, "--truth") && more) {
            o.truth = v;
        } else if (!strcmp(arg, "--messages") && more) {
            o.messages = v;
        } else if (!strcmp(arg, "--busy-sky") && more) {
            if (!parse_num(v, &d) || d < 1 || d > 100000 || d != std::floor(d))
                return bad("a number of aircraft");
            o.busy_sky = (int)d;
        } else if (!strcmp(arg, "--duration") && more) {
            if (!parse_num(v, &d) || d <= 0 || d > 86400)
                return bad("seconds");
            o.duration = d;
        } else if (!strcmp(arg, "--seed") && more) {
            if (!parse_num(v, &d) || d < 0)
                return bad("a non-negative number");
            o.seed = (uint64_t)d;
        } else if (!strcmp(arg, "--noise") && more) {
            if (!strcmp(v, "off"))
                o.noise_off = true;
            else if (!parse_num(v, &d) || d > 0)
                return bad("a noise power in dBFS (0 or less) or 'off'");
            else
                o.noise_dbfs = d;
        } else if (!strcmp(arg, "--lat") && more) {
            if (!parse_num(v, &d) || d < -85 || d > 85)
                return bad("a latitude");
            o.lat = d;
        } else if (!strcmp(arg, "--lon") && more) {
            if (!parse_num(v, &d) || d < -180 || d > 180)
                return bad("a longitude");
            o.lon = d;
        } else if (!strcmp(arg, "--min-level") && more) {
            if (!parse_num(v, &d) || d > 20)
                return bad("a level in dBFS (at most 20; above 0 clips)");
            o.min_level = d;
        } else if (!strcmp(arg, "--modeac-radars") && more) {
            if (!parse_num(v, &d) || d < 0 || d > 16 || d != std::floor(d))
                return bad("a number of radars (0 to 16)");
            o.radars = (int)d;
        } else if (!strcmp(arg, "--modeac-aircraft") && more) {
            if (!parse_num(v, &d) || d < 0 || d > 100000 || d != std::floor(d))
                return bad("a number of aircraft");
            o.modeac_aircraft = (int)d;
        } else if (!strcmp(arg, "--max-level") && more) {
            if (!parse_num(v, &d) || d > 20)
                return bad("a level in dBFS (at most 20; above 0 clips)");
            o.max_level = d;
        } else if (!strcmp(arg, "--sweep") && more) {
            if (!parse_sweep(v, &o))
                return bad("MIN:MAX:N with MIN < MAX (dB) and a count N");
        } else if (!strcmp(arg, "--overlap-pairs") && more) {
            if (!parse_num(v, &d) || d < 0 || d > 1e6 || d != std::floor(d))
                return bad("a number of pairs");
            o.overlap_pairs = (int)d;
        } else if (!strcmp(arg, "--radar") && more) {
            if (!parse_radar(v, &o))
                return bad("CODE:PERIOD with CODE 1..127 and PERIOD 0.1..60 s");
        } else if (!strcmp(arg, "--model")) {
            o.model = true;
            --j;  // takes no value
        } else {
            fprintf(stderr, "skyloom-siggen: unknown option or missing value: %s\n", arg);
            usage();
            return 2;
        }
        ++j;
        if (!strcmp(arg, "--help"))
            --j;
    }
    if (!o.output) {
        fprintf(stderr, "skyloom-siggen: --output is required\n");
        usage();
        return 2;
    }
    if (o.min_level > o.max_level) {
        fprintf(stderr, "skyloom-siggen: --min-level is above --max-level\n");
        return 2;
    }

    iqsynth_rng rng;
    iqsynth_seed(&rng, o.seed);
    std::vector<reply> replies;
    if (o.messages && !read_list(o.messages, &replies))
        return 1;
    if (o.modeac_aircraft && !o.radars) {
        fprintf(stderr, "skyloom-siggen: --modeac-aircraft needs --modeac-radars to interrogate them\n");
        return 2;
    }
    if (o.busy_sky || o.radars) {
        if (o.duration < 0)
            o.duration = 10;
        busy_sky(o, &rng, &replies);
        if (o.radar_code)
            radar_replies(o, &rng, &replies);
    }
    if (o.sweep_count || o.overlap_pairs) {
        if (o.sweep_min == o.sweep_max) {
            o.sweep_min = 8;
            o.sweep_max = 52;
        }
        sweep_replies(o, &rng, &replies);
    }
    std::stable_sort(replies.begin(), replies.end(),
                     [](const reply &a, const reply &b) { return a.start_s < b.start_s; });
    for (reply &r : replies)
        r.phase = iqsynth_uniform(&rng) * 2 * M_PI;
    if (o.model)
        model_carriers(&rng, &replies);

    // Replies closer than 3 us to another (or overlapping it) are marked.
    for (size_t i = 0; i < replies.size(); ++i) {
        double end_i = replies[i].start_samples() + replies[i].duration_samples() + 3 * SAMPLE_RATE / 1e6;
        for (size_t k = i + 1; k < replies.size() && replies[k].start_samples() < end_i; ++k)
            replies[i].overlap = replies[k].overlap = true;
    }

    double last_end = 0;
    for (const reply &r : replies)
        last_end = std::max(last_end, (r.start_samples() + r.duration_samples()) / SAMPLE_RATE);
    if (o.duration < 0)
        o.duration = last_end + 0.01;
    uint64_t total = (uint64_t)std::ceil(o.duration * SAMPLE_RATE);

    FILE *out = strcmp(o.output, "-") ? fopen(o.output, "wb") : stdout;
    if (!out) {
        fprintf(stderr, "skyloom-siggen: cannot create %s: %s\n", o.output, strerror(errno));
        return 1;
    }
    unsigned bps = iqsynth_bytes_per_sample(o.format);
    std::vector<float> iq(2 * BLOCK);
    std::vector<uint8_t> bytes(BLOCK * bps);
    double noise_power = o.noise_off ? 0 : std::pow(10.0, o.noise_dbfs / 10.0);
    size_t first = 0;  // first reply that may still reach the current block
    for (uint64_t pos = 0; pos < total; pos += BLOCK) {
        size_t n = (size_t)std::min<uint64_t>(BLOCK, total - pos);
        std::fill(iq.begin(), iq.begin() + 2 * n, 0.0f);
        while (first < replies.size() &&
               replies[first].start_samples() + replies[first].duration_samples() + 1 < (double)pos)
            ++first;
        for (size_t i = first; i < replies.size() && replies[i].start_samples() < (double)(pos + n); ++i) {
            const reply &r = replies[i];
            double amp = iqsynth_dbfs_to_amplitude(r.level_dbfs);
            if (r.bits == 0 && o.model)
                iqsynth_add_modeac_shaped(iq.data(), pos, n, SAMPLE_RATE, r.start_samples(), r.modeac, amp, r.phase,
                                          r.carrier_hz, &front_end);
            else if (r.bits == 0)
                iqsynth_add_modeac(iq.data(), pos, n, SAMPLE_RATE, r.start_samples(), r.modeac, amp, r.phase);
            else if (o.model)
                iqsynth_add_modes_shaped(iq.data(), pos, n, SAMPLE_RATE, r.start_samples(), r.msg, r.bits, amp, r.phase,
                                         r.carrier_hz, &front_end);
            else
                iqsynth_add_modes(iq.data(), pos, n, SAMPLE_RATE, r.start_samples(), r.msg, r.bits, amp, r.phase);
        }
        iqsynth_add_noise(iq.data(), n, noise_power, &rng);
        if (o.model)
            iqsynth_apply_frontend(iq.data(), n, &front_end);
        iqsynth_quantize(iq.data(), n, o.format, bytes.data());
        if (fwrite(bytes.data(), bps, n, out) != n) {
            fprintf(stderr, "skyloom-siggen: error writing %s: %s\n", o.output, strerror(errno));
            if (out != stdout)
                fclose(out);
            return 1;
        }
    }
    if (out != stdout ? fclose(out) != 0 : fflush(out) != 0) {
        fprintf(stderr, "skyloom-siggen: error writing %s: %s\n", o.output, strerror(errno));
        return 1;
    }

    if (o.truth) {
        FILE *t = fopen(o.truth, "w");
        if (!t) {
            fprintf(stderr, "skyloom-siggen: cannot create %s: %s\n", o.truth, strerror(errno));
            return 1;
        }
        fprintf(t, "# skyloom-siggen truth: %zu replies, %.6f s at 2.4 MS/s, seed %llu\n", replies.size(),
                (double)total / SAMPLE_RATE, (unsigned long long)o.seed);
        for (const reply &r : replies)
            write_truth(t, r);
        if (fclose(t) != 0) {
            fprintf(stderr, "skyloom-siggen: error writing %s: %s\n", o.truth, strerror(errno));
            return 1;
        }
    }
    return 0;
}
