// The network outputs: one TCP listener per format, any number of clients.
//
// The demodulation thread copies each accepted message into a bounded
// single-producer ring and, once per buffer, wakes the network thread
// through an eventfd. The network thread (standalone Asio, one io_context)
// encodes each message once per format that has clients and appends it to
// every client's own send buffer; a client whose unsent bytes pass the
// limit is disconnected, counted and logged once. Nothing the network thread
// does waits on a client: every socket operation is asynchronous.
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output.h"
#include "sdr.h"
#include "track.h"

struct net_config netConfig = {false, nullptr, {30005, 30002, 30003, 0}, NET_DEFAULT_CLIENT_BUFFER, 0};

namespace {

using asio::ip::tcp;

// Messages the ring holds: about four seconds of a busy sky in real time.
constexpr size_t QUEUE_SIZE = 4096;
constexpr size_t QUEUE_MASK = QUEUE_SIZE - 1;
static_assert((QUEUE_SIZE & QUEUE_MASK) == 0, "the ring size must be a power of two");
// Clients each port takes at once; more are accepted and closed at once.
constexpr size_t MAX_CLIENTS_PER_PORT = 1024;
// How long the final flush may take before the remaining clients are closed.
constexpr auto FLUSH_DEADLINE = std::chrono::seconds(3);
// The demodulation thread wakes the network thread at most this often
// (a buffer of samples lasts about 55 ms in real time, so a live input
// wakes it once per buffer; a fast file decode batches many buffers).
constexpr uint64_t WAKE_INTERVAL_MS = 20;
// Kernel send buffer of each client socket (Linux doubles it for its own
// book-keeping): ample for a stream of a few hundred kB/s across a slow link.
constexpr int CLIENT_SNDBUF = 64 * 1024;
// After an accept failure (out of descriptors), the listener rests this long.
constexpr auto ACCEPT_RETRY = std::chrono::milliseconds(100);

struct net_item {
    struct modesMessage mm;
    char callsign[9];  // the tracker's callsign for the address, for SBS
};

struct format_counters {
    uint64_t clients;       // accepted
    uint64_t messages;      // encoded and handed to the clients
    uint64_t bytes;         // written to the sockets, all clients
    uint64_t dropped_slow;  // disconnected for falling behind
    uint64_t refused;       // closed at once: the port had its most clients
    unsigned most_at_once;
};

struct client {
    explicit client(asio::io_context &io) : sock(io) {}
    tcp::socket sock;
    net_format fmt = NET_BEAST;
    std::vector<unsigned char> pending;   // appended, not yet handed to the socket
    std::vector<unsigned char> inflight;  // being written
    bool writing = false;
    bool open = true;
    std::string peer;
    unsigned char rbuf[512];
};
using client_ptr = std::shared_ptr<client>;

struct listener {
    explicit listener(asio::io_context &io) : acc(io), retry(io) {}
    tcp::acceptor acc;
    asio::steady_timer retry;
    net_format fmt = NET_BEAST;
    bool accept_error_logged = false;
};

struct net_state {
    asio::io_context io;
    std::vector<std::unique_ptr<listener>> listeners;
    std::vector<client_ptr> clients[NET_FORMATS];
    format_counters counters[NET_FORMATS] = {};
    std::atomic<unsigned> connected{0};
    std::atomic<unsigned> connected_by_format[NET_FORMATS] = {};

    // The ring: head written by the demodulation thread, tail by the
    // network thread.
    std::unique_ptr<net_item[]> ring;
    std::atomic<size_t> head{0};
    std::atomic<size_t> tail{0};
    size_t pushed_since_wake = 0;   // demodulation thread
    uint64_t last_wake_ms = 0;      // demodulation thread
    uint64_t queue_full_drops = 0;  // demodulation thread
    uint64_t queue_full_waits = 0;  // demodulation thread
    bool lossless = false;

    int event_fd = -1;
    std::unique_ptr<asio::posix::stream_descriptor> wake;
    uint64_t wake_value = 0;
    std::unique_ptr<asio::steady_timer> deadline;

    std::atomic<bool> stopping{false};
    std::atomic<bool> thread_done{false};
    bool finishing = false;  // network thread: the final flush has begun
    bool running = false;
    std::thread thread;
};

net_state *net = nullptr;

size_t encode(net_format fmt, const net_item &it, unsigned char *buf, size_t len)
{
    switch (fmt) {
    case NET_BEAST:
        return netEncodeBeast(&it.mm, buf, len);
    case NET_RAW:
        return netEncodeAvr(&it.mm, (char *)buf, len);
    case NET_SBS: {
        struct sbs_context ctx;
        memcpy(ctx.callsign, it.callsign, sizeof ctx.callsign);
        ctx.logged_ms = mstime();
        return netEncodeSbs(&it.mm, &ctx, (char *)buf, len);
    }
    case NET_JSON: {
        int need = outputFormatLine(&it.mm, OUTPUT_JSON, (char *)buf, len);
        if (need < 0 || (size_t)need + 1 >= len)
            return 0;
        buf[need] = '\n';
        return (size_t)need + 1;
    }
    case NET_FORMATS:
        break;
    }
    return 0;
}

void check_finished(void);

// Closes a client's socket; its pending handlers end with operation_aborted.
// The lists drop closed clients in after_event.
void close_client(const client_ptr &c)
{
    if (!c->open)
        return;
    c->open = false;
    asio::error_code ec;
    // Read what the client sent last, so that the close sends no reset that
    // could cut off data it has not read yet.
    size_t avail = c->sock.available(ec);
    while (!ec && avail > 0) {
        size_t n = c->sock.read_some(asio::buffer(c->rbuf), ec);
        avail = n < avail ? avail - n : 0;
    }
    c->sock.close(ec);
    net->connected_by_format[c->fmt].fetch_sub(1);
    net->connected.fetch_sub(1);
}

// Ends every handler: forgets closed clients and, during the final flush,
// closes the clients that have been handed everything.
void after_event(void)
{
    for (auto &v : net->clients)
        std::erase_if(v, [](const client_ptr &c) { return !c->open; });
    if (net->finishing)
        check_finished();
}

void kick_write(const client_ptr &c)
{
    if (!c->open || c->writing || c->pending.empty())
        return;
    c->inflight.clear();
    c->inflight.swap(c->pending);
    c->writing = true;
    asio::async_write(c->sock, asio::buffer(c->inflight), [c](const asio::error_code &ec, size_t n) {
        c->writing = false;
        net->counters[c->fmt].bytes += n;
        if (ec)
            close_client(c);  // reset or gone
        else
            kick_write(c);
        after_event();
    });
}

void start_read(const client_ptr &c)
{
    // Whatever a client sends is read and ignored.
    c->sock.async_read_some(asio::buffer(c->rbuf), [c](const asio::error_code &ec, size_t) {
        if (!c->open)
            return;
        // End of file is a half-closed client: it sends no more but may
        // still read, so it stays until a write fails.
        if (!ec)
            start_read(c);
        else if (ec != asio::error::eof)
            close_client(c);
        after_event();
    });
}

void append(const client_ptr &c, const unsigned char *data, size_t n)
{
    size_t behind = c->pending.size() + (c->writing ? c->inflight.size() : 0);
    if (behind + n > netConfig.client_buffer) {
        net->counters[c->fmt].dropped_slow += 1;
        fprintf(stderr, "skyloom: %s client %s fell %zu bytes behind; disconnected\n", netFormatName(c->fmt),
                c->peer.c_str(), behind);
        close_client(c);
        return;
    }
    c->pending.insert(c->pending.end(), data, data + n);
}

// Each message is encoded once per format that has clients.
void fan_out(const net_item &it)
{
    unsigned char buf[4096];
    for (int f = 0; f < NET_FORMATS; ++f) {
        if (net->clients[f].empty())
            continue;
        size_t n = encode((net_format)f, it, buf, sizeof buf);
        if (!n)
            continue;
        net->counters[f].messages += 1;
        for (const client_ptr &c : net->clients[f])
            if (c->open)
                append(c, buf, n);
    }
}

void drain_queue(void)
{
    size_t t = net->tail.load(std::memory_order_relaxed);
    for (;;) {
        size_t h = net->head.load(std::memory_order_acquire);
        if (t == h)
            break;
        while (t != h) {
            fan_out(net->ring[t & QUEUE_MASK]);
            ++t;
            if ((t & 63) == 0)
                net->tail.store(t, std::memory_order_release);
        }
        net->tail.store(t, std::memory_order_release);
    }
    for (auto &v : net->clients)
        for (const client_ptr &c : v)
            kick_write(c);
}

// The final flush: once a client has been handed all its bytes, our side of
// the connection is closed; when no client is left the thread's work ends.
void check_finished(void)
{
    bool all_closed = true;
    for (auto &v : net->clients) {
        for (const client_ptr &c : v) {
            if (!c->open)
                continue;
            if (c->writing || !c->pending.empty()) {
                all_closed = false;
                continue;
            }
            asio::error_code ec;
            c->sock.shutdown(tcp::socket::shutdown_send, ec);
            close_client(c);
        }
    }
    if (all_closed) {
        asio::error_code ec;
        if (net->deadline)
            net->deadline->cancel();
        if (net->wake)
            net->wake->close(ec);
    }
}

void begin_finish(void)
{
    net->finishing = true;
    asio::error_code ec;
    for (auto &l : net->listeners) {
        l->acc.close(ec);
        l->retry.cancel();
    }
    drain_queue();
    net->deadline = std::make_unique<asio::steady_timer>(net->io, FLUSH_DEADLINE);
    net->deadline->async_wait([](const asio::error_code &e) {
        if (e)
            return;
        // Clients that did not take their bytes in time are closed as they are.
        for (auto &v : net->clients)
            for (const client_ptr &c : v)
                close_client(c);
        after_event();
    });
    after_event();
}

void arm_wake(void)
{
    net->wake->async_read_some(asio::buffer(&net->wake_value, sizeof net->wake_value),
                               [](const asio::error_code &ec, size_t) {
                                   if (ec)
                                       return;
                                   drain_queue();
                                   if (net->stopping.load() && !net->finishing) {
                                       begin_finish();
                                       if (!net->wake->is_open())
                                           return;
                                   }
                                   arm_wake();
                               });
}

std::string peer_name(const tcp::socket &s)
{
    asio::error_code ec;
    tcp::endpoint ep = s.remote_endpoint(ec);
    if (ec)
        return "(unknown)";
    return ep.address().to_string() + ":" + std::to_string(ep.port());
}

void start_accept(listener *l)
{
    l->acc.async_accept([l](const asio::error_code &ec, tcp::socket sock) {
        if (ec == asio::error::operation_aborted || net->finishing)
            return;
        if (ec) {
            // Out of descriptors or memory: rest, then try again.
            if (!l->accept_error_logged) {
                fprintf(stderr, "skyloom: %s output cannot accept a client: %s\n", netFormatName(l->fmt),
                        ec.message().c_str());
                l->accept_error_logged = true;
            }
            l->retry.expires_after(ACCEPT_RETRY);
            l->retry.async_wait([l](const asio::error_code &e) {
                if (!e)
                    start_accept(l);
            });
            return;
        }
        format_counters &cnt = net->counters[l->fmt];
        if (net->connected_by_format[l->fmt].load() >= MAX_CLIENTS_PER_PORT) {
            cnt.refused += 1;
            asio::error_code e;
            sock.close(e);
            start_accept(l);
            return;
        }
        auto c = std::make_shared<client>(net->io);
        c->sock = std::move(sock);
        c->fmt = l->fmt;
        c->peer = peer_name(c->sock);
        asio::error_code e;
        c->sock.set_option(tcp::no_delay(true), e);
        // A fixed kernel send buffer: the client's own buffer is then what
        // bounds how far it may fall behind (the kernel's self-tuning would
        // add up to some MiB per client on top).
        c->sock.set_option(asio::socket_base::send_buffer_size(CLIENT_SNDBUF), e);
        net->clients[l->fmt].push_back(c);
        cnt.clients += 1;
        unsigned now = net->connected_by_format[l->fmt].fetch_add(1) + 1;
        if (now > cnt.most_at_once)
            cnt.most_at_once = now;
        net->connected.fetch_add(1);
        start_read(c);
        start_accept(l);
    });
}

// Opens one listener; prints the reason and returns false when it cannot.
bool open_listener(net_format fmt, const tcp::endpoint &ep, const char *addr_text)
{
    auto l = std::make_unique<listener>(net->io);
    l->fmt = fmt;
    asio::error_code ec;
    l->acc.open(ep.protocol(), ec);
    if (!ec)
        l->acc.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        l->acc.bind(ep, ec);
    if (!ec)
        l->acc.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        fprintf(stderr, "skyloom: cannot listen on %s port %u (%s output): %s\n", addr_text, ep.port(),
                netFormatName(fmt), ec.message().c_str());
        return false;
    }
    net->listeners.push_back(std::move(l));
    return true;
}

// Room for many clients: the soft descriptor limit up to the hard one.
void raise_descriptor_limit(void)
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return;
    rlim_t want = 4 * MAX_CLIENTS_PER_PORT + 256;
    if (rl.rlim_cur >= want)
        return;
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > want ? want : rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
}

uint64_t monotonic_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

void wake_network_thread(void)
{
    net->pushed_since_wake = 0;
    net->last_wake_ms = monotonic_ms();
    uint64_t one = 1;
    // Non-blocking; a full counter already means "wake up".
    ssize_t r = write(net->event_fd, &one, sizeof one);
    (void)r;
}

void discard_state(void)
{
    delete net;
    net = nullptr;
}

}  // namespace

const char *netBindAddress(void)
{
    return netConfig.bind_address && *netConfig.bind_address ? netConfig.bind_address : "127.0.0.1";
}

const char *netFormatName(enum net_format fmt)
{
    static const char *const names[NET_FORMATS] = {"beast", "raw", "sbs", "json"};
    return fmt >= 0 && fmt < NET_FORMATS ? names[fmt] : "unknown";
}

bool netStart(void)
{
    if (net)
        return true;
    net = new net_state;
    // A numeric address only: no name lookup (nothing that can hang on DNS).
    const char *addr = netBindAddress();
    asio::error_code aec;
    asio::ip::address ip = asio::ip::make_address(addr, aec);
    for (int f = 0; f < NET_FORMATS; ++f) {
        unsigned port = netConfig.port[f];
        if (!port)
            continue;
        if (aec) {
            fprintf(stderr, "skyloom: cannot listen on %s port %u (%s output): not an IPv4 or IPv6 address\n", addr,
                    port, netFormatName((net_format)f));
            discard_state();
            return false;
        }
        if (!open_listener((net_format)f, tcp::endpoint(ip, (unsigned short)port), addr)) {
            discard_state();
            return false;
        }
    }
    if (net->listeners.empty()) {
        fprintf(stderr, "skyloom: --net is given but every network port is 0\n");
        discard_state();
        return false;
    }
    net->event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (net->event_fd < 0) {
        fprintf(stderr, "skyloom: cannot create the network thread's wake-up descriptor: %s\n", strerror(errno));
        discard_state();
        return false;
    }
    net->wake = std::make_unique<asio::posix::stream_descriptor>(net->io, net->event_fd);
    net->ring = std::make_unique<net_item[]>(QUEUE_SIZE);
    raise_descriptor_limit();

    for (auto &l : net->listeners) {
        asio::error_code ec;
        tcp::endpoint ep = l->acc.local_endpoint(ec);
        fprintf(stderr, "skyloom: %s output on %s port %u\n", netFormatName(l->fmt), ep.address().to_string().c_str(),
                ep.port());
        start_accept(l.get());
    }
    arm_wake();

    // The thread takes no signals: the main thread handles them.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    net->thread = std::thread([] {
        net->io.run();
        net->thread_done.store(true);
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    net->running = true;
    return true;
}

bool netRunning(void)
{
    return net && net->running;
}

unsigned netClientCount(void)
{
    return net ? net->connected.load() : 0;
}

bool netWaitClients(unsigned n)
{
    while (net && net->connected.load() < n) {
        if (net->thread_done.load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return net != nullptr;
}

void netSetLossless(bool lossless)
{
    if (net)
        net->lossless = lossless;
}

void netSink(const struct modesMessage *mm, void *)
{
    if (!net || !net->running || net->connected.load(std::memory_order_relaxed) == 0)
        return;
    size_t h = net->head.load(std::memory_order_relaxed);
    if (h - net->tail.load(std::memory_order_acquire) >= QUEUE_SIZE) {
        wake_network_thread();
        if (!net->lossless) {
            net->queue_full_drops += 1;
            return;
        }
        // A file waits for the network thread, which only does bounded work.
        net->queue_full_waits += 1;
        while (h - net->tail.load(std::memory_order_acquire) >= QUEUE_SIZE) {
            if (net->thread_done.load())
                return;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    net_item &it = net->ring[h & QUEUE_MASK];
    it.mm = *mm;
    it.callsign[0] = 0;
    if (net->connected_by_format[NET_SBS].load(std::memory_order_relaxed)) {
        const struct aircraft *a = trackFind(mm->addr);
        if (a && a->callsign_valid)
            memcpy(it.callsign, a->callsign, sizeof it.callsign);
    }
    net->head.store(h + 1, std::memory_order_release);
    if (++net->pushed_since_wake >= QUEUE_SIZE / 4)
        wake_network_thread();
}

void netFlush(void)
{
    if (net && net->running && net->pushed_since_wake && monotonic_ms() - net->last_wake_ms >= WAKE_INTERVAL_MS)
        wake_network_thread();
}

void netStop(void)
{
    if (!net || !net->running)
        return;
    net->stopping.store(true);
    wake_network_thread();
    net->thread.join();
    net->running = false;
    // The counters stay for netPrintStats; the sockets are all closed.
    net->listeners.clear();
    for (auto &v : net->clients)
        v.clear();
    net->wake.reset();
    net->deadline.reset();
}

void netPrintStats(FILE *f)
{
    if (!net)
        return;
    for (int i = 0; i < NET_FORMATS; ++i) {
        if (!netConfig.port[i])
            continue;
        const format_counters &c = net->counters[i];
        char label[64];
        snprintf(label, sizeof label, "%s output (port %u):", netFormatName((net_format)i), netConfig.port[i]);
        fprintf(f,
                "  %-34s %llu clients (%u at once), %llu messages, %llu bytes sent, "
                "%llu dropped for falling behind\n",
                label, (unsigned long long)c.clients, c.most_at_once, (unsigned long long)c.messages,
                (unsigned long long)c.bytes, (unsigned long long)c.dropped_slow);
        if (c.refused)
            fprintf(f, "  %-34s %llu\n", "  refused, port full:", (unsigned long long)c.refused);
    }
    if (net->queue_full_drops)
        fprintf(f, "  %-34s %llu\n", "network queue full, not sent:", (unsigned long long)net->queue_full_drops);
    if (net->queue_full_waits)
        fprintf(f, "  %-34s %llu\n", "network queue full, waited:", (unsigned long long)net->queue_full_waits);
}
