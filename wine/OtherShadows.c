/* Another shadow plug-in, as players combine them with Corvanthelmix: when
 * it attaches it re-targets the call at the owner capture site into its
 * own code, which returns at once. Loaded before the module (from the game
 * folder) its redirection is there at the attach; loaded after it (from
 * scripts\) it changes a place the module rewrote. */
#include <stdint.h>
#include <windows.h>

#include "HostTable.h"

__attribute__((naked)) static void OwnRecordProcess(void) { __asm__("ret"); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  uint8_t* site = (uint8_t*)SITE_OWNER_CAPTURE;
  DWORD old, unused;
  if (!VirtualProtect(site, 5, PAGE_EXECUTE_READWRITE, &old)) return TRUE;
  site[0] = 0xE8;  /* call rel32 */
  *(uint32_t*)(site + 1) = (uint32_t)OwnRecordProcess - (SITE_OWNER_CAPTURE + 5);
  VirtualProtect(site, 5, old, &unused);
  FlushInstructionCache(GetCurrentProcess(), site, 5);
  return TRUE;
}
