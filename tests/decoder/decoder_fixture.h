// Shared set-up of the decoder tests: default settings, an empty address
// filter, and hex helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "icao_filter.h"
#include "pipeline.h"
#include "track.h"

// Converts between hex text and message bytes and gives each decoder test freshly initialised
// settings, address filter and tracker; hexToBytes clears all 14 bytes first, so a 7-byte message
// leaves a zero tail.
inline void hexToBytes(const char *hex, unsigned char out[14])
{
    memset(out, 0, 14);
    size_t n = strlen(hex) / 2;
    for (size_t i = 0; i < n && i < 14; ++i) {
        unsigned v = 0;
        sscanf(hex + 2 * i, "%2x", &v);
        out[i] = (unsigned char)v;
    }
}

inline std::string bytesToHex(const unsigned char *m, int n)
{
    std::string s;
    char b[3];
    for (int i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", m[i]);
        s += b;
    }
    return s;
}

class DecoderTest : public ::testing::Test {
protected:
    // Runs before each test body, so tests change Modes afterwards.
    void SetUp() override
    {
        modesInitDefaults();
        icaoFilterInit();
        trackInit();
    }
};
