// Plausibility of the interrogator code of a DF11 all-call reply.
//
// The parity field of a DF11 reply carries the interrogator's code; a reply
// whose parity took a bit error reads as a reply with a small non-zero code
// (one bit set for one error) from a known aircraft, and the parity cannot
// tell the two apart. A real interrogator, though, elicits replies carrying
// its code from many aircraft within one scan of seconds, while bit errors
// spread over the seven one-bit codes about equally and from few aircraft.
// So a code is reported once it has been heard from clearly more aircraft
// within the last 30 s than the one-bit codes errors produce.
#include <bit>
#include <cstdint>

#include "decode.h"
#include "demod_capture.h"

namespace {

constexpr uint64_t window_ticks = 30ull * 12000000ull;  // 30 s of the 12 MHz clock
constexpr unsigned ring_size = 64;
constexpr unsigned min_aircraft = 8;     // aircraft a code needs besides the error baseline
constexpr unsigned baseline_factor = 3;  // times the aircraft an error-made code reaches

struct code_history {
    uint32_t addr[ring_size];
    uint64_t ticks[ring_size];
    unsigned next;
    unsigned filled;
};

code_history history[128];
uint64_t last_confirmed;  // receive time of the last reply with a confirmed non-zero code; 0: none

void record(unsigned code, uint32_t addr, uint64_t ticks)
{
    code_history &h = history[code];
    h.addr[h.next] = addr;
    h.ticks[h.next] = ticks;
    h.next = (h.next + 1) % ring_size;
    if (h.filled < ring_size)
        ++h.filled;
}

// Distinct aircraft heard with the code within the window before `now`.
unsigned aircraft_with(unsigned code, uint64_t now)
{
    const code_history &h = history[code];
    unsigned distinct = 0;
    for (unsigned i = 0; i < h.filled; ++i) {
        if (now - h.ticks[i] > window_ticks)
            continue;
        bool seen = false;
        for (unsigned k = 0; k < i && !seen; ++k)
            seen = h.addr[k] == h.addr[i] && now - h.ticks[k] <= window_ticks;
        distinct += !seen;
    }
    return distinct;
}

}  // namespace

bool interrogatorCodeConfirmed(unsigned code, uint64_t now)
{
    code &= 0x7F;
    if (code == 0)
        return true;
    // Error baseline: the median over the one-bit codes other than this one.
    unsigned counts[7], n = 0;
    for (unsigned b = 0; b < 7; ++b)
        if ((1u << b) != code)
            counts[n++] = aircraft_with(1u << b, now);
    for (unsigned i = 1; i < n; ++i)
        for (unsigned k = i; k > 0 && counts[k - 1] > counts[k]; --k) {
            unsigned t = counts[k];
            counts[k] = counts[k - 1];
            counts[k - 1] = t;
        }
    const unsigned baseline = counts[n / 2];
    return aircraft_with(code, now) >= min_aircraft + baseline_factor * baseline;
}

bool interrogatorCodePlausible(const struct modesMessage *mm)
{
    if (mm->msgtype != 11)
        return true;
    // A corrected reply's code is what is left after the assumed error: with
    // one more error it is any code. So a corrected reply is reported only
    // with code 0 and only while no interrogator with a code is heard (else
    // it may be that interrogator's reply misread).
    if (mm->correctedbits > 0 && (mm->IID != 0 || interrogatorCodesActive(mm->timestampMsg)))
        return false;
    if (mm->IID == 0)
        return true;
    record(mm->IID & 0x7F, mm->addr, mm->timestampMsg);
    if (!interrogatorCodeConfirmed(mm->IID, mm->timestampMsg))
        return false;
    last_confirmed = mm->timestampMsg ? mm->timestampMsg : 1;
    return true;
}

bool interrogatorCodesActive(uint64_t now)
{
    if (demod_capturing)
        return captureCodesActive(demod_capturing, now);
    return interrogatorCodesActiveSince(last_confirmed, now);
}

uint64_t interrogatorCodesLastConfirmed(void)
{
    return last_confirmed;
}

bool interrogatorCodesActiveSince(uint64_t last_confirmed, uint64_t now)
{
    // A time just before the last confirmed reply (a reply read after it
    // that started earlier) lies inside the window its code was heard in.
    if (!last_confirmed)
        return false;
    return now >= last_confirmed ? now - last_confirmed <= window_ticks : last_confirmed - now <= window_ticks;
}

void interrogatorCodesReset(void)
{
    for (code_history &h : history)
        h = code_history{};
    last_confirmed = 0;
}
