// Decoding of a Mode A/C reply's 16-bit code into the message record.
#include "demod.h"
#include "decode.h"

// Mode A/C replies do not say whether they answer an identity or an altitude
// interrogation: the record carries both readings and modeac_valid marks them
// as alternatives. Every field reported is set, since the demodulator reuses
// one record for all replies of a buffer.
void decodeModeAMessage(struct modesMessage *mm, int modeac)
{
    unsigned code = (unsigned)modeac & 0xFFFF;
    mm->msgtype = MSGTYPE_MODEAC;
    mm->msgbits = 16;
    mm->addrtype = ADDR_MODE_A;
    mm->addr = 0;
    mm->correctedbits = 0;
    mm->modeac = code;
    mm->modeac_valid = 1;

    mm->squawk = code & 0x7777;
    mm->squawk_valid = 1;
    mm->spi = (code & 0x0080) ? 1 : 0;
    mm->spi_valid = 1;

    int altitude = 0;
    if (gillhamAltitude(code & ~0x0080u, &altitude)) {
        mm->altitude_baro = altitude;
        mm->altitude_baro_unit = UNIT_FEET;
        mm->altitude_baro_valid = 1;
        mm->modeac_altitude_valid = 1;
    } else {
        mm->altitude_baro = 0;
        mm->altitude_baro_valid = 0;
        mm->modeac_altitude_valid = 0;
    }
    mm->msg[0] = (unsigned char)(code >> 8);
    mm->msg[1] = (unsigned char)(code & 0xFF);
}
