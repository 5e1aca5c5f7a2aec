// skyloom's source dispatcher: a constant table of operation records. A
// device type whose source is not built keeps its name (so the user learns
// it is missing) with the null source's operations; so do the operations a
// source does not have (Stop, the gain operations).
#include "sources.h"

#include <cstring>

#include "sdr.h"

#if SKYLOOM_HAVE_IFILE
#include "../../sources/sdr_ifile.h"
#endif
#if SKYLOOM_HAVE_RTLSDR
#include "../../sources/sdr_rtlsdr.h"
#endif
#if SKYLOOM_HAVE_BLADERF
#include "../../sources/sdr_bladerf.h"
#endif
#if SKYLOOM_HAVE_HACKRF
#include "../../sources/sdr_hackrf.h"
#endif
#if SKYLOOM_HAVE_LIMESDR
#include "../../sources/sdr_limesdr.h"
#endif
#if SKYLOOM_HAVE_SOAPYSDR
#include "../../sources/sdr_soapy.h"
#endif

// The values are positional and must follow the field order of source_ops. `available` is false
// and the option table null; the name is what still tells this record from the others.
#define NULL_SOURCE(type, name)                                                                                        \
    {                                                                                                                  \
        type, name, false, sdrInitConfig, sdrShowHelp, sdrHandleOption, sdrOpen, sdrRun, sdrStop, sdrClose,            \
            sdrGetGain, sdrGetMaxGain, sdrGetGainDb, sdrSetGain, nullptr                                               \
    }

// Each device type has one record whichever branch of its #if is compiled, so the count and the
// order are the same in every build. Every operation pointer is filled, with the sdr* functions
// standing in where a source has none of its own, so callers can call through a record without
// testing for null; only `options` may be null. A field added to source_ops needs a value in each
// row and in NULL_SOURCE.
static const struct source_ops source_table[] = {
#if SKYLOOM_HAVE_IFILE
    {SDR_IFILE, "ifile", true, ifileInitConfig, ifileShowHelp, ifileHandleOption, ifileOpen, ifileRun, sdrStop,
     ifileClose, sdrGetGain, sdrGetMaxGain, sdrGetGainDb, sdrSetGain, &ifileOptions},
#else
    NULL_SOURCE(SDR_IFILE, "ifile"),
#endif
#if SKYLOOM_HAVE_RTLSDR
    {SDR_RTLSDR, "rtlsdr", true, rtlsdrInitConfig, rtlsdrShowHelp, rtlsdrHandleOption, rtlsdrOpen, rtlsdrRun,
     rtlsdrStop, rtlsdrClose, rtlsdrGetGain, rtlsdrGetMaxGain, rtlsdrGetGainDb, rtlsdrSetGain, &rtlsdrOptions},
#else
    NULL_SOURCE(SDR_RTLSDR, "rtlsdr"),
#endif
#if SKYLOOM_HAVE_BLADERF
    {SDR_BLADERF, "bladerf", true, bladeRFInitConfig, bladeRFShowHelp, bladeRFHandleOption, bladeRFOpen, bladeRFRun,
     sdrStop, bladeRFClose, sdrGetGain, sdrGetMaxGain, sdrGetGainDb, sdrSetGain, &bladeRFOptions},
#else
    NULL_SOURCE(SDR_BLADERF, "bladerf"),
#endif
#if SKYLOOM_HAVE_HACKRF
    {SDR_HACKRF, "hackrf", true, hackRFInitConfig, hackRFShowHelp, hackRFHandleOption, hackRFOpen, hackRFRun, sdrStop,
     hackRFClose, sdrGetGain, sdrGetMaxGain, sdrGetGainDb, sdrSetGain, &hackRFOptions},
#else
    NULL_SOURCE(SDR_HACKRF, "hackrf"),
#endif
#if SKYLOOM_HAVE_LIMESDR
    {SDR_LIMESDR, "limesdr", true, limesdrInitConfig, limesdrShowHelp, limesdrHandleOption, limesdrOpen, limesdrRun,
     sdrStop, limesdrClose, sdrGetGain, sdrGetMaxGain, sdrGetGainDb, sdrSetGain, &limesdrOptions},
#else
    NULL_SOURCE(SDR_LIMESDR, "limesdr"),
#endif
#if SKYLOOM_HAVE_SOAPYSDR
    {SDR_SOAPYSDR, "soapy", true, soapyInitConfig, soapyShowHelp, soapyHandleOption, soapyOpen, soapyRun, sdrStop,
     soapyClose, soapyGetGain, soapyGetMaxGain, soapyGetGainDb, soapySetGain, &soapyOptions},
#else
    NULL_SOURCE(SDR_SOAPYSDR, "soapy"),
#endif
    // The null source is always there: it reads no samples.
    {SDR_NONE, "none", true, sdrInitConfig, sdrShowHelp, sdrHandleOption, sdrOpen, sdrRun, sdrStop, sdrClose,
     sdrGetGain, sdrGetMaxGain, sdrGetGainDb, sdrSetGain, nullptr},
};

// The count comes from the array itself, so a new row needs no change here. The table is static
// and stays valid for the whole run; `count` must not be null.
const struct source_ops *sourceTable(unsigned *count)
{
    *count = sizeof source_table / sizeof source_table[0];
    return source_table;
}

// Records of sources not built are found too, so a caller has to look at `available` to tell a
// missing source from an unknown name. Case matters: "rtlsdr" matches, "RTLSDR" gives null. `name`
// must not be null.
const struct source_ops *sourceByName(const char *name)
{
    for (const auto &s : source_table)
        if (!strcmp(s.name, name))
            return &s;
    return nullptr;
}

// A type occurs once in the table, so the first match is the only one. SDR_NONE finds the null
// source's record rather than returning null.
const struct source_ops *sourceByType(sdr_type_t type)
{
    for (const auto &s : source_table)
        if (s.type == type)
            return &s;
    return nullptr;
}
