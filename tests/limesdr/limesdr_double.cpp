// Scripted LimeSuite: the calls the LimeSDR source makes, against the
// installed LimeSuite header.
#include "limesdr_double.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Answers the LimeSuite C calls from one script that a test fills in, and writes calls with their
// arguments into a text log that the test searches by prefix. The script, the log and the counters
// of open devices, live streams and receives are file-level statics, so limesdr_double_reset has
// to run before each test to separate one from the next. Configuration calls succeed unless the
// script names them as the failing call. Receives instead walk through a list of prepared results,
// one per call. The counters let a test prove that what was opened was also released.
struct lms_device_t_double {
    int id;
};

static limesdr_double_script script;
static std::vector<std::string> calls;
static int open_devices = 0;
static int live_streams = 0;
static int recv_calls = 0;
static LMS_LogHandler handler = nullptr;
static lms_device_t_double device_instance = {1};

// The name is the key compared with fail_call, while the text is what goes into the log. The call
// is logged before its result is chosen, so a call made to fail can still be found by
// limesdr_double_called.
static int record(const char *name, const std::string &text)
{
    calls.push_back(text);
    return script.fail_call == name ? -1 : 0;
}

static std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
static std::string fmt(const char *format, ...)
{
    // Longer text is cut to 511 characters plus the terminator. LMS_Open joins strings instead, so
    // a long device description reaches the log whole.
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

// Restores a setup in which opening succeeds with one device and four antennas. The registered log
// handler is kept, so a test can reset in the middle without calling limesdrInitConfig again.
void limesdr_double_reset(void)
{
    script = limesdr_double_script{};
    script.list_status = 0;
    script.devices = {"LimeSDR-USB, media=USB 3.0, module=FX3, addr=1d50:6108, serial=0009060B00471B22"};
    script.antenna_count = 4;
    // At 1090 MHz both LNAL (700 to 1500 MHz) and LNAW (700 to 3800 MHz) fit, while LNAH starts at
    // 2000 MHz. The choice therefore shows which match the source prefers.
    script.antennas = {{"NONE", 0, 0, false},
                       {"LNAH", 2e9, 2.6e9, false},
                       {"LNAL", 700e6, 1.5e9, false},
                       {"LNAW", 700e6, 3.8e9, false}};
    calls.clear();
    open_devices = 0;
    live_streams = 0;
    recv_calls = 0;
}

limesdr_double_script &limesdr_double(void)
{
    return script;
}
const std::vector<std::string> &limesdr_double_calls(void)
{
    return calls;
}
int limesdr_double_open_devices(void)
{
    return open_devices;
}
int limesdr_double_live_streams(void)
{
    return live_streams;
}
int limesdr_double_recv_calls(void)
{
    return recv_calls;
}
void limesdr_double_reset_recv_position(void)
{
    recv_calls = 0;
}
LMS_LogHandler limesdr_double_log_handler(void)
{
    return handler;
}

// Compares from position 0 only, so a test may leave off trailing arguments. The prefix
// "LMS_SetGaindB 0 4" would also match a logged gain of 40.
bool limesdr_double_called(const std::string &prefix)
{
    for (const auto &c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

extern "C" {

void LMS_RegisterLogHandler(LMS_LogHandler h)
{
    handler = h;
}

// Serves both steps of the usual pattern: a null list asks for the count, and a second call fills
// the array. All scripted devices are written, so the caller's array must have room for the count
// returned earlier.
int LMS_GetDeviceList(lms_info_str_t *dev_list)
{
    calls.push_back(dev_list ? "LMS_GetDeviceList list" : "LMS_GetDeviceList count");
    if (script.list_status < 0)
        return script.list_status;
    if (dev_list)
        for (size_t i = 0; i < script.devices.size(); ++i)
            snprintf(dev_list[i], sizeof(lms_info_str_t), "%s", script.devices[i].c_str());
    return (int)script.devices.size();
}

// The handle is just the address of a static object cast to the library's opaque type, and no
// function here reads through it. On failure the caller's pointer is left untouched and nothing is
// counted as open.
int LMS_Open(lms_device_t **device, const lms_info_str_t info, void *)
{
    int st = record("LMS_Open", std::string("LMS_Open ") + info);
    if (st == 0) {
        *device = reinterpret_cast<lms_device_t *>(&device_instance);
        open_devices++;
    }
    return st;
}

// Counts down on each call without a check, so closing one open device twice leaves -1 and shows
// up in a test that expects 0.
int LMS_Close(lms_device_t *)
{
    calls.push_back("LMS_Close");
    open_devices--;
    return 0;
}

int LMS_Init(lms_device_t *)
{
    return record("LMS_Init", "LMS_Init");
}

int LMS_EnableChannel(lms_device_t *, bool dir_tx, size_t chan, bool enabled)
{
    return record("LMS_EnableChannel", fmt("LMS_EnableChannel %d %zu %d", dir_tx, chan, enabled));
}

// A negative antenna_count fails both the counting and the filling call. Otherwise the result is
// the size of the antennas vector, so a test that replaces the antennas need not adjust
// antenna_count.
int LMS_GetAntennaList(lms_device_t *, bool, size_t chan, lms_name_t *list)
{
    calls.push_back(fmt("LMS_GetAntennaList %zu %s", chan, list ? "list" : "count"));
    if (script.antenna_count < 0)
        return -1;
    if (list)
        for (size_t i = 0; i < script.antennas.size(); ++i)
            snprintf(list[i], sizeof(lms_name_t), "%s", script.antennas[i].name.c_str());
    return (int)script.antennas.size();
}

int LMS_GetAntennaBW(lms_device_t *, bool, size_t, size_t index, lms_range_t *range)
{
    if (index >= script.antennas.size() || script.antennas[index].bw_fails)
        return -1;
    range->min = script.antennas[index].min;
    range->max = script.antennas[index].max;
    range->step = 1;
    return 0;
}

int LMS_SetAntenna(lms_device_t *, bool, size_t chan, size_t index)
{
    return record("LMS_SetAntenna", fmt("LMS_SetAntenna %zu %zu", chan, index));
}

int LMS_SetLOFrequency(lms_device_t *, bool, size_t chan, float_type frequency)
{
    return record("LMS_SetLOFrequency", fmt("LMS_SetLOFrequency %zu %.0f", chan, frequency));
}

int LMS_SetSampleRate(lms_device_t *, float_type rate, size_t oversample)
{
    return record("LMS_SetSampleRate", fmt("LMS_SetSampleRate %.0f %zu", rate, oversample));
}

// Shares the key "LMS_SetGain" with LMS_SetGaindB, so one fail_call value covers whichever gain
// call the source picks. The log still holds the full function name.
int LMS_SetNormalizedGain(lms_device_t *, bool, size_t chan, float_type gain)
{
    return record("LMS_SetGain", fmt("LMS_SetNormalizedGain %zu %.3f", chan, gain));
}

int LMS_SetGaindB(lms_device_t *, bool, size_t chan, unsigned gain)
{
    return record("LMS_SetGain", fmt("LMS_SetGaindB %zu %u", chan, gain));
}

int LMS_SetLPFBW(lms_device_t *, bool, size_t chan, float_type bandwidth)
{
    return record("LMS_SetLPFBW", fmt("LMS_SetLPFBW %zu %.0f", chan, bandwidth));
}

int LMS_SetupStream(lms_device_t *, lms_stream_t *stream)
{
    int st = record("LMS_SetupStream",
                    fmt("LMS_SetupStream tx=%d ch=%u fifo=%u tvl=%.1f fmt=%d link=%d", stream->isTx, stream->channel,
                        stream->fifoSize, stream->throughputVsLatency, (int)stream->dataFmt, (int)stream->linkFmt));
    if (st == 0) {
        // A nonzero handle marks the stream as made. LMS_DestroyStream checks for this same value
        // and clears it, so destroying a stream twice lowers live_streams once.
        stream->handle = 77;
        live_streams++;
    }
    return st;
}

int LMS_DestroyStream(lms_device_t *, lms_stream_t *stream)
{
    calls.push_back("LMS_DestroyStream");
    if (stream->handle == 77) {
        live_streams--;
        stream->handle = 0;
    }
    return 0;
}

int LMS_Calibrate(lms_device_t *, bool, size_t chan, double bw, unsigned flags)
{
    return record("LMS_Calibrate", fmt("LMS_Calibrate %zu %.0f %u", chan, bw, flags));
}

int LMS_StartStream(lms_stream_t *)
{
    return record("LMS_StartStream", "LMS_StartStream");
}
int LMS_StopStream(lms_stream_t *)
{
    return record("LMS_StopStream", "LMS_StopStream");
}

int LMS_RecvStream(lms_stream_t *, void *samples, size_t sample_count, lms_stream_meta_t *meta, unsigned timeout_ms)
{
    // Counts receives that fail or time out too. Only the first one is logged, which keeps long
    // runs of time-outs out of the log.
    int index = recv_calls++;
    if (index == 0)
        calls.push_back(fmt("LMS_RecvStream %zu %s %u", sample_count, meta ? "meta" : "nometa", timeout_ms));
    // Runs before the script is looked at, so the hook can request exit or drain the FIFO at a
    // chosen index, even one past the end of recvs.
    if (script.on_recv)
        script.on_recv(index);
    if ((size_t)index >= script.recvs.size())
        return -1;
    const limesdr_double_recv &r = script.recvs[(size_t)index];
    if (r.result > 0) {
        size_t n = (size_t)r.result < sample_count ? (size_t)r.result : sample_count;
        auto *out = static_cast<int16_t *>(samples);
        for (size_t i = 0; i < 2 * n; ++i)
            out[i] = i < r.iq.size() ? r.iq[i] : 0;
        return (int)n;
    }
    return r.result;
}

}  // extern "C"
