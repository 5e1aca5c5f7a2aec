// Scripted stand-in for librtlsdr, written against <rtl-sdr.h>.
#include "rtlsdr_double.h"

#include <rtl-sdr.h>

#include <cerrno>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

// Plays the rtlsdr library from a script: each entry point notes its call and answers from
// rtlfake_script, and the setters leave their values in rtlfake_log for a test to check. A test
// resets both, fills in the script and then runs the code that uses the library. rtlsdr_read_async
// delivers the scripted transfers and then the sky ones on its caller's thread, until they run out
// or a cancel comes. fake_lock guards the call list, the handles and the cancelled flag.
struct rtlsdr_dev {
    uint32_t index;
    bool open;
};

rtlfake_script_t rtlfake_script;
rtlfake_log_t rtlfake_log;

namespace {

// This mutex is not recursive and note takes it, so the functions here note their call first and
// lock afterwards.
std::mutex fake_lock;
std::condition_variable cancel_cond;
// Stays set until a reset, an open or a read that runs to its end clears it, so a cancel made just
// before a read still ends that read.
bool cancelled = false;
// Handles stay allocated for the whole test program so a stale pointer is
// recognised (bad_closes) instead of being a use after free.
std::vector<std::unique_ptr<rtlsdr_dev>> handles;

void note(const std::string &call)
{
    std::lock_guard<std::mutex> held(fake_lock);
    rtlfake_log.calls.push_back(call);
}

// The arguments are long, so formats need %ld; one that uses only the first value ignores the
// second.
std::string format(const char *fmt, long a, long b = 0)
{
    char text[128];
    snprintf(text, sizeof(text), fmt, a, b);
    return text;
}

// The scripted result of call (0 when none), setting errno on failure.
int result_of(const char *call)
{
    auto it = rtlfake_script.results.find(call);
    if (it == rtlfake_script.results.end())
        return 0;
    if (it->second < 0)
        errno = rtlfake_script.fail_errno;
    return it->second;
}

void copy_string(char *out, const std::string &text)
{
    if (!out)
        return;
    // Callers must provide 256 bytes for each string; a longer text is cut to 255 characters and
    // the terminator.
    snprintf(out, 256, "%s", text.c_str());
}

}  // namespace

void rtlfake_reset(void)
{
    std::lock_guard<std::mutex> held(fake_lock);
    rtlfake_script = rtlfake_script_t{};
    rtlfake_log = rtlfake_log_t{};
    cancelled = false;
    // Handles from earlier tests are marked closed, not freed, so a late close of one counts in
    // bad_closes and leaves open_handles alone.
    for (auto &dev : handles)
        dev->open = false;
}

std::vector<std::string> rtlfake_calls(void)
{
    std::lock_guard<std::mutex> held(fake_lock);
    return rtlfake_log.calls;
}

// Matches by prefix: "rtlsdr_set_tuner_gain" also counts the rtlsdr_set_tuner_gain_mode calls,
// while "rtlsdr_set_tuner_gain(" does not.
int rtlfake_count(const std::string &prefix)
{
    int count = 0;
    for (const std::string &call : rtlfake_calls())
        count += call.compare(0, prefix.size(), prefix) == 0;
    return count;
}

extern "C" {

uint32_t rtlsdr_get_device_count(void)
{
    note("rtlsdr_get_device_count()");
    return (uint32_t)rtlfake_script.devices.size();
}

const char *rtlsdr_get_device_name(uint32_t index)
{
    note(format("rtlsdr_get_device_name(%ld)", index));
    if (index >= rtlfake_script.devices.size())
        return "";
    return rtlfake_script.devices[index].name.c_str();
}

int rtlsdr_get_device_usb_strings(uint32_t index, char *manufact, char *product, char *serial)
{
    note(format("rtlsdr_get_device_usb_strings(%ld)", index));
    if (index >= rtlfake_script.devices.size())
        return -1;
    const rtlfake_device &dev = rtlfake_script.devices[index];
    if (dev.strings_fail) {
        errno = rtlfake_script.fail_errno;
        return -1;
    }
    copy_string(manufact, dev.manufacturer);
    copy_string(product, dev.product);
    copy_string(serial, dev.serial);
    return 0;
}

int rtlsdr_open(rtlsdr_dev_t **dev, uint32_t index)
{
    note(format("rtlsdr_open(%ld)", index));
    int r = result_of("rtlsdr_open");
    // A scripted failure keeps its own code; an index past the list gives -1, as index 2 does with
    // two devices.
    if (r < 0 || index >= rtlfake_script.devices.size()) {
        *dev = nullptr;
        return r < 0 ? r : -1;
    }
    rtlsdr_dev *handle = new rtlsdr_dev{index, true};
    std::lock_guard<std::mutex> held(fake_lock);
    handles.emplace_back(handle);
    ++rtlfake_log.open_handles;
    rtlfake_log.opened_index = (int)index;
    cancelled = false;
    *dev = handle;
    return 0;
}

int rtlsdr_close(rtlsdr_dev_t *dev)
{
    note("rtlsdr_close()");
    std::lock_guard<std::mutex> held(fake_lock);
    if (!dev || !dev->open) {
        ++rtlfake_log.bad_closes;
        return -1;
    }
    dev->open = false;
    --rtlfake_log.open_handles;
    return 0;
}

int rtlsdr_set_direct_sampling(rtlsdr_dev_t *, int on)
{
    note(format("rtlsdr_set_direct_sampling(%ld)", on));
    rtlfake_log.direct_sampling = on;
    return result_of("rtlsdr_set_direct_sampling");
}

int rtlsdr_get_tuner_gains(rtlsdr_dev_t *, int *gains)
{
    note(gains ? "rtlsdr_get_tuner_gains(array)" : "rtlsdr_get_tuner_gains(null)");
    int r = result_of("rtlsdr_get_tuner_gains");
    if (r < 0)
        return r;
    int count = (int)rtlfake_script.tuner_gains.size();
    // A negative second_gain_count turns this off. With three scripted gains and a count of 5, the
    // array gets the three gains and two zeros, so it must have room for 5.
    if (gains && rtlfake_script.second_gain_count >= 0) {
        // The filling call reports (and writes) a different count.
        count = rtlfake_script.second_gain_count;
        for (int i = 0; i < count; ++i)
            gains[i] = i < (int)rtlfake_script.tuner_gains.size() ? rtlfake_script.tuner_gains[i] : 0;
        return count;
    }
    if (gains)
        for (int i = 0; i < count; ++i)
            gains[i] = rtlfake_script.tuner_gains[i];
    return count;
}

int rtlsdr_set_tuner_gain_mode(rtlsdr_dev_t *, int manual)
{
    note(format("rtlsdr_set_tuner_gain_mode(%ld)", manual));
    // Each mode has its own script key, so a test can fail manual mode while automatic mode still
    // works.
    int r = result_of(manual ? "rtlsdr_set_tuner_gain_mode(1)" : "rtlsdr_set_tuner_gain_mode(0)");
    if (r >= 0) {
        std::lock_guard<std::mutex> held(fake_lock);
        rtlfake_log.gain_mode_manual = manual;
    }
    return r;
}

int rtlsdr_set_tuner_gain(rtlsdr_dev_t *, int gain)
{
    note(format("rtlsdr_set_tuner_gain(%ld)", gain));
    int r = result_of("rtlsdr_set_tuner_gain");
    // A refused gain is not logged, so the sky transfers go on with the last accepted one.
    if (r >= 0) {
        std::lock_guard<std::mutex> held(fake_lock);
        rtlfake_log.tuner_gain = gain;
    }
    return r;
}

int rtlsdr_set_agc_mode(rtlsdr_dev_t *, int on)
{
    note(format("rtlsdr_set_agc_mode(%ld)", on));
    rtlfake_log.agc_mode = on;
    return result_of("rtlsdr_set_agc_mode");
}

int rtlsdr_set_freq_correction(rtlsdr_dev_t *, int ppm)
{
    note(format("rtlsdr_set_freq_correction(%ld)", ppm));
    rtlfake_log.freq_correction = ppm;
    return result_of("rtlsdr_set_freq_correction");
}

int rtlsdr_set_center_freq(rtlsdr_dev_t *, uint32_t freq)
{
    note(format("rtlsdr_set_center_freq(%ld)", freq));
    rtlfake_log.center_freq = freq;
    return result_of("rtlsdr_set_center_freq");
}

int rtlsdr_set_sample_rate(rtlsdr_dev_t *, uint32_t rate)
{
    note(format("rtlsdr_set_sample_rate(%ld)", rate));
    rtlfake_log.sample_rate = rate;
    return result_of("rtlsdr_set_sample_rate");
}

int rtlsdr_reset_buffer(rtlsdr_dev_t *)
{
    note("rtlsdr_reset_buffer()");
    return result_of("rtlsdr_reset_buffer");
}

int rtlsdr_read_async(rtlsdr_dev_t *dev, rtlsdr_read_async_cb_t cb, void *ctx, uint32_t buf_num, uint32_t buf_len)
{
    note(format("rtlsdr_read_async(%ld, %ld)", buf_num, buf_len));
    {
        std::lock_guard<std::mutex> held(fake_lock);
        rtlfake_log.buf_num = buf_num;
        rtlfake_log.buf_len = buf_len;
        if (!dev || !dev->open)
            return -1;
    }
    int r = result_of("rtlsdr_read_async");
    if (r < 0)
        return r;

    for (rtlfake_transfer &transfer : rtlfake_script.transfers) {
        {
            std::lock_guard<std::mutex> held(fake_lock);
            if (cancelled)
                break;
        }
        // The cancel check is already past, so a cancel made in here takes effect only after this
        // transfer.
        if (transfer.before)
            transfer.before();
        // The library hands out its own buffer: give the callback a copy.
        std::vector<uint8_t> bytes = transfer.bytes;
        auto start = std::chrono::steady_clock::now();
        // No lock is held here, because the callback may call back into these functions,
        // rtlsdr_cancel_async included. An empty transfer arrives as a null pointer with length 0.
        cb(bytes.empty() ? nullptr : bytes.data(), (uint32_t)bytes.size(), ctx);
        auto spent = std::chrono::steady_clock::now() - start;
        std::lock_guard<std::mutex> held(fake_lock);
        ++rtlfake_log.transfers_delivered;
        rtlfake_log.callback_ns += (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
    }

    const rtlfake_sky_t &sky = rtlfake_script.sky;
    const size_t sky_samples = sky.iq.size() / 2;
    std::vector<uint8_t> bytes(2 * 131072);
    // Carries on from one transfer to the next and wraps at the end of the sky, so the samples
    // form one continuous stream.
    size_t at = 0;
    for (unsigned t = 0; t < sky.transfers && sky_samples; ++t) {
        // Runs ahead of the check and the gain reading, so a cancel in here stops this very
        // transfer and a gain set in here already applies to it.
        if (sky.before)
            sky.before(t);
        int gain;
        {
            std::lock_guard<std::mutex> held(fake_lock);
            if (cancelled)
                break;
            // Without manual mode the reference gain is used, which makes the scale 1.
            gain = rtlfake_log.gain_mode_manual == 1 ? rtlfake_log.tuner_gain : sky.reference_gain;
            rtlfake_log.sky_gains.push_back(gain);
        }
        // Gains are in tenths of a dB and the scale is for amplitude, hence 200: 60 above the
        // reference is 6 dB, a factor of about 2.
        float scale = (float)std::pow(10.0, (gain - sky.reference_gain) / 200.0);
        for (size_t k = 0; k < bytes.size(); ++k) {
            // Zero maps to 127. At scale 1 a value of 1.0 gives 255, and -1.0 gives -1, which the
            // next line clips to 0; stronger signals saturate in the same way.
            float v = std::nearbyint(127.4f + 128.0f * scale * sky.iq[2 * at + (k & 1)]);
            bytes[k] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
            if (k & 1)
                at = at + 1 == sky_samples ? 0 : at + 1;
        }
        cb(bytes.data(), (uint32_t)bytes.size(), ctx);
        std::lock_guard<std::mutex> held(fake_lock);
        ++rtlfake_log.transfers_delivered;
    }

    std::unique_lock<std::mutex> held(fake_lock);
    if (rtlfake_script.wait_for_cancel) {
        // The wait releases the lock, which lets rtlsdr_cancel_async in from another thread. A
        // cancel that already came ends it at once, and the limit keeps a test without one from
        // hanging.
        if (!cancel_cond.wait_for(held, std::chrono::seconds(10), [] { return cancelled; }))
            rtlfake_log.cancel_timed_out = true;
    }
    cancelled = false;
    return r;
}

int rtlsdr_cancel_async(rtlsdr_dev_t *)
{
    note("rtlsdr_cancel_async()");
    std::lock_guard<std::mutex> held(fake_lock);
    ++rtlfake_log.cancels;
    // Set under the lock before the notify, so the waiting read cannot miss it.
    cancelled = true;
    cancel_cond.notify_all();
    return 0;
}

}  // extern "C"
