// The live view end to end: skyloom replays a generated busy sky from its
// standard input (kept open afterwards, so the server outlives the replay)
// and serves it. The JSON documents hold the generated aircraft; headless
// Chromium loads the page and its DOM shows the same aircraft in the table and
// on the map; once the replay is over the page says the data are stale.
// The screenshot stays in the build tree (test-artefacts/live-view.png).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "text_file.h"

using nlohmann::json;

namespace {

constexpr double kLat = 52.3, kLon = 4.8;

// One generated reply of the truth file (the fields this test reads).
struct truth_reply {
    double seconds;
    bool overlap;
    std::string kind, addr, callsign, squawk;
    double lat = NAN, lon = NAN;
    int alt = INT32_MIN;
};

std::vector<truth_reply> read_truth(const std::string &path)
{
    std::vector<truth_reply> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::map<std::string, std::string> kv;
        std::stringstream ss(line);
        std::string field;
        while (ss >> field) {
            size_t eq = field.find('=');
            if (eq != std::string::npos)
                kv[field.substr(0, eq)] = field.substr(eq + 1);
        }
        truth_reply r;
        r.seconds = std::stod(kv["ticks"]) / 12e6;
        r.overlap = kv["overlap"] == "1";
        r.kind = kv["kind"];
        r.addr = kv["addr"];
        r.callsign = kv["callsign"];
        r.squawk = kv["squawk"];
        if (kv.count("lat")) {
            r.lat = std::stod(kv["lat"]);
            r.lon = std::stod(kv["lon"]);
        }
        if (kv.count("alt"))
            r.alt = std::stoi(kv["alt"]);
        out.push_back(r);
    }
    return out;
}

double km_between(double lat1, double lon1, double lat2, double lon2)
{
    const double r = M_PI / 180;
    double a = std::pow(std::sin((lat2 - lat1) * r / 2), 2) +
               std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lon2 - lon1) * r / 2), 2);
    return 2 * 6371 * std::asin(std::sqrt(a));
}

// A busy-sky recording with its truth, in a fresh temporary folder.
struct recording {
    std::string dir, path, truth;
    size_t samples = 0;
};

recording make_recording(int aircraft, double seconds, int seed)
{
    recording rec;
    char tmpl[] = "/tmp/skyloom-live-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    rec.dir = tmpl;
    rec.path = rec.dir + "/sky.uc8";
    rec.truth = rec.dir + "/sky.txt";
    std::string cmd = std::string(SIGGEN_BIN) + " --busy-sky " + std::to_string(aircraft) + " --duration " +
                      std::to_string(seconds) + " --seed " + std::to_string(seed) +
                      " --lat 52.3 --lon 4.8 --format uc8 --output " + rec.path + " --truth " + rec.truth;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    struct stat st;
    EXPECT_EQ(stat(rec.path.c_str(), &st), 0);
    rec.samples = (size_t)st.st_size / 2;
    return rec;
}

// skyloom reading the recording from a pipe that stays open after it.
struct server {
    pid_t pid = -1;
    int in = -1;
    int port = 0;
    std::string err_path;
};

server start_skyloom(const recording &rec, bool throttle)
{
    server s;
    s.err_path = rec.dir + "/stderr.txt";
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    s.pid = fork();
    if (s.pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        int err = open(s.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        // --http-port alone: the live view without the network outputs and
        // their fixed ports, so that tests can run side by side.
        std::vector<const char *> argv = {SKYLOOM_BIN, "--ifile", "-",     "--http-port", "0",
                                          "--lat",     "52.3",    "--lon", "4.8"};
        if (throttle)
            argv.push_back("--throttle");
        argv.push_back(nullptr);
        execv(SKYLOOM_BIN, (char *const *)argv.data());
        _exit(127);
    }
    close(fds[0]);
    s.in = fds[1];
    // The port comes on standard error once the server listens.
    for (int i = 0; i < 200 && !s.port; ++i) {
        std::string err = slurp(s.err_path);
        size_t at = err.find("live view on http://127.0.0.1:");
        if (at != std::string::npos)
            s.port = atoi(err.c_str() + at + strlen("live view on http://127.0.0.1:"));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(s.port, 0) << slurp(s.err_path);
    // The recording, then two buffers of silence so that every sample of it
    // is demodulated while the pipe stays open.
    std::thread([fd = s.in, path = rec.path] {
        std::string data = slurp(path);
        data.append(2 * 131072 * 2, (char)127);
        size_t done = 0;
        while (done < data.size()) {
            ssize_t n = write(fd, data.data() + done, data.size() - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
    }).detach();
    return s;
}

json get_json(int port, const char *path)
{
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    auto r = c.Get(path);
    EXPECT_TRUE(r) << path;
    if (!r)
        return json();
    EXPECT_EQ(r->status, 200) << path;
    return json::parse(r->body);
}

// Waits (bounded) until skyloom has demodulated the whole recording and
// what it serves no longer changes (the silence after it is taken too).
void wait_for_replay(const server &s, const recording &rec, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    size_t last = 0;
    while (std::chrono::steady_clock::now() < end) {
        json st = get_json(s.port, "/data/stats.json");
        size_t samples = st.is_object() ? st["samples"].get<size_t>() : 0;
        if (samples >= rec.samples && samples == last)
            return;
        last = samples;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ADD_FAILURE() << "the replay did not finish in " << seconds << " s";
}

// Ends the input; skyloom stops by itself and with success.
void finish(server &s)
{
    close(s.in);
    int status = -1;
    for (int i = 0; i < 500; ++i) {
        if (waitpid(s.pid, &status, WNOHANG) == s.pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = -1;
    }
    if (status == -1) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, &status, 0);
        ADD_FAILURE() << "skyloom did not stop at the end of its input";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(s.err_path);
}

void remove_dir(const std::string &dir)
{
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// Headless Chromium on the page: its DOM after budget_ms of the page's
// (virtual) time, and a screenshot when `shot` is given.
std::string chromium_dom(int port, const std::string &profile, const std::string &shot, int budget_ms,
                         const std::string &query)
{
    std::string cmd = std::string(CHROMIUM_BIN) +
                      " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                      " --disable-component-update --disable-sync --user-data-dir=" +
                      profile + " --window-size=1400,900 --virtual-time-budget=" + std::to_string(budget_ms);
    if (geteuid() == 0)
        cmd += " --no-sandbox";
    if (!shot.empty())
        cmd += " --screenshot=" + shot;
    cmd += " --dump-dom 'http://127.0.0.1:" + std::to_string(port) + "/" + query + "' 2>/dev/null";
    std::string dom;
    FILE *p = popen(("timeout 60 " + cmd).c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p)
        return dom;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        dom.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return dom;
}

// Every value of `attr` on elements whose opening tag starts with
// `tag_start`, in document order.
std::vector<std::string> attribute_list(const std::string &dom, const std::string &tag_start, const std::string &attr)
{
    std::vector<std::string> out;
    for (size_t at = dom.find(tag_start); at != std::string::npos; at = dom.find(tag_start, at + 1)) {
        size_t end = dom.find('>', at);
        size_t a = dom.find(attr + "=\"", at);
        if (a == std::string::npos || a > end)
            continue;
        a += attr.size() + 2;
        out.push_back(dom.substr(a, dom.find('"', a) - a));
    }
    return out;
}

std::set<std::string> attribute_values(const std::string &dom, const std::string &tag_start, const std::string &attr)
{
    std::vector<std::string> v = attribute_list(dom, tag_start, attr);
    return std::set<std::string>(v.begin(), v.end());
}

}  // namespace

TEST(LiveE2E, DocumentsHoldTheGeneratedAircraft)
{
    recording rec = make_recording(12, 7.0, 11);
    std::vector<truth_reply> truth = read_truth(rec.truth);
    ASSERT_GT(truth.size(), 300u);
    server s = start_skyloom(rec, false);
    ASSERT_GT(s.port, 0);
    wait_for_replay(s, rec, 30);

    // What each aircraft sent, by address.
    std::map<std::string, std::vector<const truth_reply *>> by_addr;
    for (const truth_reply &r : truth)
        by_addr[r.addr].push_back(&r);
    ASSERT_EQ(by_addr.size(), 12u);

    json doc = get_json(s.port, "/data/aircraft.json");
    ASSERT_TRUE(doc.is_object());
    EXPECT_NEAR(doc["now"].get<double>(), (double)rec.samples / 2.4e6, 0.2);
    std::set<std::string> listed;
    uint64_t messages = 0;
    double farthest_now = 0;
    for (const json &a : doc["aircraft"]) {
        std::string addr = a["addr"];
        listed.insert(addr);
        ASSERT_TRUE(by_addr.count(addr)) << "an aircraft that was not generated: " << addr;
        const auto &sent = by_addr[addr];
        messages += a["messages"].get<uint64_t>();
        EXPECT_LE(a["messages"].get<size_t>(), sent.size()) << addr;
        EXPECT_GE(a["messages"].get<size_t>(), sent.size() * 8 / 10) << addr;
        // Identity: the generated callsign and squawk.
        std::string callsign, squawk;
        int alt = INT32_MIN;
        std::vector<const truth_reply *> positions;
        for (const truth_reply *r : sent) {
            if (r->kind == "ident")
                callsign = r->callsign;
            if (r->kind == "df5")
                squawk = r->squawk;
            if (r->alt != INT32_MIN)
                alt = r->alt;
            if (r->kind == "pos" && !r->overlap)
                positions.push_back(r);
        }
        EXPECT_EQ(a.value("callsign", ""), callsign) << addr;
        EXPECT_EQ(a.value("squawk", ""), squawk) << addr;
        EXPECT_NEAR(a["altitude"].get<int>(), alt, 100) << addr;
        EXPECT_LE(a["seen"].get<double>(), 2.5) << addr;
        EXPECT_TRUE(a.contains("gs") && a.contains("track") && a.contains("baro_rate") && a.contains("rssi")) << addr;
        // The position is one of the last generated ones, within the CPR
        // resolution (about 5 m).
        ASSERT_TRUE(a.contains("lat")) << addr;
        ASSERT_GE(positions.size(), 2u);
        double lat = a["lat"], lon = a["lon"];
        bool match = false;
        for (size_t k = positions.size() - 2; k < positions.size(); ++k)
            match |= std::fabs(lat - positions[k]->lat) < 1e-4 && std::fabs(lon - positions[k]->lon) < 1e-4;
        EXPECT_TRUE(match) << addr << " at " << lat << "," << lon << ", last sent " << positions.back()->lat << ","
                           << positions.back()->lon;
        EXPECT_LE(a["seen_pos"].get<double>(), 1.5) << addr;
        farthest_now = std::max(farthest_now, km_between(kLat, kLon, lat, lon));
    }
    EXPECT_EQ(listed.size(), 12u);

    json st = get_json(s.port, "/data/stats.json");
    EXPECT_EQ(st["messages"].get<uint64_t>(), messages) << "every message belongs to a listed aircraft";
    for (const char *df : {"4", "5", "11", "17"})
        EXPECT_GT(st["by_df"][df].get<uint64_t>(), 0u) << "DF" << df;
    EXPECT_GE(st["positions"]["global"].get<int>(), 12);
    EXPECT_EQ(st["samples_dropped"].get<int>(), 0);
    EXPECT_EQ(st["aircraft"].get<int>(), 12);
    EXPECT_GT(st["windows"]["1min"]["messages_per_second"].get<double>(), 12 * 5.0);
    EXPECT_LT(st["windows"]["1min"]["noise_dbfs"].get<double>(), -30.0);

    // Coverage: the farthest position heard lies beyond the farthest current
    // one, and within the farthest generated one.
    double farthest_sent = 0;
    for (const truth_reply &r : truth)
        if (r.kind == "pos")
            farthest_sent = std::max(farthest_sent, km_between(kLat, kLon, r.lat, r.lon));
    json cov = get_json(s.port, "/data/coverage.json");
    double max_range = cov["max_range_km"];
    EXPECT_GE(max_range, farthest_now - 0.1);
    EXPECT_LE(max_range, farthest_sent + 0.1);
    for (const json &v : cov["range_km"])
        if (!v.is_null()) {
            EXPECT_LE(v.get<double>(), max_range + 0.05);
        }

    // Trails: points of the generated tracks, oldest first; 7 s of flight
    // give most aircraft two points 5 s apart.
    json trails = get_json(s.port, "/data/trails.json");
    EXPECT_EQ(trails["aircraft"].size(), 12u);
    unsigned two_points = 0;
    for (const json &t : trails["aircraft"]) {
        const auto &sent = by_addr[t["addr"].get<std::string>()];
        two_points += t["trail"].size() >= 2;
        for (const json &p : t["trail"]) {
            double best = 1e9;
            for (const truth_reply *r : sent)
                if (r->kind == "pos")
                    best =
                        std::min(best, std::fabs(r->lat - p[0].get<double>()) + std::fabs(r->lon - p[1].get<double>()));
            EXPECT_LT(best, 2e-4) << t["addr"];
        }
        for (size_t k = 1; k < t["trail"].size(); ++k)
            EXPECT_LT(t["trail"][k][3].get<double>(), t["trail"][k - 1][3].get<double>()) << "ages decrease";
    }
    EXPECT_GE(two_points, 6u);

    json rx = get_json(s.port, "/data/receiver.json");
    EXPECT_NEAR(rx["lat"].get<double>(), kLat, 1e-9);
    EXPECT_NEAR(rx["lon"].get<double>(), kLon, 1e-9);

    finish(s);
    remove_dir(rec.dir);
}

TEST(LiveE2E, PageInChromiumShowsTheAircraftOfTheDocuments)
{
    if (!*CHROMIUM_BIN)
        GTEST_SKIP() << "no chromium on this machine";
    if (!WEB_COMPLETE)
        GTEST_SKIP() << "the page's libraries were not installed (npm ci in web/)";
    recording rec = make_recording(15, 2.0, 5);
    server s = start_skyloom(rec, true);  // at the pace of the recording
    ASSERT_GT(s.port, 0);
    wait_for_replay(s, rec, 20);

    mkdir(ARTEFACT_DIR, 0755);
    std::string shot = std::string(ARTEFACT_DIR) + "/live-view.png";
    unlink(shot.c_str());
    // The page runs 8 s of its own (virtual) time: it has refreshed from the
    // documents several times, and the receiver time has stood still since
    // the replay ended, so it also says the data are stale.
    // The page is asked (in its address) to sort by altitude, lowest first,
    // and to select the aircraft that sent the most messages.
    json doc = get_json(s.port, "/data/aircraft.json");
    ASSERT_TRUE(doc.is_object());
    ASSERT_FALSE(doc["aircraft"].empty());
    std::vector<std::pair<int, std::string>> by_altitude;  // missing altitudes last, ties by address
    std::string busiest;
    int most = -1;
    for (const json &a : doc["aircraft"]) {
        by_altitude.push_back({a.value("altitude", INT32_MAX), a["addr"]});
        if (a["messages"].get<int>() > most) {
            most = a["messages"].get<int>();
            busiest = a["addr"];
        }
    }
    std::sort(by_altitude.begin(), by_altitude.end());
    std::vector<std::string> order;
    for (const auto &p : by_altitude)
        order.push_back(p.second);
    std::string dom =
        chromium_dom(s.port, rec.dir + "/profile", shot, 8000, "?sort=altitude&dir=asc&select=" + busiest);
    std::set<std::string> addrs, placed;
    for (const json &a : doc["aircraft"]) {
        addrs.insert(a["addr"]);
        if (a.contains("lat"))
            placed.insert(a["addr"]);
    }
    ASSERT_GE(addrs.size(), 14u) << "the replay gave too few aircraft to show";
    EXPECT_EQ(attribute_values(dom, "<tr ", "data-addr"), addrs) << "the table holds the aircraft of the document";
    EXPECT_EQ(attribute_list(dom, "<tr ", "data-addr"), order) << "sorted by altitude, lowest first";
    EXPECT_EQ(attribute_list(dom, "<tr data-addr=\"" + busiest + "\" class=\"selected", "data-addr").size(), 1u)
        << "the selected row";
    size_t icon = dom.find("ac-icon selected");
    ASSERT_NE(icon, std::string::npos) << "the selected symbol";
    EXPECT_EQ(attribute_list(dom.substr(icon), "<div class=\"ac\"", "data-addr").front(), busiest);
    EXPECT_EQ(dom.find("ac-icon selected", icon + 1), std::string::npos) << "one selected symbol";
    EXPECT_NE(dom.find("<h3>"), std::string::npos) << "the selected aircraft's box";
    EXPECT_EQ(attribute_values(dom, "<div class=\"ac\"", "data-addr"), placed) << "the map drew every placed aircraft";
    char now[32];
    snprintf(now, sizeof now, "%.1f s", doc["now"].get<double>());
    EXPECT_NE(dom.find(std::string("<b id=\"receiver-time\">") + now + "</b>"), std::string::npos) << now;
    EXPECT_EQ(attribute_values(dom, "<span id=\"status\"", "data-state"), std::set<std::string>{"stale"});
    // The map's own background was drawn (no tile server): its canvas.
    EXPECT_NE(dom.find("<canvas class=\"leaflet-zoom-animated\""), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(shot.c_str(), &st), 0) << "screenshot kept as " << shot;
    EXPECT_GT(st.st_size, 20000) << "a screenshot of a drawn page";
    finish(s);
    remove_dir(rec.dir);
}
