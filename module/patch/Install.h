#pragma once

#include <stdint.h>

// Checks the host, then applies every change to it and logs the outcome.
void InstallHooks();

// 2^exponent pixels a side, from 128 (7) to 2048 (11).
uint8_t SizeExponent(int32_t size);
