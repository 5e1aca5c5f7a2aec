// skyloom: decodes Mode S and Mode A/C replies from a recording, standard
// input or an SDR. The reader thread runs the selected source; the
// demodulation thread takes the buffers from the FIFO in order and runs the
// demodulators; the main thread waits for the end of input or a stop signal.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "autogain.h"
#include "demod.h"
#include "pipeline.h"
#include "icao_filter.h"
#include "kiln.h"
#include "decode.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "service.h"
#include "sdr.h"
#include "sources.h"
#include "track.h"
#include "live.h"
#if SKYLOOM_HAVE_HTTP
#include "http_server.h"
#endif

#if SKYLOOM_HAVE_IFILE
#include "../../sources/sdr_ifile.h"
#endif

namespace {

// Exit statuses.
constexpr int EXIT_OK = 0;
constexpr int EXIT_RUNTIME = 1;  // input could not be opened or read, output failed

struct app_state {
    const struct source_ops *source;
    pthread_t reader;
    pthread_t demod;
    pthread_t main_thread;
    std::atomic_bool reader_done;
    std::atomic_bool demod_done;
    std::atomic_bool source_failed;  // Run reported a streaming failure
    std::atomic_bool output_broken;
    struct timespec start_wall;
    bool http_running;
    uint64_t last_ticks;  // receive time of the end of the latest buffer
    unsigned threads;     // threads demodulating Mode S (workers, with more than one)
    unsigned window;      // buffers in flight with more than one
    double demod_cpu_s;   // the demodulation thread's processor time
    double reader_cpu_s;  // the reader thread's
    bool modeac_merged;   // the parallel decode runs the Mode A/C detector (parallelMerge)
};

app_state app;

void *reader_main(void *)
{
    if (!app.source->run())
        app.source_failed.store(true);
    app.reader_cpu_s = threadCpuSeconds();
    app.reader_done.store(true);
    // Wake the main thread at once rather than at its next poll.
    pthread_kill(app.main_thread, SIGUSR2);
    return nullptr;
}

// A buffer's turn, before its Mode S demodulation: counted, and the clock
// moved to it.
void begin_buffer(struct mag_buf *buf)
{
    Modes.stats_current.buffers++;
    if (buf->validLength > buf->overlap)
        Modes.stats_current.samples += buf->validLength - buf->overlap;
    if (buf->flags & MAGBUF_DISCONTINUOUS)
        Modes.stats_current.samples_dropped += buf->dropped;
    receiverClockTake(buf);
}

// A buffer's turn, after its Mode S demodulation.
void end_buffer(struct mag_buf *buf)
{
    if (Modes.mode_ac && !app.modeac_merged)
        app_opts.modeac_demodulate(buf);
    gainControlBuffer(buf);
    icaoFilterExpire();
    if (app.threads > 1)
        parallelPublish();
    app.last_ticks = buf->sampleTimestamp + 5ull * buf->validLength;
    liveBuffer(app.last_ticks, false);
    if (app.threads > 1)
        parallelRelease(buf);
    else
        fifo_release(buf);
    progressBuffer();
    outputFlush();
    netFlush();
    if (outputFailed() && !app.output_broken.load()) {
        // Nobody reads the output any more: stop the input.
        app.output_broken.store(true);
        Modes.exit.store(1);
    }
}

// One thread: the buffers demodulated in FIFO order.
void demod_in_order(void)
{
    for (;;) {
        struct mag_buf *buf = fifo_dequeue(100);
        if (!buf) {
            if (fifo_finished())
                break;
            liveIdle();  // no buffer for a while: publish what the last ones brought
            continue;
        }
        begin_buffer(buf);
        app_demodulate(buf);
        end_buffer(buf);
    }
}

// A queued buffer for the parallel decode's window, or null.
struct mag_buf *take_buffer(void)
{
    struct mag_buf *buf = fifo_dequeue(0);
    if (buf)
        receiverClockStamp(buf);
    return buf;
}

// Several threads (parallel.cpp): every queued buffer handed to the workers
// up to the window (an idle worker takes them too), then the oldest merged;
// in the same order as one thread.
void demod_parallel(void)
{
    parallelTakeFrom(take_buffer);
    for (;;) {
        parallelTake();
        if (parallelInFlight() == 0) {
            if (fifo_wait_queued(100))
                continue;
            // A worker takes a buffer and counts it in flight at once.
            if (fifo_finished()) {
                if (parallelInFlight() == 0)
                    break;
                continue;
            }
            liveIdle();
            continue;
        }
        struct mag_buf *buf = parallelMerge(begin_buffer, 1);
        if (buf)
            end_buffer(buf);
    }
    // Nothing more comes: the workers exit meanwhile.
    parallelFinish();
}

void *demod_main(void *)
{
    if (app.threads > 1)
        demod_parallel();
    else
        demod_in_order();
    liveBuffer(app.last_ticks, true);
    outputFlush();
    netFlush();
    app.demod_cpu_s = threadCpuSeconds();
    app.demod_done.store(true);
    pthread_kill(app.main_thread, SIGUSR2);
    return nullptr;
}

#if SKYLOOM_HAVE_HTTP
void live_sink(const struct modesMessage *mm, void *)
{
    liveMessage(mm);
}
#endif

// Starts the live view's HTTP server when --net or --http-port asks for it.
// Returns false after a message when it cannot.
bool start_http(void)
{
    if (!netConfig.enabled && app_opts.http_port < 0)
        return true;
#if SKYLOOM_HAVE_HTTP
    int port = app_opts.http_port < 0 ? 8080 : app_opts.http_port;
    const char *address = netBindAddress();
    char web_dir[4096];
    bool have_page = httpFindWebDir(web_dir, sizeof web_dir);
    if (!liveEnable())
        return false;
    if (!outputAddSink("live", live_sink, nullptr))
        return false;
    if (netRunning())
        liveSetNetClientCount(netClientCount);
    if (!httpStart(address, port, have_page ? web_dir : nullptr))
        return false;
    app.http_running = true;
    bool v6 = strchr(address, ':') != nullptr;
    fprintf(stderr, "skyloom: live view on http://%s%s%s:%d/\n", v6 ? "[" : "", address, v6 ? "]" : "", httpPort());
    return true;
#else
    // The network outputs work without it; say once that the live view is off.
    fprintf(stderr, "skyloom: this build has no HTTP server (cpp-httplib was not found when it was built);"
                    " the live view is off\n");
    return true;
#endif
}

void stop_http(void)
{
#if SKYLOOM_HAVE_HTTP
    if (app.http_running)
        httpStop();
    app.http_running = false;
#endif
    liveDisable();
}

void on_wakeup(int)
{
    // Only interrupts a blocking read of the reader thread.
}

double dbfs(double power)
{
    return power > 0 ? 10.0 * std::log10(power) : -INFINITY;
}

void print_stats(double wall_seconds)
{
    const struct stats &s = Modes.stats_current;
    FILE *f = stderr;
    double signal_seconds = (double)s.samples / Modes.sample_rate;
    fprintf(f, "Statistics:\n");
    fprintf(f, "  %-34s %llu\n", "buffers demodulated:", (unsigned long long)s.buffers);
    fprintf(f, "  %-34s %llu (%.3f s of signal)\n", "samples demodulated:", (unsigned long long)s.samples,
            signal_seconds);
    fprintf(f, "  %-34s %llu\n", "samples dropped:", (unsigned long long)s.samples_dropped);
    fprintf(f, "  %-34s %u\n", "Mode S preambles:", s.demod_preambles);
    fprintf(f, "  %-34s %u\n", "rejected, bad:", s.demod_rejected_bad);
    fprintf(f, "  %-34s %u\n", "rejected, unknown address:", s.demod_rejected_unknown_icao);
    fprintf(f, "  %-34s %u\n", "accepted, no bit corrected:", s.demod_accepted[0]);
    fprintf(f, "  %-34s %u\n", "accepted, 1 bit corrected:", s.demod_accepted[1]);
    fprintf(f, "  %-34s %u\n", "accepted, 2 bits corrected:", s.demod_accepted[2]);
    fprintf(f, "  %-34s %llu\n",
            "dropped, unknown addr. near noise:", (unsigned long long)sinkCounts().dropped_near_noise);
    fprintf(f, "  %-34s %llu\n",
            "dropped, unconfirmed DF11 code:", (unsigned long long)sinkCounts().dropped_unconfirmed_code);
    fprintf(f, "  %-34s %llu\n", "held, corrected from new address:", (unsigned long long)trackCounts().unconfirmed);
    fprintf(f, "  %-34s %llu\n",
            "dropped, disagrees with aircraft:", (unsigned long long)sinkCounts().dropped_implausible);
    fprintf(f, "  %-34s %u\n", "Mode A/C replies:", s.demod_modeac);
    if (Modes.mode_ac && app_opts.modeac_demodulate == demodulate2400ACFine) {
        const struct modeac_counts ac = modeacCounts();
        fprintf(f, "  %-34s %llu\n", "Mode A/C candidates:", (unsigned long long)ac.candidates);
        fprintf(f, "  %-34s %llu\n", "Mode A/C dropped, weak:", (unsigned long long)ac.weak);
        fprintf(f, "  %-34s %llu\n", "Mode A/C dropped, Mode S overlap:", (unsigned long long)ac.overlapped_mode_s);
        fprintf(f, "  %-34s %llu\n", "Mode A/C dropped, unconfirmed:", (unsigned long long)ac.unconfirmed);
        fprintf(f, "  %-34s %llu\n", "Mode A/C reported when repeated:", (unsigned long long)ac.confirmed_late);
        fprintf(f, "  %-34s %llu\n", "Mode A/C repeated, contested:", (unsigned long long)ac.contested);
        fprintf(f, "  %-34s %llu\n", "Mode A/C maybe interleaved:", (unsigned long long)ac.garbled);
        fprintf(f, "  %-34s %llu\n", "Mode A/C matched to Mode S:", (unsigned long long)ac.matched);
    }
    double noise = s.noise_power_count ? s.noise_power_sum / (double)s.noise_power_count : 0;
    double signal = s.signal_power_count ? s.signal_power_sum / (double)s.signal_power_count : 0;
    fprintf(f, "  %-34s %.1f dBFS\n", "mean noise power:", dbfs(noise));
    fprintf(f, "  %-34s %.1f dBFS\n", "mean signal power:", dbfs(signal));
    fprintf(f, "  %-34s %.1f dBFS\n", "peak signal power:", dbfs(s.peak_signal_power));
    fprintf(f, "  %-34s %u\n", "strong signals (> -3 dBFS):", s.strong_signal_count);
    fprintf(f, "  messages by DF:");
    bool any = false;
    for (int df = 0; df < 32; ++df) {
        if (s.messages_by_df[df]) {
            fprintf(f, " DF%d %llu", df, (unsigned long long)s.messages_by_df[df]);
            any = true;
        }
    }
    fprintf(f, "%s\n", any ? "" : " none");
    fprintf(f, "  %-34s global %llu, local %llu, failed %llu\n", "positions:", (unsigned long long)s.positions_global,
            (unsigned long long)s.positions_local, (unsigned long long)s.positions_failed);
    fprintf(f, "  %-34s %u\n", "aircraft:", trackCount());
#if SKYLOOM_HAVE_IFILE
    struct ifile_pacing pacing = ifilePacing();
    if (Modes.sdr_type == SDR_IFILE && pacing.throttled)
        fprintf(f, "  %-34s %u, at most %.1f s behind\n", "throttle, buffers late (> 0.5 s):", pacing.late_buffers,
                pacing.most_behind_s);
#endif
    if (app.threads > 1) {
        const struct parallel_counts p = parallelCounts();
        fprintf(f, "  %-34s %u threads; %llu buffers from the workers' records,\n", "parallel decode:", app.threads,
                (unsigned long long)p.replayed);
        fprintf(f, "  %-34s %llu demodulated again (%llu for an answer, %llu for the skip),\n", "",
                (unsigned long long)(p.rerun_answer + p.rerun_skip), (unsigned long long)p.rerun_answer,
                (unsigned long long)p.rerun_skip);
        fprintf(f, "  %-34s %llu in order, %llu worker runs repeated (%llu for the skip, %llu for the filter)\n", "",
                (unsigned long long)p.in_order, (unsigned long long)(p.restarted + p.restarted_view),
                (unsigned long long)p.restarted, (unsigned long long)p.restarted_view);
        fprintf(f, "  %-34s %llu late worker runs taken over by the merging thread\n", "",
                (unsigned long long)p.taken_over);
        if (app.modeac_merged)
            fprintf(f, "  %-34s Mode A/C of %llu buffers from the workers, %llu detected again\n", "",
                    (unsigned long long)p.modeac_replayed, (unsigned long long)p.modeac_here);
        // The merging thread's work is what stays serial: the limit of the
        // speed-up, and less noisy than the wall time on a shared machine.
        fprintf(f, "  %-34s merging thread %.3f s (%.3f s of it polling),\n", "processor time:", app.demod_cpu_s,
                p.merge_poll_cpu_s);
        fprintf(f, "  %-34s workers %.3f s (%.3f s of it polling), reader %.3f s\n", "", p.worker_cpu_s,
                p.worker_poll_cpu_s, app.reader_cpu_s);
    } else if (app.demod_cpu_s > 0) {
        fprintf(f, "  %-34s demodulation thread %.3f s, reader %.3f s\n", "processor time:", app.demod_cpu_s,
                app.reader_cpu_s);
    }
    autogainPrintStats(f);
    fprintf(f, "  %-34s %.3f s\n", "wall time:", wall_seconds);
    if (wall_seconds > 0)
        fprintf(f, "  %-34s %.1fx\n", "ratio to real time:", signal_seconds / wall_seconds);
    netPrintStats(f);
}

// Processors this process may run on.
unsigned processor_count(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (unsigned)online : 1;
}

double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    modesInitDefaults();
    // Every source built in starts from its defaults before options are read
    // (and before its help, which shows the defaults).
    unsigned count = 0;
    const struct source_ops *table = sourceTable(&count);
    for (unsigned i = 0; i < count; ++i)
        if (table[i].available)
            table[i].initConfig();
    for (int j = 1; j < argc; ++j) {
        if (!strcmp(argv[j], "--help") || !strcmp(argv[j], "-h")) {
            show_help();
            return EXIT_OK;
        }
        if (!strcmp(argv[j], "--man-page")) {
            printManPage(stdout);
            return EXIT_OK;
        }
        if (!strcmp(argv[j], "--version")) {
            printf("skyloom %s\n", SKYLOOM_VERSION);
            return EXIT_OK;
        }
    }

    int rc = configLoadAndSelectSource(argc, argv);
    if (rc >= 0)
        return rc;
    app.source = app_opts.source;
    rc = parse_options(argc, argv);
    if (rc >= 0)
        return rc;

    kiln_init();
    if (app_opts.list_kernels) {
        kiln_list(stdout);
        return EXIT_OK;
    }

    outputInit(Modes.output_format, STDOUT_FILENO);
    outputClearSinks();
    if (Modes.output_format != OUTPUT_NONE && !outputAddSink("stdout", outputWriterSink, nullptr))
        return EXIT_RUNTIME;
    icaoFilterInit();
    trackInit();
    liveInit();
    liveSetTileUrl(app_opts.http_tiles);
    // A recording decodes the same at any speed: state ages by its samples.
    if (Modes.sdr_type == SDR_IFILE)
        receiverClockUseSamples(mstime());

    if (Modes.sdr_type == SDR_NONE) {
        fprintf(stderr, "skyloom: device type 'none' reads no samples\n");
        if (Modes.show_stats)
            print_stats(0);
        return EXIT_OK;
    }

    // The listeners are bound before any input is read, so that a port in
    // use ends the program at once.
    if (netConfig.enabled) {
        if (!netStart() || !outputAddSink("net", netSink, nullptr)) {
            netStop();
            return EXIT_RUNTIME;
        }
        // A file can wait for the network thread; a device cannot.
        netSetLossless(Modes.sdr_type == SDR_IFILE);
        if (netConfig.wait_clients) {
            fprintf(stderr, "skyloom: waiting for %u network client%s\n", netConfig.wait_clients,
                    netConfig.wait_clients == 1 ? "" : "s");
            netWaitClients(netConfig.wait_clients);
        }
    }

    // A recording is decoded on every processor unless asked otherwise; a
    // radio on one thread (its buffers come at capture speed anyway).
    app.threads = app_opts.threads ? app_opts.threads : Modes.sdr_type == SDR_IFILE ? processor_count() : 1;
    // Room for the workers to run ahead while the merge waits for the oldest
    // (each works on two buffers in turn; and a worker the system holds up
    // on a loaded machine delays the merge, not the others: six buffers a
    // thread keep the others busy for some milliseconds meanwhile).
    app.window = 6 * app.threads + 2;
    unsigned fifo_buffers = app.threads > 1 ? app.window + FIFO_DEFAULT_BUFFERS / 2 : FIFO_DEFAULT_BUFFERS;
    if (!fifo_create(fifo_buffers, FIFO_DEFAULT_SAMPLES, FIFO_DEFAULT_OVERLAP)) {
        netStop();
        return EXIT_RUNTIME;
    }
    if (!app.source->open()) {
        app.source->close();
        fifo_destroy();
        netStop();
        return EXIT_RUNTIME;
    }
#if SKYLOOM_HAVE_IFILE
    // A parallel file decode converts the samples on the workers too.
    if (app.threads > 1 && Modes.sdr_type == SDR_IFILE && !Modes.dc_filter &&
        !fifo_defer_conversion(ifileBytesPerSample())) {
        app.source->close();
        fifo_destroy();
        netStop();
        return EXIT_RUNTIME;
    }
#endif
    if (app_opts.adaptive_gain)
        autogainStart(app.source);  // without gain control the program goes on at its gain
    progressStart(Modes.sdr_type == SDR_IFILE && !app_opts.quiet);

    // SIGINT, SIGTERM and SIGHUP ask for a clean stop; they are taken by the
    // main thread alone (sigtimedwait), and the worker threads start with
    // them blocked. A SIGHUP ignored by whoever started us (nohup) stays
    // ignored. SIGUSR2 tells the main thread that a worker has finished.
    // SIGUSR1 interrupts a read of the reader thread, or a write of the
    // demodulation thread to a stalled output, once a stop was asked for.
    signal(SIGPIPE, SIG_IGN);
    struct sigaction wake = {};
    wake.sa_handler = on_wakeup;
    sigemptyset(&wake.sa_mask);
    wake.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
    sigaction(SIGUSR1, &wake, nullptr);
    sigset_t stop_set;
    sigemptyset(&stop_set);
    sigaddset(&stop_set, SIGINT);
    sigaddset(&stop_set, SIGTERM);
    struct sigaction hup = {};
    if (sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN)
        sigaddset(&stop_set, SIGHUP);
    sigaddset(&stop_set, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &stop_set, nullptr);
    // The HTTP server's threads start after the mask: the stop signals reach
    // the main thread only.
    if (!start_http()) {
        stop_http();
        app.source->close();
        fifo_destroy();
        netStop();
        return EXIT_RUNTIME;
    }

    // The workers start with the stop signals blocked, as every thread.
    // The fine Mode A/C detector runs on the workers too (the other one,
    // which hands its replies to the intake itself, on the merging thread).
    app.modeac_merged = app.threads > 1 && Modes.mode_ac && app_opts.modeac_demodulate == demodulate2400ACFine;
    if (app.threads > 1 && !parallelStart(app.threads, app.window, app_demodulate, app_demod_carry, app_demod_set_carry,
                                          app.modeac_merged ? demodulate2400ACFine : nullptr)) {
        stop_http();
        app.source->close();
        fifo_destroy();
        netStop();
        return EXIT_RUNTIME;
    }

    clock_gettime(CLOCK_MONOTONIC, &app.start_wall);
    app.main_thread = pthread_self();
    app.reader_done.store(false);
    app.demod_done.store(false);
    if (pthread_create(&app.demod, nullptr, demod_main, nullptr) != 0) {
        fprintf(stderr, "skyloom: cannot start the demodulation thread\n");
        stop_http();
        app.source->close();
        fifo_destroy();
        netStop();
        return EXIT_RUNTIME;
    }
    if (pthread_create(&app.reader, nullptr, reader_main, nullptr) != 0) {
        fprintf(stderr, "skyloom: cannot start the reader thread\n");
        fifo_halt();
        pthread_join(app.demod, nullptr);
        stop_http();
        app.source->close();
        fifo_destroy();
        netStop();
        return EXIT_RUNTIME;
    }

    // Until the demodulation thread has written everything: the reader
    // ends at the end of input or on a stop; then the halted FIFO hands out
    // what is queued, so nothing already read is lost. A stop waits at most
    // stop_timeout for the output; a third stop signal ends at once (the
    // writer only ever writes whole lines, so no line is cut).
    bool stopping = false;
    bool reader_joined = false;
    bool abandoned = false;
    int signals = 0;
    struct timespec stop_asked = {};
    while (!app.demod_done.load()) {
        struct timespec tick = {0, 100 * 1000 * 1000};
        int sig = sigtimedwait(&stop_set, nullptr, &tick);
        progressTick();
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
            if (++signals >= 3) {
                fprintf(stderr, "skyloom: stopping at once\n");
                _exit(128 + sig);
            }
            if (!Modes.exit.load() || signals == 1)
                clock_gettime(CLOCK_MONOTONIC, &stop_asked);
            Modes.exit.store(1);
        }
        if (Modes.exit.load() && !stopping) {
            stopping = true;
            app.source->stop();
            if (signals == 0)
                clock_gettime(CLOCK_MONOTONIC, &stop_asked);
        }
        if (stopping && !app.reader_done.load())
            pthread_kill(app.reader, SIGUSR1);
        if (app.reader_done.load() && !reader_joined) {
            pthread_join(app.reader, nullptr);
            reader_joined = true;
            fifo_halt();
        }
        if (signals > 0 && !abandoned && seconds_since(stop_asked) >= app_opts.stop_timeout) {
            abandoned = true;
            outputAbandon();
        }
        if (abandoned && !app.demod_done.load())
            pthread_kill(app.demod, SIGUSR1);
    }
    if (!reader_joined) {
        pthread_join(app.reader, nullptr);
        fifo_halt();
    }
    pthread_join(app.demod, nullptr);
    if (app.threads > 1)
        parallelStop();
    gainControlStop();
    progressEnd();
    app.source->close();
    double wall = seconds_since(app.start_wall);
    stop_http();
    fifo_destroy();
    // The network clients get every queued message before the sockets close.
    netStop();

    int status = EXIT_OK;
    // A source that failed while streaming: its message is out, what it
    // delivered has been decoded and written.
    if (app.source_failed.load())
        status = EXIT_RUNTIME;
    if (app.output_broken.load()) {
        fprintf(stderr, "skyloom: error writing output; stopped reading the input\n");
        status = EXIT_RUNTIME;
    } else if (outputNotWritten() > 0) {
        fprintf(stderr, "skyloom: output stalled for %g s after the stop; %llu messages not written\n",
                app_opts.stop_timeout, (unsigned long long)outputNotWritten());
        status = EXIT_RUNTIME;
    }
#if SKYLOOM_HAVE_IFILE
    if (Modes.sdr_type == SDR_IFILE) {
        if (ifileReadFailed() || magbufReadFailed())
            status = EXIT_RUNTIME;
        else if (ifileSamplesRead() == 0 && !stopping) {
            fprintf(stderr, "skyloom: the input holds no complete sample\n");
            status = EXIT_RUNTIME;
        }
    }
#endif
    if (Modes.show_stats)
        print_stats(wall);
    return status;
}
