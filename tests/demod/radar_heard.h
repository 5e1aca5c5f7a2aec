// A radar with interrogator code 37 heard from 40 aircraft just before: the
// receiver then takes all-call replies with that code as plausible.
#pragma once

#include <cstdint>

#include "decode.h"

inline void hearRadarCode37()
{
    for (uint32_t a = 0; a < 40; ++a) {
        struct modesMessage r = {};
        r.msgtype = 11;
        r.addr = 0x700000 + a;
        r.IID = 37;
        interrogatorCodePlausible(&r);
    }
}
