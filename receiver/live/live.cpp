// The live view's figures, the snapshot hand-over between the demodulation
// thread and the HTTP threads, and the JSON documents.
#include "live.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

#include "output.h"
#include "track.h"

namespace {

// Receive time counts in ticks of 1/12000000 s, so 18000000 ticks are 1.5 s. The integer windows
// further down spell out the same rate as 12000000ull.
constexpr double TICKS_PER_SECOND = 12000000.0;

// The message counters and power sums at one moment of receive time.
struct rate_sample {
    // These are copies of running totals, not amounts per step. A rate or a mean power comes from
    // subtracting an older sample from a newer one, with each sum divided by its own count.
    uint64_t ticks;
    uint64_t by_df[32];
    double noise_sum;
    uint64_t noise_count;
    double signal_sum;
    uint64_t signal_count;
};

// The figures the demodulation thread keeps between snapshots.
struct figures {
    // While the ring is not full, its oldest entry is at rate_next - rate_count modulo the size.
    // Once it is full, that is rate_next itself, the entry the next sample overwrites.
    struct rate_sample rates[LIVE_RATE_SAMPLES];  // ring, oldest first from rate_next
    unsigned rate_count, rate_next;
    uint64_t signal_hist[LIVE_SIGNAL_BINS];
    double range_km[LIVE_BEARING_BINS];  // 0: no position in that sector
    double max_range_km;
    uint64_t ranged_positions;  // positions that went into the range figures
    uint64_t far_positions;     // positions beyond LIVE_RANGE_LIMIT_KM
};

// What the HTTP threads render from.
struct snapshot {
    uint64_t ticks;   // receive time of the latest sample demodulated
    uint64_t sys_ms;  // wall time of publication, ms since the epoch
    // A copy of the counters taken at publication, so one document uses one consistent set while
    // the demodulation thread goes on counting.
    struct stats st;
    struct figures fig;
    unsigned net_clients;  // clients of the network outputs
    unsigned held;         // aircraft held by the tracker
    unsigned left_out;     // listed aircraft that did not fit
    unsigned count;        // aircraft in ac[]
    struct aircraft ac[LIVE_MAX_AIRCRAFT];
};

// The three buffer pointers always name three different snapshots once liveEnable has run. Null
// pointers mean that the live view is not enabled, which is what liveBuffer, liveIdle and
// liveRender test for. fig is the demodulation thread's working copy; readers see only the copy
// inside a snapshot.
struct live_state {
    struct figures fig;
    // Triple buffer: the writer fills back, swaps it with middle; a reader
    // swaps middle with front when fresh and renders front.
    snapshot *back, *middle, *front;
    // Set when middle holds a snapshot no reader has taken yet. It is read and changed only under
    // exchange, together with the pointers, so a reader cannot swap an older buffer back to the
    // front.
    bool fresh;
    std::mutex exchange;  // held only for the pointer swaps
    std::mutex readers;   // serialises the readers' use of front
    bool published_once;
    bool unpublished;  // buffers taken since the last publication
    uint64_t unpublished_ticks;
    unsigned (*net_client_count)(void);
    char tile_url[512];
};

live_state live;

// Used to space publications, because this clock does not jump when the system time is set.
uint64_t monotonic_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

// Used only to stamp a snapshot with the time of day. It can step backwards or forwards, so no
// interval is measured with it.
uint64_t wall_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (uint64_t)t.tv_sec * 1000u + (uint64_t)t.tv_nsec / 1000000u;
}

// In monotonic_ms time. It is meaningful only once published_once is set, because the zero set by
// liveInit is not a real publication time.
uint64_t last_publish_ms;

// Runs after every buffer but stores a sample only when LIVE_RATE_STEP_TICKS have passed since the
// newest one. Steps are therefore at least 10 s long and can be slightly longer, which is why the
// renderers divide by the measured time between samples.
void sample_rates(uint64_t ticks)
{
    struct figures &f = live.fig;
    if (f.rate_count) {
        // The newest entry is the one before rate_next. Adding the ring size first keeps the
        // unsigned index from wrapping below zero: with rate_next 0 it gives (0 + 91 - 1) % 91 =
        // 90.
        const struct rate_sample &newest = f.rates[(f.rate_next + LIVE_RATE_SAMPLES - 1) % LIVE_RATE_SAMPLES];
        // The signed difference also turns away a tick count older than the newest sample, which
        // as an unsigned number would look like a huge step.
        if ((int64_t)(ticks - newest.ticks) < (int64_t)LIVE_RATE_STEP_TICKS)
            return;
    }
    struct rate_sample &s = f.rates[f.rate_next];
    const struct stats &st = Modes.stats_current;
    s.ticks = ticks;
    memcpy(s.by_df, st.messages_by_df, sizeof s.by_df);
    s.noise_sum = st.noise_power_sum;
    s.noise_count = st.noise_power_count;
    s.signal_sum = st.signal_power_sum;
    s.signal_count = st.signal_power_count;
    f.rate_next = (f.rate_next + 1) % LIVE_RATE_SAMPLES;
    if (f.rate_count < LIVE_RATE_SAMPLES)
        f.rate_count++;
}

// Callback for trackForEach; ctx is the snapshot being filled. publish must set ticks and zero the
// three counters before the walk, because the age test and the array index depend on them.
void copy_aircraft(const struct aircraft *a, void *ctx)
{
    snapshot *s = (snapshot *)ctx;
    s->held++;
    // The age is signed, so an aircraft whose last message is stamped later than the snapshot gets
    // a negative age and is listed. An aircraft silent for too long still counts in held.
    if ((int64_t)(s->ticks - a->seen) > (int64_t)LIVE_LISTED_TICKS)
        return;
    if (s->count == LIVE_MAX_AIRCRAFT) {
        s->left_out++;
        return;
    }
    s->ac[s->count++] = *a;
}

// Fills back without a lock, since no reader can reach that buffer, and takes the mutex only to
// trade it for middle. If readers did not collect the previous snapshot, that one becomes the new
// back and is overwritten next time, so readers skip to the latest state.
void publish(uint64_t ticks)
{
    snapshot *s = live.back;
    s->ticks = ticks;
    s->sys_ms = wall_ms();
    s->st = Modes.stats_current;
    s->fig = live.fig;
    s->held = s->left_out = s->count = 0;
    s->net_clients = live.net_client_count ? live.net_client_count() : 0;
    trackForEach(copy_aircraft, s);
    // Readers hold this mutex only for their own swap of two pointers.
    std::lock_guard<std::mutex> swapping(live.exchange);
    live.back = live.middle;
    live.middle = s;
    live.fresh = true;
}

// --- JSON ------------------------------------------------------------------

void add(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Appends formatted text to out. Short results go through the stack buffer; a longer one is
// formatted a second time straight into the string, so nothing is cut off at 256 bytes.
void add(std::string *out, const char *fmt, ...)
{
    char tmp[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    if ((size_t)n < sizeof tmp) {
        out->append(tmp, (size_t)n);
        return;
    }
    // vsnprintf writes a terminating zero, so the string grows by n + 1 and is then cut back to n.
    // The arguments need a second va_start because the first vsnprintf has consumed the list.
    size_t at = out->size();
    out->resize(at + (size_t)n + 1);
    va_start(ap, fmt);
    vsnprintf(&(*out)[at], (size_t)n + 1, fmt, ap);
    va_end(ap);
    out->resize(at + (size_t)n);
}

// ,"key":value with the format, or null when the value is not finite.
void add_number(std::string *out, const char *key, double v, const char *fmt)
{
    // The comma is written unconditionally, so the enclosing object must already have a member.
    // JSON has no notation for NaN or infinity, hence the null.
    add(out, ",\"%s\":", key);
    if (!std::isfinite(v)) {
        out->append("null");
        return;
    }
    add(out, fmt, v);
}

void add_string(std::string *out, const char *s)
{
    out->push_back('"');
    for (; *s; ++s) {
        unsigned char c = (unsigned char)*s;
        if (c == '"' || c == '\\')
            add(out, "\\%c", c);
        else if (c < 0x20 || c >= 0x7F)
            add(out, "\\u%04x", c);
        else
            out->push_back((char)c);
    }
    out->push_back('"');
}

// Power 1.0 gives 0 dBFS and 0.001 gives -30. Zero, negative and NaN powers all fail the
// comparison and give minus infinity, which add_number then prints as null; callers use NAN for
// "no measurement" on that basis.
double dbfs(double power)
{
    return power > 0 ? 10.0 * std::log10(power) : -INFINITY;
}

// A result that would be negative is returned as 0, so ages never go below zero. Callers that
// divide by the result must check for 0 first.
double seconds_between(uint64_t later, uint64_t earlier)
{
    int64_t d = (int64_t)(later - earlier);
    return d > 0 ? (double)d / TICKS_PER_SECOND : 0.0;
}

// The callsign without its padding.
void trimmed_callsign(const struct aircraft *a, char out[9])
{
    // Only trailing spaces are removed, from the eighth character back; a callsign of eight spaces
    // becomes an empty string.
    memcpy(out, a->callsign, 9);
    out[8] = 0;
    for (int i = 7; i >= 0 && out[i] == ' '; --i)
        out[i] = 0;
}

// Optional fields appear only when their valid flag is set, so a missing key means that the value
// is unknown. The address comes first and unconditionally, because every later member starts with
// a comma.
void render_aircraft_one(const snapshot &s, const struct aircraft *a, std::string *out)
{
    add(out, "{\"addr\":\"%06x\"", a->addr & 0xFFFFFF);
    // Bit 24 marks an address that is not an ICAO one. The mask above drops it from the printed
    // six digits, so this flag is what tells the two kinds apart.
    if (a->addr & 0x1000000)
        out->append(",\"non_icao\":true");
    if (a->callsign_valid) {
        char cs[9];
        trimmed_callsign(a, cs);
        out->append(",\"callsign\":");
        add_string(out, cs);
    }
    // The code holds one octal digit per hexadecimal digit, so printing it as hex gives the usual
    // notation: 0x7700 becomes "7700". The mask clears the unused top bit of each digit.
    if (a->squawk_valid)
        add(out, ",\"squawk\":\"%04x\"", a->squawk & 0x7777);
    if (a->category_valid)
        add(out, ",\"category\":\"%02X\"", a->category & 0xFF);
    if (a->altitude_valid)
        add(out, ",\"altitude\":%d", a->altitude);
    if (a->altitude_geom_valid)
        add(out, ",\"altitude_geom\":%d", a->altitude_geom);
    if (a->gs_valid)
        add_number(out, "gs", a->gs, "%.1f");
    if (a->track_valid)
        add_number(out, "track", a->track, "%.1f");
    if (a->baro_rate_valid)
        add(out, ",\"baro_rate\":%d", a->baro_rate);
    if (a->geom_rate_valid)
        add(out, ",\"geom_rate\":%d", a->geom_rate);
    if (a->position_valid) {
        add_number(out, "lat", a->lat, "%.6f");
        add_number(out, "lon", a->lon, "%.6f");
        add_number(out, "seen_pos", seconds_between(s.ticks, a->position_time), "%.1f");
    }
    add_number(out, "seen", seconds_between(s.ticks, a->seen), "%.1f");
    add(out, ",\"messages\":%llu", (unsigned long long)a->messages);
    double level = trackSignal(a);
    if (level > 0)
        add_number(out, "rssi", dbfs(level), "%.1f");
    if (a->heading_valid) {
        add_number(out, "heading", a->heading, "%.2f");
        add(out, ",\"heading_type\":\"%s\"", outputHeadingTypeName(a->heading_type));
    }
    if (a->ias_valid)
        add(out, ",\"ias\":%u", a->ias);
    if (a->tas_valid)
        add(out, ",\"tas\":%u", a->tas);
    if (a->mach_valid)
        add_number(out, "mach", a->mach, "%.3f");
    if (a->mcp_altitude_valid)
        add(out, ",\"nav_mcp_altitude\":%d", a->mcp_altitude);
    if (a->fms_altitude_valid)
        add(out, ",\"nav_fms_altitude\":%d", a->fms_altitude);
    if (a->qnh_valid)
        add_number(out, "nav_qnh", a->qnh, "%.1f");
    if (a->roll_valid)
        add_number(out, "roll", a->roll, "%.2f");
    out->push_back('}');
}

uint64_t total_messages(const uint64_t by_df[32])
{
    uint64_t n = 0;
    for (int df = 0; df < 32; ++df)
        n += by_df[df];
    return n;
}

// Writes the members shared by the snapshot documents and leaves the object open. The caller adds
// its own members, each starting with a comma, and closes the brace.
void render_head(const snapshot &s, std::string *out)
{
    add(out, "{\"ts\":%llu", (unsigned long long)s.ticks);
    add_number(out, "now", (double)s.ticks / TICKS_PER_SECOND, "%.3f");
    add(out, ",\"sys_ms\":%llu,\"messages\":%llu", (unsigned long long)s.sys_ms,
        (unsigned long long)total_messages(s.st.messages_by_df));
}

void render_aircraft(const snapshot &s, std::string *out)
{
    render_head(s, out);
    add(out, ",\"held\":%u,\"left_out\":%u,\"aircraft\":[", s.held, s.left_out);
    for (unsigned i = 0; i < s.count; ++i) {
        if (i)
            out->push_back(',');
        render_aircraft_one(s, &s.ac[i], out);
    }
    out->append("]}");
}

void render_trails(const snapshot &s, std::string *out)
{
    render_head(s, out);
    out->append(",\"aircraft\":[");
    // The loop index cannot decide on the comma here, because aircraft without history are skipped
    // and the first one written may not be number 0.
    bool first = true;
    for (unsigned i = 0; i < s.count; ++i) {
        const struct aircraft *a = &s.ac[i];
        struct track_point pts[TRACK_HISTORY];
        unsigned n = trackHistory(a, pts);
        if (!n)
            continue;
        add(out, "%s{\"addr\":\"%06x\",\"trail\":[", first ? "" : ",", a->addr & 0xFFFFFF);
        first = false;
        // Each point: latitude, longitude, altitude (null when unknown), and
        // its age in seconds.
        double now_s = (double)s.ticks / TICKS_PER_SECOND;
        for (unsigned k = 0; k < n; ++k) {
            add(out, "%s[%.5f,%.5f,", k ? "," : "", pts[k].lat, pts[k].lon);
            if (pts[k].altitude == TRACK_NO_ALTITUDE)
                out->append("null");
            else
                add(out, "%d", pts[k].altitude);
            double age = now_s - (double)pts[k].seconds;
            add(out, ",%.0f]", age > 0 ? age : 0.0);
        }
        out->append("]}");
    }
    out->append("]}");
}

// The rate sample farthest back within `window` ticks of the snapshot (the
// oldest one when the history is shorter), or null with no history.
const struct rate_sample *sample_before(const struct figures &f, uint64_t now, uint64_t window)
{
    // Samples are visited from oldest to newest, and the first one inside the window wins. With a
    // 60 s window at 605 s and samples at 540, 550 and so on up to 600, the one at 540 is 65 s old
    // and is passed over, so the result is the one at 550.
    const struct rate_sample *best = nullptr;
    for (unsigned i = 0; i < f.rate_count; ++i) {
        const struct rate_sample *r =
            &f.rates[(f.rate_next + LIVE_RATE_SAMPLES - f.rate_count + i) % LIVE_RATE_SAMPLES];
        if (!best || (int64_t)(now - r->ticks) <= (int64_t)window) {
            best = r;
            if ((int64_t)(now - r->ticks) <= (int64_t)window)
                break;
        }
    }
    return best;
}

// Compares the snapshot's totals with one older sample to get rates and mean powers over roughly
// the given minutes. The real span is written as "seconds", since it is shorter than the window at
// start-up and usually a little shorter later on.
void render_window(const snapshot &s, const char *name, unsigned minutes, std::string *out)
{
    // The cast makes the product 64-bit: 15 minutes are 10800000000 ticks, more than 32 bits can
    // hold.
    uint64_t window = (uint64_t)minutes * 60u * 12000000ull;
    const struct rate_sample *r = sample_before(s.fig, s.ticks, window);
    double seconds = r ? seconds_between(s.ticks, r->ticks) : 0;
    add(out, "%s\"%s\":{\"seconds\":%.1f", minutes == 1 ? "" : ",", name, seconds);
    uint64_t total = 0;
    // Collected separately because the total, which is known only after this loop, is written
    // ahead of the per-format rates.
    std::string by_df;
    for (int df = 0; df < 32; ++df) {
        uint64_t n = s.st.messages_by_df[df] - (r ? r->by_df[df] : 0);
        total += n;
        if (n && seconds > 0)
            add(&by_df, "%s\"%d\":%.3f", by_df.empty() ? "" : ",", df, (double)n / seconds);
    }
    add_number(out, "messages_per_second", seconds > 0 ? (double)total / seconds : 0.0, "%.3f");
    out->append(",\"by_df\":{");
    out->append(by_df);
    out->push_back('}');
    // A mean stays NAN when no power was measured since the sample, which avoids dividing by zero
    // and ends up as null. Powers are averaged before the conversion to dB; averaging dB values
    // would give a different figure.
    double noise = NAN, signal = NAN;
    if (r && s.st.noise_power_count > r->noise_count)
        noise = (s.st.noise_power_sum - r->noise_sum) / (double)(s.st.noise_power_count - r->noise_count);
    if (r && s.st.signal_power_count > r->signal_count)
        signal = (s.st.signal_power_sum - r->signal_sum) / (double)(s.st.signal_power_count - r->signal_count);
    add_number(out, "noise_dbfs", dbfs(noise), "%.1f");
    add_number(out, "signal_dbfs", dbfs(signal), "%.1f");
    out->push_back('}');
}

void render_stats(const snapshot &s, std::string *out)
{
    render_head(s, out);
    out->append(",\"windows\":{");
    render_window(s, "1min", 1, out);
    render_window(s, "5min", 5, out);
    render_window(s, "15min", 15, out);
    out->push_back('}');
    const struct stats &st = s.st;
    // These means cover all that the counters hold, unlike the ones in the windows above.
    double noise = st.noise_power_count ? st.noise_power_sum / (double)st.noise_power_count : NAN;
    double signal = st.signal_power_count ? st.signal_power_sum / (double)st.signal_power_count : NAN;
    add_number(out, "noise_dbfs", dbfs(noise), "%.1f");
    add_number(out, "signal_dbfs", dbfs(signal), "%.1f");
    add_number(out, "peak_signal_dbfs", dbfs(st.peak_signal_power), "%.1f");
    add(out, ",\"strong_signals\":%u", st.strong_signal_count);
    add(out, ",\"samples\":%llu,\"samples_dropped\":%llu", (unsigned long long)st.samples,
        (unsigned long long)st.samples_dropped);
    add(out, ",\"positions\":{\"global\":%llu,\"local\":%llu,\"failed\":%llu}", (unsigned long long)st.positions_global,
        (unsigned long long)st.positions_local, (unsigned long long)st.positions_failed);
    out->append(",\"by_df\":{");
    bool first = true;
    for (int df = 0; df < 32; ++df) {
        if (!st.messages_by_df[df])
            continue;
        add(out, "%s\"%d\":%llu", first ? "" : ",", df, (unsigned long long)st.messages_by_df[df]);
        first = false;
    }
    out->push_back('}');
    // max_range_km starts at 0, so the position count decides whether it is a real range or is
    // shown as null.
    add_number(out, "max_range_km", s.fig.ranged_positions ? s.fig.max_range_km : NAN, "%.1f");
    add(out, ",\"aircraft\":%u,\"net_clients\":%u", s.held, s.net_clients);
    // Signal levels of the accepted messages: counts per 1 dB from -60 dBFS.
    add(out, ",\"signal_histogram\":{\"first_dbfs\":%d,\"step_db\":1,\"counts\":[", -LIVE_SIGNAL_BINS);
    for (unsigned i = 0; i < LIVE_SIGNAL_BINS; ++i)
        add(out, "%s%llu", i ? "," : "", (unsigned long long)s.fig.signal_hist[i]);
    out->append("]}");
    // Messages per second over each 10 s step of the last 15 minutes, with
    // the receive time (s) at the end of the step.
    out->append(",\"rate_history\":[");
    const struct figures &f = s.fig;
    // Each point needs two neighbouring samples, so the oldest sample only serves as a starting
    // point: 91 samples give 90 finished steps. After the loop, prev is the newest sample and the
    // base for the step in progress.
    const struct rate_sample *prev = nullptr;
    for (unsigned i = 0; i < f.rate_count; ++i) {
        const struct rate_sample *r =
            &f.rates[(f.rate_next + LIVE_RATE_SAMPLES - f.rate_count + i) % LIVE_RATE_SAMPLES];
        if (prev) {
            double dt = seconds_between(r->ticks, prev->ticks);
            if (dt > 0)
                add(out, "%s[%.1f,%.3f]", out->back() == '[' ? "" : ",", (double)r->ticks / TICKS_PER_SECOND,
                    (double)(total_messages(r->by_df) - total_messages(prev->by_df)) / dt);
        }
        prev = r;
    }
    // And the step in progress, once a second of it has passed.
    if (prev && seconds_between(s.ticks, prev->ticks) >= 1.0)
        add(out, "%s[%.1f,%.3f]", out->back() == '[' ? "" : ",", (double)s.ticks / TICKS_PER_SECOND,
            (double)(total_messages(s.st.messages_by_df) - total_messages(prev->by_df)) /
                seconds_between(s.ticks, prev->ticks));
    out->append("]}");
}

void render_coverage(const snapshot &s, std::string *out)
{
    render_head(s, out);
    if (Modes.user_pos_valid) {
        add_number(out, "lat", Modes.user_lat, "%.6f");
        add_number(out, "lon", Modes.user_lon, "%.6f");
    }
    add(out, ",\"bin_degrees\":%d,\"positions\":%llu,\"far_positions\":%llu", 360 / LIVE_BEARING_BINS,
        (unsigned long long)s.fig.ranged_positions, (unsigned long long)s.fig.far_positions);
    add_number(out, "max_range_km", s.fig.ranged_positions ? s.fig.max_range_km : NAN, "%.1f");
    // Range reached in each sector, from north clockwise; null: no position.
    out->append(",\"range_km\":[");
    for (unsigned i = 0; i < LIVE_BEARING_BINS; ++i) {
        if (i)
            out->push_back(',');
        if (s.fig.range_km[i] > 0)
            add(out, "%.1f", s.fig.range_km[i]);
        else
            out->append("null");
    }
    out->append("]}");
}

// Needs no snapshot, so it works even when the live view is not enabled. Both branches end in a
// comma, because tile_url follows directly.
void render_receiver(std::string *out)
{
    out->append("{");
    if (Modes.user_pos_valid) {
        add(out, "\"lat\":%.6f,\"lon\":%.6f,", Modes.user_lat, Modes.user_lon);
    } else {
        out->append("\"lat\":null,\"lon\":null,");
    }
    out->append("\"tile_url\":");
    add_string(out, live.tile_url);
    add(out, ",\"refresh_ms\":1000,\"listed_seconds\":%u,\"history_points\":%u}",
        (unsigned)(LIVE_LISTED_TICKS / 12000000ull), (unsigned)TRACK_HISTORY);
}

// Great-circle distance (km) and initial bearing (degrees from north).
void range_and_bearing(double lat1, double lon1, double lat2, double lon2, double *km, double *bearing)
{
    // Haversine formula on a sphere with the mean Earth radius of 6371 km. One degree due north
    // gives about 111.2 km at bearing 0. Rounding can push the haversine term just above 1 for
    // nearly opposite points, so it is capped before asin, which would otherwise return NaN.
    const double rad = M_PI / 180.0;
    double p1 = lat1 * rad, p2 = lat2 * rad, dl = (lon2 - lon1) * rad;
    double a = std::sin((p2 - p1) / 2) * std::sin((p2 - p1) / 2) +
               std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    *km = 2.0 * 6371.0 * std::asin(std::sqrt(a < 1 ? a : 1));
    double b = std::atan2(std::sin(dl) * std::cos(p2),
                          std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl));
    // atan2 gives -180 to 180 degrees, so westerly bearings are moved up: -90 becomes 270. Adding
    // 360 to a tiny negative value can round to exactly 360, which liveMessage allows for.
    b /= rad;
    *bearing = b < 0 ? b + 360.0 : b;
}

}  // namespace

// Resets the figures and the publication state only. The snapshot buffers, the tile URL and the
// client counter are kept, and the next liveBuffer call publishes at once if the buffers exist.
void liveInit(void)
{
    memset(&live.fig, 0, sizeof live.fig);
    last_publish_ms = 0;
    live.published_once = false;
    live.unpublished = false;
}

// Calling it again while enabled does nothing and returns true. The pointers are stored only after
// all three allocations succeed, so a failure leaves the live view disabled instead of half set
// up.
bool liveEnable(void)
{
    if (live.back)
        return true;
    snapshot *bufs[3] = {};
    for (snapshot *&b : bufs) {
        b = new (std::nothrow) snapshot;
        if (!b) {
            // Buffers not yet allocated are still null in the array, and deleting a null pointer
            // does nothing.
            for (snapshot *x : bufs)
                delete x;
            fprintf(stderr, "skyloom: out of memory for the live view\n");
            return false;
        }
        memset(b, 0, sizeof *b);
    }
    live.back = bufs[0];
    live.middle = bufs[1];
    live.front = bufs[2];
    live.fresh = false;
    return true;
}

// Takes neither mutex, so no other thread may be using the buffers. The pointers go back to null,
// which turns publishing off and lets liveEnable allocate again.
void liveDisable(void)
{
    delete live.back;
    delete live.middle;
    delete live.front;
    live.back = live.middle = live.front = nullptr;
}

void liveMessage(const struct modesMessage *mm)
{
    struct figures &f = live.fig;
    if (mm->signalLevel > 0) {
        // Full scale is the upper edge of the last bin: -0.5 dBFS floors to -1 and lands in bin
        // 59, while -60 dBFS lands in bin 0. Exactly 0 dBFS would be bin 60, so the next line
        // clamps it into 59, and weaker signals than -60 into 0.
        int bin = (int)std::floor(dbfs(mm->signalLevel)) + LIVE_SIGNAL_BINS;
        bin = bin < 0 ? 0 : bin >= LIVE_SIGNAL_BINS ? LIVE_SIGNAL_BINS - 1 : bin;
        f.signal_hist[bin]++;
    }
    if (!mm->position_valid || !Modes.user_pos_valid)
        return;
    double km, bearing;
    range_and_bearing(Modes.user_lat, Modes.user_lon, mm->decoded_lat, mm->decoded_lon, &km, &bearing);
    // Written as a negated comparison so that a NaN distance also counts as far and never reaches
    // the bin calculation.
    if (!(km <= LIVE_RANGE_LIMIT_KM)) {
        f.far_positions++;
        return;
    }
    // A bearing of 95 degrees gives 9.5, so sector 9, which covers 90 up to 100. The modulo folds
    // a bearing of exactly 360 into sector 0 instead of indexing past the array.
    unsigned bin = (unsigned)(bearing / (360.0 / LIVE_BEARING_BINS)) % LIVE_BEARING_BINS;
    if (km > f.range_km[bin])
        f.range_km[bin] = km;
    if (km > f.max_range_km)
        f.max_range_km = km;
    f.ranged_positions++;
}

// Rates are sampled even when the live view is disabled. A buffer that arrives too soon after the
// last publication is only noted, and a later liveBuffer or liveIdle call publishes its figures.
void liveBuffer(uint64_t ticks, bool force)
{
    sample_rates(ticks);
    if (!live.back)
        return;
    uint64_t now = monotonic_ms();
    if (!force && live.published_once && now - last_publish_ms < LIVE_PUBLISH_MS) {
        live.unpublished = true;
        live.unpublished_ticks = ticks;
        return;
    }
    last_publish_ms = now;
    live.published_once = true;
    live.unpublished = false;
    // Kept even though this buffer is being published, because liveIdle reuses it as the receive
    // time when it publishes again without new input.
    live.unpublished_ticks = ticks;
    publish(ticks);
}

// Does nothing until liveBuffer has published once, since before that there is no receive time to
// stamp a snapshot with. Repeated idle publications keep the same ticks, so ages in the documents
// stand still while sys_ms moves on.
void liveIdle(void)
{
    if (!live.back || !live.published_once)
        return;
    // What the last buffers brought, and once a second the figures that
    // change without buffers (the network clients).
    if (live.unpublished || monotonic_ms() - last_publish_ms >= 1000) {
        last_publish_ms = monotonic_ms();
        live.unpublished = false;
        publish(live.unpublished_ticks);
    }
}

void liveSetNetClientCount(unsigned (*count)(void))
{
    live.net_client_count = count;
}

void liveSetTileUrl(const char *url)
{
    // A URL longer than 511 characters is cut to fit, and null is stored as an empty string.
    snprintf(live.tile_url, sizeof live.tile_url, "%s", url ? url : "");
}

bool liveRender(enum live_doc doc, std::string *out)
{
    if (doc == LIVE_RECEIVER) {
        render_receiver(out);
        return true;
    }
    // Held until rendering ends, so the documents made from snapshots are rendered one at a time
    // and no other reader swaps front away meanwhile. The order is readers first, then exchange;
    // the writer takes only exchange and so never waits for a rendering.
    std::lock_guard<std::mutex> reading(live.readers);
    if (!live.front)
        return false;
    {
        std::lock_guard<std::mutex> swapping(live.exchange);
        // Without a fresh snapshot the reader keeps front and renders the same one again.
        // Otherwise the used front goes to middle, where the writer picks it up as its next back.
        if (live.fresh) {
            snapshot *t = live.front;
            live.front = live.middle;
            live.middle = t;
            live.fresh = false;
        }
    }
    const snapshot &s = *live.front;
    switch (doc) {
    case LIVE_AIRCRAFT:
        render_aircraft(s, out);
        return true;
    case LIVE_STATS:
        render_stats(s, out);
        return true;
    case LIVE_TRAILS:
        render_trails(s, out);
        return true;
    case LIVE_COVERAGE:
        render_coverage(s, out);
        return true;
    // Already answered above; listed so that the switch names every document.
    case LIVE_RECEIVER:
        break;
    }
    return false;
}
