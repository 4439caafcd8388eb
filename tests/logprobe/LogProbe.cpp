// Entry of the log probe: on the process attach, logs the messages the log
// tests expect, in this order, to the fixed log path below.
#include <windows.h>
#include <string.h>

#include "log/Log.h"

static const char kProbeLog[] = "D:\\Probe\\Probe.log";

#define D10 "0123456789"
#define D100 D10 D10 D10 D10 D10 D10 D10 D10 D10 D10
#define D500 D100 D100 D100 D100 D100

extern "C" BOOL WINAPI ProbeEntry(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  memcpy(LogPath, kProbeLog, sizeof kProbeLog);
  LogMessage("%s", D500 D10 "A");                // 511 characters
  LogMessage("%s", D500 D10 "AB");               // 512
  LogMessage("%s%s", D500, D100);                // 600
  LogMessage("%d%% of %s", 50, "100%d %s %n");  // percent signs in the text
  return TRUE;
}
