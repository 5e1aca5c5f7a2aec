// posverify: checks the CPR decoder against built-in reference positions.
// Takes no arguments; verdicts go to standard error; exit status 0 when every
// comparison passed, 1 otherwise.
#include <cstdio>

#include "cpr.h"
#include "posverify_runner.h"

int main(int, char **)
{
    const posverify_decoders_t decoders = {decodeCPRairborne, decodeCPRsurface, decodeCPRrelative};
    return posverifyRun(&decoders, stderr);
}
