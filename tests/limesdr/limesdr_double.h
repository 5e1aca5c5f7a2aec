// Link-time double of LimeSuite for the LimeSDR source's tests: a scripted
// device list, antennas with bandwidth ranges, failure of any call, receive
// results of chosen sizes and contents, and the registered log handler.
#pragma once

#include <lime/LimeSuite.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct limesdr_double_antenna {
    std::string name;
    double min, max;
    bool bw_fails;
};

// One LMS_RecvStream result: a count (0 time-out, negative error) and, for
// a positive count, the interleaved I/Q to copy out (zeros past its end).
struct limesdr_double_recv {
    int result;
    std::vector<int16_t> iq;
};

struct limesdr_double_script {
    int list_status;  // negative: LMS_GetDeviceList fails
    std::vector<std::string> devices;
    std::string fail_call;  // e.g. "LMS_Init"; "" none
    int antenna_count;      // -1: LMS_GetAntennaList fails; else use `antennas`
    std::vector<limesdr_double_antenna> antennas;
    std::vector<limesdr_double_recv> recvs;  // past the end: -1
    std::function<void(int)> on_recv;        // before each receive, with its index
};

void limesdr_double_reset(void);
limesdr_double_script &limesdr_double(void);
const std::vector<std::string> &limesdr_double_calls(void);
bool limesdr_double_called(const std::string &prefix);
int limesdr_double_open_devices(void);
int limesdr_double_live_streams(void);
int limesdr_double_recv_calls(void);
// Makes the next LMS_RecvStream call play recvs[0] again.
void limesdr_double_reset_recv_position(void);
// The handler the source registered (null if none).
LMS_LogHandler limesdr_double_log_handler(void);
