// The live view's HTTP server on loopback: it serves the page's files from
// its folder and the JSON documents, answers 404 to anything else, reaches
// no file outside the folder (by '..', escapes or symbolic links), takes
// many concurrent clients, and says so when its port is taken.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "http_server.h"
#include "live.h"
#include "pipeline.h"
#include "track.h"

using nlohmann::json;

namespace {

// Each test talks over loopback to one server that the suite fixture starts on a temporary folder.
// The fixture publishes live data before that server starts. Requests go through an httplib
// client, or through a plain socket where the path must arrive exactly as written. The last test
// replaces the shared server with one that has no folder, so tests that expect the page must run
// before it.
const char kPage[] = "<!DOCTYPE html><title>test page</title>";
// The traversal test searches answers for the opening words "TOP SECRET", so this text and that
// search must change together.
const char kSecret[] = "TOP SECRET: outside the web folder";

std::string g_root;  // temporary folder: web/ and secret.txt beside it

void write_file(const std::string &path, const char *text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

class HttpServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/skyloom-http-XXXXXX";
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        g_root = tmpl;
        std::string web = g_root + "/web";
        ASSERT_EQ(mkdir(web.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((web + "/lib").c_str(), 0755), 0);
        write_file(web + "/index.html", kPage);
        write_file(web + "/style.css", "body{}");
        write_file(g_root + "/secret.txt", kSecret);
        // Files of the table that are symbolic links out of the folder.
        ASSERT_EQ(symlink("../secret.txt", (web + "/app.js").c_str()), 0);
        ASSERT_EQ(symlink((g_root + "/secret.txt").c_str(), (web + "/lib/leaflet.js").c_str()), 0);

        modesInitDefaults();
        trackInit();
        liveInit();
        ASSERT_TRUE(liveEnable());
        // Gives the documents a snapshot at tick 12000000 before any request can arrive.
        liveBuffer(12000000, true);
        // Port 0 lets the system choose a free port; the tests ask httpPort() for the number.
        ASSERT_TRUE(httpStart("127.0.0.1", 0, web.c_str()));
        ASSERT_GT(httpPort(), 0);
    }
    static void TearDownTestSuite()
    {
        // The server stops before the live data is disabled, so no request is being answered from
        // it meanwhile.
        httpStop();
        liveDisable();
        std::string cmd = "rm -rf '" + g_root + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", g_root.c_str());
    }
};

// Sends the request bytes as they are (no client normalises the path) and
// returns the whole answer.
std::string raw_request(const std::string &request)
{
    // The checks here are EXPECT because ASSERT cannot be used in a function that returns a value.
    // Requests should carry "Connection: close": the read loop ends at end of stream, and
    // otherwise waits for the 5 s receive timeout, then returns what has arrived.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)httpPort());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct timeval tv = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    EXPECT_EQ(connect(fd, (struct sockaddr *)&sa, sizeof sa), 0);
    // With MSG_NOSIGNAL a connection closed by the server fails this check instead of ending the
    // test program with SIGPIPE.
    EXPECT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), (ssize_t)request.size());
    std::string answer;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
        answer.append(buf, (size_t)n);
    close(fd);
    return answer;
}

// Skips the minor version and reads the number after it: "HTTP/1.1 404 Not Found" gives 404. An
// empty or malformed answer gives -1, which matches no status the tests accept.
int status_of(const std::string &answer)
{
    int status = 0;
    return sscanf(answer.c_str(), "HTTP/1.%*d %d", &status) == 1 ? status : -1;
}

}  // namespace

TEST_F(HttpServer, ServesThePageAndEveryDocument)
{
    httplib::Client c("127.0.0.1", httpPort());
    auto page = c.Get("/");
    // The result is false when no answer came at all, so it is tested before it is dereferenced.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, kPage);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    auto css = c.Get("/style.css");
    ASSERT_TRUE(css);
    EXPECT_EQ(css->status, 200);
    EXPECT_EQ(css->body, "body{}");
    for (const char *doc : {"/data/aircraft.json", "/data/stats.json", "/data/trails.json", "/data/coverage.json",
                            "/data/receiver.json"}) {
        auto r = c.Get(doc);
        ASSERT_TRUE(r) << doc;
        EXPECT_EQ(r->status, 200) << doc;
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json") << doc;
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << doc;
        EXPECT_TRUE(json::accept(r->body)) << doc << ": " << r->body;
    }
}

TEST_F(HttpServer, UnknownPathsAndMissingFilesAre404)
{
    httplib::Client c("127.0.0.1", httpPort());
    // "/secret.txt" and "/web/index.html" do exist relative to the parent folder, so they would
    // show a wrong root. The ".bak" and "/x" paths show that a document's name must match whole,
    // not as a prefix.
    for (const char *path : {"/nothing", "/data/", "/data/aircraft.json.bak", "/index.htm", "/lib/", "/secret.txt",
                             "/web/index.html", "/lib/chart.umd.min.js", "/data/aircraft.json/x"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
    }
    auto post = c.Post("/data/aircraft.json", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_NE(post->status, 200) << "only GET and HEAD are answered";
}

TEST_F(HttpServer, NoRequestReachesAFileOutsideTheFolder)
{
    // The two links have ordinary names without "..", so checking the text of the path alone would
    // not stop them.
    const char *targets[] = {
        "/../secret.txt",
        "/lib/../../secret.txt",
        "/%2e%2e/secret.txt",
        "/..%2fsecret.txt",
        "/%2E%2E%2Fsecret.txt",
        "//../secret.txt",
        "/./../secret.txt",
        "/..\\secret.txt",
        "/app.js",          // a symbolic link out of the folder
        "/lib/leaflet.js",  // likewise, by an absolute link
        "http://127.0.0.1/../secret.txt",
    };
    for (const char *t : targets) {
        std::string answer =
            raw_request(std::string("GET ") + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        int status = status_of(answer);
        EXPECT_TRUE(status == 404 || status == 400 || status == 403) << t << " -> " << status;
        // Checked apart from the status, since an error answer could still carry the file's text.
        EXPECT_EQ(answer.find("TOP SECRET"), std::string::npos) << t;
    }
    // The server is still up and right after all of them.
    EXPECT_EQ(status_of(raw_request("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), 200);
}

TEST_F(HttpServer, ManyConcurrentClientsAllGetWholeDocuments)
{
    constexpr int kClients = 24, kRequests = 20;
    std::atomic_int ok{0}, bad{0};
    std::atomic_bool publishing{true};
    std::thread publisher([&] {
        // The demodulation thread's side: publications keep coming.
        for (uint64_t t = 2; publishing.load(); ++t)
            liveBuffer(t * 12000000, true);
    });
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        // The index is captured by value, as the loop changes it while the threads run.
        clients.emplace_back([&, i] {
            httplib::Client c("127.0.0.1", httpPort());
            c.set_keep_alive(true);
            c.set_read_timeout(10, 0);
            const char *docs[] = {"/data/aircraft.json", "/data/stats.json", "/data/trails.json", "/"};
            for (int k = 0; k < kRequests; ++k) {
                // The offset makes clients ask for different documents at the same moment: client
                // 1 begins with stats, then trails, the page and aircraft. Over 20 requests each
                // client fetches each of the four five times.
                auto r = c.Get(docs[(i + k) % 4]);
                bool good = r && r->status == 200;
                // Only JSON bodies are parsed; the page begins with '<'.
                if (good && r->body[0] == '{')
                    good = json::accept(r->body);
                (good ? ok : bad)++;
            }
        });
    }
    for (std::thread &t : clients)
        t.join();
    // Cleared only after the clients have finished, so publications overlap all their requests.
    publishing = false;
    publisher.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(ok.load(), kClients * kRequests);
}

TEST_F(HttpServer, ATakenPortIsAClearFailure)
{
    // Frees the shared server so that httpStart can be called anew; TearDownTestSuite stops the
    // one started below.
    httpStop();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one, and getsockname then tells
    // which. The socket stays open and listening until the failed start has been checked.
    ASSERT_EQ(bind(fd, (struct sockaddr *)&sa, sizeof sa), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    socklen_t len = sizeof sa;
    ASSERT_EQ(getsockname(fd, (struct sockaddr *)&sa, &len), 0);
    int port = ntohs(sa.sin_port);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(httpStart("127.0.0.1", port, nullptr));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot serve HTTP on 127.0.0.1 port " + std::to_string(port)), std::string::npos) << err;
    close(fd);
    // Without a folder the documents are still served and the page is not.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(httpStart("127.0.0.1", 0, nullptr));
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("no web folder found"), std::string::npos) << err;
    // A new client is needed because the restarted server has its own port.
    httplib::Client c("127.0.0.1", httpPort());
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 404);
    auto doc = c.Get("/data/stats.json");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, 200);
}
