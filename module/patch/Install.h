#pragma once

// Checks the host, then applies every change to it and logs the outcome.
void InstallHooks();
