// Null source: the dispatcher's operation set for a program that reads no
// samples. Every operation answers "nothing here".
#include "sdr.h"

void sdrInitConfig(void) {}
void sdrShowHelp(void) {}
bool sdrHandleOption(int, char **, int *)
{
    return false;
}
bool sdrOpen(void)
{
    return false;
}
bool sdrRun(void)
{
    return true;
}
void sdrStop(void) {}
void sdrClose(void) {}
int sdrGetGain(void)
{
    return -1;
}
int sdrGetMaxGain(void)
{
    return -1;
}
double sdrGetGainDb(int)
{
    return 0.0;
}
int sdrSetGain(int)
{
    return -1;
}
void sdrMonitor(void) {}
void sdrUpdateCPUTime(struct timespec *) {}
