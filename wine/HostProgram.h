/* The host program: the executable's C part, which both platforms run. At
 * start-up, before anything else runs, it loads plug-ins as the players'
 * ASI loader does (PluginLoader.c), reads back what they changed
 * (HostReport.c) and enters each rewritten site once, as the emulated tests
 * do (SiteRunner.c), writing everything it saw to host-report.txt beside
 * itself (HostProgram.c has the order). The same file runs on both
 * platforms, so its report differs only where the platform does.
 *
 * No C runtime: the imports are the module's own and the loader's calls. */
#ifndef CORVANTHELMIX_HOST_PROGRAM_H
#define CORVANTHELMIX_HOST_PROGRAM_H

#include <stdint.h>
#include <stdio.h>
#include <windows.h>

#include "HostTable.h"

/* HostStrings.c */
unsigned Length(const char* s);
void Join(char* dst, const char* a, const char* b);
unsigned WLength(const WCHAR* s);
void WJoin(WCHAR* dst, const WCHAR* a, const WCHAR* b);
int WEqual(const WCHAR* a, const WCHAR* b);
void Narrow(char* out, const WCHAR* s);

/* HostReport.c: the report's lines, and values as both platforms can
 * compare them. */
extern FILE* Report;
void Say(const char* format, ...);
unsigned Format(char* out, unsigned size, const char* format, ...);
const char* Escaped(const char* s);
const char* Value(uint32_t v);
void ReportChanges(void);

/* PluginLoader.c: the plug-ins loaded, for Value. */
struct Plugin {
  char name[MAX_PATH];  /* relative to the game folder */
  uint32_t base, size;
};
extern struct Plugin Plugins[8];
extern unsigned PluginCount;
extern WCHAR GameFolder[MAX_PATH];  /* the executable's folder, with its backslash */
void LoadPlugins(void);

/* OverloadHooks.c: the loader's redirection of files to update\. */
void HookForOverload(void);

/* HostBytes.c */
void WriteHostBytes(const struct HostByte* bytes, unsigned count);

/* SiteRunner.c */
void RunHooks(void);
/* The x87 unit as FNSTENV gives it: the control word, the status word
 * (TOP in bits 11 to 13) and the tag word. */
struct X87 {
  uint16_t control, status, tags;
};
struct X87 X87Now(void);

#endif
