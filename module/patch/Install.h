#pragma once

#include <stdint.h>

// Checks the host, then applies every change to it and logs the outcome.
void InstallHooks();
