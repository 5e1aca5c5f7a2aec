// The live view's HTTP server on cpp-httplib. Every path it answers is in a
// fixed table: the request path is only ever compared with the table, never
// used to name a file, so no request reaches a file outside the web folder.
#include "http_server.h"

#include <httplib.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <chrono>
#include <thread>

#include "live.h"

namespace {

// Threads answering requests; more connections wait in the queue. A thread
// stays with its connection while the client keeps it alive (a browser tab
// holds up to six), at most HTTP_KEEP_ALIVE_SECONDS between requests.
constexpr size_t HTTP_THREADS = 16;
constexpr time_t HTTP_KEEP_ALIVE_SECONDS = 2;
// Largest request body taken (the server only answers GET and HEAD).
constexpr size_t HTTP_MAX_BODY = 4096;
// A web-folder file larger than this (16 MiB) is not served.
constexpr std::streamoff HTTP_MAX_FILE = 16 << 20;

struct static_file {
    const char *path;  // request path
    const char *file;  // file in the web folder
    const char *type;  // content type
};

const static_file static_files[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/style.css", "style.css", "text/css; charset=utf-8"},
    {"/lib/leaflet.js", "lib/leaflet.js", "text/javascript; charset=utf-8"},
    {"/lib/leaflet.css", "lib/leaflet.css", "text/css; charset=utf-8"},
    {"/lib/chart.umd.min.js", "lib/chart.umd.min.js", "text/javascript; charset=utf-8"},
    {"/lib/topojson-client.min.js", "lib/topojson-client.min.js", "text/javascript; charset=utf-8"},
    {"/lib/countries-50m.json", "lib/countries-50m.json", "application/json"},
};
constexpr size_t STATIC_COUNT = sizeof static_files / sizeof static_files[0];

struct json_doc {
    const char *path;
    enum live_doc doc;
};

const json_doc json_docs[] = {
    {"/data/aircraft.json", LIVE_AIRCRAFT}, {"/data/stats.json", LIVE_STATS},       {"/data/trails.json", LIVE_TRAILS},
    {"/data/coverage.json", LIVE_COVERAGE}, {"/data/receiver.json", LIVE_RECEIVER},
};

struct http_state {
    httplib::Server *server;
    std::thread thread;
    int port;
    std::string contents[STATIC_COUNT];  // read at start
    bool loaded[STATIC_COUNT];
};

http_state http;

// Reads dir/name when its canonical path lies inside the canonical dir (no
// symbolic link leads out of the folder).
bool read_inside(const char *dir, const char *name, std::string *out)
{
    std::string path = std::string(dir) + "/" + name;
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
        return false;
    size_t n = strlen(dir);
    if (strncmp(real, dir, n) != 0 || real[n] != '/')
        return false;
    std::ifstream f(real, std::ios::binary);
    if (!f)
        return false;
    f.seekg(0, std::ios::end);
    std::streamoff size = f.tellg();
    if (size < 0 || size > HTTP_MAX_FILE)
        return false;
    f.seekg(0);
    out->resize((size_t)size);
    f.read(out->data(), size);
    return (bool)f;
}

void load_files(const char *web_dir)
{
    for (size_t i = 0; i < STATIC_COUNT; ++i) {
        http.loaded[i] = false;
        http.contents[i].clear();
    }
    char dir[PATH_MAX];
    if (!web_dir || !realpath(web_dir, dir)) {
        fprintf(stderr, "skyloom: no web folder found; the live view serves its JSON documents only\n");
        return;
    }
    std::string missing;
    for (size_t i = 0; i < STATIC_COUNT; ++i) {
        http.loaded[i] = read_inside(dir, static_files[i].file, &http.contents[i]);
        if (!http.loaded[i] && missing.find(static_files[i].file) == std::string::npos)
            missing += std::string(" ") + static_files[i].file;
    }
    if (!missing.empty())
        fprintf(stderr, "skyloom: the web folder %s lacks:%s\n", dir, missing.c_str());
}

void answer(const httplib::Request &req, httplib::Response &res)
{
    res.set_header("X-Content-Type-Options", "nosniff");
    for (const json_doc &d : json_docs) {
        if (req.path != d.path)
            continue;
        std::string body;
        if (!liveRender(d.doc, &body)) {
            res.status = 503;
            res.set_content("the live view has no data\n", "text/plain; charset=utf-8");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::move(body), "application/json");
        return;
    }
    for (size_t i = 0; i < STATIC_COUNT; ++i) {
        if (req.path != static_files[i].path || !http.loaded[i])
            continue;
        res.set_header("Cache-Control", "no-cache");
        res.set_content(http.contents[i], static_files[i].type);
        return;
    }
    res.status = 404;
    res.set_content("not found\n", "text/plain; charset=utf-8");
}

}  // namespace

bool httpFindWebDir(char *out, size_t size)
{
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return false;
    exe[n] = 0;
    char *slash = strrchr(exe, '/');
    if (!slash)
        return false;
    *slash = 0;
    for (const char *rel : {HTTP_WEB_DIR_BUILD, HTTP_WEB_DIR_INSTALLED}) {
        std::string dir = std::string(exe) + "/" + rel;
        char real[PATH_MAX];
        if (!realpath(dir.c_str(), real) || access((std::string(real) + "/index.html").c_str(), R_OK) != 0)
            continue;
        if (strlen(real) >= size)
            return false;
        strcpy(out, real);
        return true;
    }
    return false;
}

bool httpStart(const char *address, int port, const char *web_dir)
{
    if (http.server)
        return false;
    load_files(web_dir);
    http.server = new httplib::Server;
    httplib::Server &s = *http.server;
    s.new_task_queue = [] { return new httplib::ThreadPool(HTTP_THREADS); };
    s.set_payload_max_length(HTTP_MAX_BODY);
    s.set_tcp_nodelay(true);  // whole answers at once: no wait for a delayed acknowledgement
    s.set_keep_alive_max_count(100);
    s.set_keep_alive_timeout(HTTP_KEEP_ALIVE_SECONDS);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    s.Get(".*", answer);
    errno = 0;
    bool bound;
    if (port == 0) {
        port = s.bind_to_any_port(address);
        bound = port > 0;
    } else {
        bound = s.bind_to_port(address, port);
    }
    if (!bound) {
        int err = errno;
        fprintf(stderr, "skyloom: cannot serve HTTP on %s port %d%s%s\n", address, port, err ? ": " : "",
                err ? strerror(err) : "");
        delete http.server;
        http.server = nullptr;
        return false;
    }
    http.port = port;
    http.thread = std::thread([] { http.server->listen_after_bind(); });
    // stop() only reaches a server that runs: wait (briefly) until it does.
    for (int i = 0; i < 2000 && !s.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

int httpPort(void)
{
    return http.port;
}

void httpStop(void)
{
    if (!http.server)
        return;
    http.server->stop();
    if (http.thread.joinable())
        http.thread.join();
    delete http.server;
    http.server = nullptr;
}
