// Scripted stand-in for libhackrf, written against <hackrf.h>.
#include "hackrf_double.h"

#include <hackrf.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

// Plays libhackrf's role in a test: each API call is logged and answered from hackfake_script, and
// hackrf_start_rx launches a thread that feeds the scripted transfers to the caller's callback.
// That thread and the API calls share the log, the stop flag and the streaming state under
// fake_lock. Stopping, closing, resetting or restarting goes through stop_receiver, which wakes
// the thread and joins it. A test resets first, then fills in the script, then runs the code that
// uses the library.
struct hackrf_device {
    bool open;
};

hackfake_script_t hackfake_script;
hackfake_log_t hackfake_log;

namespace {

std::mutex fake_lock;
std::condition_variable stop_cond;
std::thread receiver;
bool stop_requested = false;
// HACKRF_TRUE while the receive thread is serving a stream, otherwise the error code that tells
// why it ended.
int streaming_state = HACKRF_ERROR_STREAMING_STOPPED;
// Handles stay allocated for the whole program so a stale pointer is
// recognised (bad_closes) instead of being a use after free.
std::vector<std::unique_ptr<hackrf_device>> handles;

// Takes fake_lock itself, and std::mutex is not recursive, so callers must not hold the lock here.
void note(const std::string &call)
{
    std::lock_guard<std::mutex> held(fake_lock);
    hackfake_log.calls.push_back(call);
}

// fmt must contain exactly one %llu conversion, since a is passed as unsigned long long.
std::string format(const char *fmt, unsigned long long a)
{
    char text[128];
    snprintf(text, sizeof(text), fmt, a);
    return text;
}

// A call without an entry in the script succeeds, so tests list only the results they want to
// differ.
int result_of(const char *call)
{
    auto it = hackfake_script.results.find(call);
    return it == hackfake_script.results.end() ? HACKRF_SUCCESS : it->second;
}

void receive_loop(hackrf_device *device, hackrf_sample_block_cb_fn callback, void *ctx)
{
    for (hackfake_transfer &scripted : hackfake_script.transfers) {
        {
            // Waits on the condition instead of sleeping, so a stop request ends the pause between
            // transfers at once.
            std::unique_lock<std::mutex> held(fake_lock);
            if (stop_cond.wait_for(held, std::chrono::milliseconds(hackfake_script.interval_ms),
                                   [] { return stop_requested; }))
                return;
        }
        // Runs on the receive thread without the lock, and before the bytes are copied, so changes
        // the hook makes to this transfer still count.
        if (scripted.before)
            scripted.before();
        // The callback gets a copy: whatever it writes into the buffer leaves the script intact
        // and can be recorded afterwards.
        std::vector<uint8_t> buffer = scripted.bytes;
        if (buffer.empty())
            buffer.resize(1);  // libhackrf's buffers always exist
        hackrf_transfer transfer{};
        transfer.device = device;
        transfer.buffer = buffer.data();
        transfer.buffer_length = (int)scripted.bytes.size();
        // INT_MIN means "as many as there are bytes": 512 scripted bytes give 512, while a
        // scripted 0 or negative length is passed on as it is.
        transfer.valid_length = scripted.valid_length == INT_MIN ? (int)scripted.bytes.size() : scripted.valid_length;
        transfer.rx_ctx = ctx;
        auto start = std::chrono::steady_clock::now();
        // Called with the lock free, because the callback may itself call API functions that take
        // it.
        int result = callback(&transfer);
        auto spent = std::chrono::steady_clock::now() - start;
        // Drops the padding byte of an empty transfer, so the recorded buffer has the scripted
        // size again.
        buffer.resize(scripted.bytes.size());
        std::lock_guard<std::mutex> held(fake_lock);
        hackfake_log.callback_ns += (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
        hackfake_log.callback_thread = std::this_thread::get_id();
        hackfake_log.callback_results.push_back(result);
        if (hackfake_script.record_buffers)
            hackfake_log.buffers_after.push_back(buffer);
        ++hackfake_log.transfers_delivered;
        // A nonzero result ends the stream, as in libhackrf; the remaining transfers are not
        // delivered.
        if (result != 0) {
            streaming_state = HACKRF_ERROR_STREAMING_EXIT_CALLED;
            return;
        }
    }
    std::unique_lock<std::mutex> held(fake_lock);
    if (hackfake_script.stop_after_transfers) {
        streaming_state = HACKRF_ERROR_STREAMING_STOPPED;
        return;
    }
    // With the script used up the stream stays open but silent, still reported as HACKRF_TRUE,
    // until someone asks it to stop.
    stop_cond.wait(held, [] { return stop_requested; });
}

// Ends the receive thread, if any, and waits for it.
void stop_receiver(void)
{
    {
        std::lock_guard<std::mutex> held(fake_lock);
        stop_requested = true;
        // Only a running stream becomes stopped; an exit code left by the callback is kept.
        if (streaming_state == HACKRF_TRUE)
            streaming_state = HACKRF_ERROR_STREAMING_STOPPED;
    }
    stop_cond.notify_all();
    // The lock is released by now, since the thread needs it to finish. A call from the callback
    // itself skips the join, as a thread cannot join itself.
    if (receiver.joinable() && receiver.get_id() != std::this_thread::get_id())
        receiver.join();
}

}  // namespace

void hackfake_reset(void)
{
    // Must come first: the receive thread walks hackfake_script by reference, so the script may be
    // replaced only once it has ended.
    stop_receiver();
    std::lock_guard<std::mutex> held(fake_lock);
    hackfake_script = hackfake_script_t{};
    hackfake_log = hackfake_log_t{};
    stop_requested = false;
    streaming_state = HACKRF_ERROR_STREAMING_STOPPED;
    for (auto &device : handles)
        device->open = false;
}

std::vector<std::string> hackfake_calls(void)
{
    std::lock_guard<std::mutex> held(fake_lock);
    return hackfake_log.calls;
}

std::vector<int> hackfake_callback_results(void)
{
    std::lock_guard<std::mutex> held(fake_lock);
    return hackfake_log.callback_results;
}

extern "C" {

int ADDCALL hackrf_init()
{
    note("hackrf_init()");
    int r = result_of("hackrf_init");
    if (r == HACKRF_SUCCESS)
        ++hackfake_log.inits;
    return r;
}

int ADDCALL hackrf_exit()
{
    note("hackrf_exit()");
    ++hackfake_log.exits;
    return HACKRF_SUCCESS;
}

int ADDCALL hackrf_open(hackrf_device **device)
{
    note("hackrf_open()");
    int r = result_of("hackrf_open");
    // A scripted error takes precedence over the absent device.
    if (r == HACKRF_SUCCESS && !hackfake_script.device_present)
        r = HACKRF_ERROR_NOT_FOUND;
    if (r != HACKRF_SUCCESS)
        return r;
    hackrf_device *handle = new hackrf_device{true};
    std::lock_guard<std::mutex> held(fake_lock);
    handles.emplace_back(handle);
    ++hackfake_log.open_handles;
    *device = handle;
    return HACKRF_SUCCESS;
}

int ADDCALL hackrf_close(hackrf_device *device)
{
    note("hackrf_close()");
    // Runs before the lock is taken and before the handle is checked, so even a bad close ends the
    // stream.
    stop_receiver();
    std::lock_guard<std::mutex> held(fake_lock);
    if (!device || !device->open) {
        ++hackfake_log.bad_closes;
        return HACKRF_ERROR_INVALID_PARAM;
    }
    device->open = false;
    --hackfake_log.open_handles;
    return HACKRF_SUCCESS;
}

int ADDCALL hackrf_set_freq(hackrf_device *, const uint64_t freq_hz)
{
    note(format("hackrf_set_freq(%llu)", freq_hz));
    // The value is logged even when the script makes the call fail; the other setters do the same.
    hackfake_log.freq = freq_hz;
    return result_of("hackrf_set_freq");
}

int ADDCALL hackrf_set_sample_rate(hackrf_device *, const double freq_hz)
{
    // The call text drops the fraction, so 2400000.5 is noted as 2400000, while the log field
    // keeps the full double.
    note(format("hackrf_set_sample_rate(%llu)", (unsigned long long)freq_hz));
    hackfake_log.sample_rate = freq_hz;
    return result_of("hackrf_set_sample_rate");
}

int ADDCALL hackrf_set_amp_enable(hackrf_device *, const uint8_t value)
{
    note(format("hackrf_set_amp_enable(%llu)", value));
    hackfake_log.amp = value;
    return result_of("hackrf_set_amp_enable");
}

int ADDCALL hackrf_set_lna_gain(hackrf_device *, uint32_t value)
{
    note(format("hackrf_set_lna_gain(%llu)", value));
    hackfake_log.lna = (int)value;
    return result_of("hackrf_set_lna_gain");
}

int ADDCALL hackrf_set_vga_gain(hackrf_device *, uint32_t value)
{
    note(format("hackrf_set_vga_gain(%llu)", value));
    hackfake_log.vga = (int)value;
    return result_of("hackrf_set_vga_gain");
}

int ADDCALL hackrf_set_antenna_enable(hackrf_device *, const uint8_t value)
{
    note(format("hackrf_set_antenna_enable(%llu)", value));
    hackfake_log.antenna = value;
    return result_of("hackrf_set_antenna_enable");
}

int ADDCALL hackrf_start_rx(hackrf_device *device, hackrf_sample_block_cb_fn callback, void *rx_ctx)
{
    note("hackrf_start_rx()");
    int r = result_of("hackrf_start_rx");
    if (r != HACKRF_SUCCESS)
        return r;
    // Joins any earlier thread, because assigning to a std::thread that is still joinable
    // terminates the program. A scripted failure returns above and leaves a running stream alone.
    stop_receiver();
    std::lock_guard<std::mutex> held(fake_lock);
    if (!device || !device->open)
        return HACKRF_ERROR_INVALID_PARAM;
    // stop_receiver has just set this flag; left set, the new thread would return before its first
    // transfer.
    stop_requested = false;
    streaming_state = HACKRF_TRUE;
    receiver = std::thread(receive_loop, device, callback, rx_ctx);
    return HACKRF_SUCCESS;
}

int ADDCALL hackrf_stop_rx(hackrf_device *)
{
    note("hackrf_stop_rx()");
    {
        std::lock_guard<std::mutex> held(fake_lock);
        ++hackfake_log.stop_rx_calls;
    }
    stop_receiver();
    return HACKRF_SUCCESS;
}

int ADDCALL hackrf_is_streaming(hackrf_device *)
{
    std::lock_guard<std::mutex> held(fake_lock);
    return streaming_state;
}

}  // extern "C"
