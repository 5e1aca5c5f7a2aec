// A Beast stream reader written from the public description of the format,
// for the tests: independent of the receiver's encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A frame is 0x1a, a type byte, then 6 + 1 + N bytes (N = 2, 7 or 14 for
// types '1', '2', '3') in which a data byte 0x1a is sent as 0x1a 0x1a. A lone
// 0x1a inside a frame starts the next frame (the broken one is counted).

struct beast_frame {
    char type;
    uint64_t timestamp;
    unsigned signal;
    std::vector<unsigned char> message;
};

struct beast_parser {
    enum { WAIT_SYNC, TYPE, BODY } state = WAIT_SYNC;
    bool escape = false;
    char type = 0;
    std::vector<unsigned char> body;
    size_t want = 0;
    unsigned broken = 0;
    unsigned skipped = 0;  // bytes outside any frame
    std::vector<beast_frame> frames;

    static size_t body_length(char t)
    {
        switch (t) {
        case '1':
            return 7 + 2;
        case '2':
            return 7 + 7;
        case '3':
            return 7 + 14;
        }
        return 0;
    }

    void feed(const unsigned char *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            byte(p[i]);
    }

    void byte(unsigned char b)
    {
        switch (state) {
        case WAIT_SYNC:
            if (b == 0x1a)
                state = TYPE;
            else
                ++skipped;
            return;
        case TYPE:
            want = body_length((char)b);
            if (!want) {
                ++broken;
                state = b == 0x1a ? TYPE : WAIT_SYNC;
                return;
            }
            type = (char)b;
            body.clear();
            escape = false;
            state = BODY;
            return;
        case BODY:
            if (escape) {
                escape = false;
                if (b != 0x1a) {
                    // 0x1a then something else: a new frame began.
                    ++broken;
                    state = TYPE;
                    byte(b);
                    return;
                }
            } else if (b == 0x1a) {
                escape = true;
                return;
            }
            body.push_back(b);
            if (body.size() == want) {
                beast_frame f;
                f.type = type;
                f.timestamp = 0;
                for (int i = 0; i < 6; ++i)
                    f.timestamp = (f.timestamp << 8) | body[(size_t)i];
                f.signal = body[6];
                f.message.assign(body.begin() + 7, body.end());
                frames.push_back(f);
                state = WAIT_SYNC;
            }
            return;
        }
    }
};

// A frame as skyloom's raw-ts line: "@" + 12 hex digits of the timestamp +
// the message in hex + ";".
inline std::string beast_raw_ts(const beast_frame &f)
{
    char b[16];
    std::string s;
    snprintf(b, sizeof b, "%04X", (unsigned)(f.timestamp >> 32));
    s = "@" + std::string(b);
    snprintf(b, sizeof b, "%08X", (unsigned)(f.timestamp & 0xffffffffu));
    s += b;
    for (unsigned char c : f.message) {
        snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s + ";";
}

}  // namespace
