// Two-generation set of recently seen 24-bit aircraft addresses. No locks:
// callers serialise.
#pragma once

#include <cstdint>

#define ADDR_SIEVE_SIZE 4096

void icaoFilterInit(void);
void icaoFilterAdd(uint32_t addr);
int icaoFilterTest(uint32_t addr);
void icaoFilterExpire(void);
