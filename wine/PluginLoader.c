/* The host program's plug-in loader, as the players' ASI loader loads
 * (Ultimate-ASI-Loader, source/dllmain.cpp: LoadPlugins, FindPlugins,
 * FindFiles): with its own folder current, first modloader's two entries by
 * their relative names; then its own folder's files, scripts\ and plugins\,
 * each of those two with its subfolders one level deep first, and last
 * update\ the same way when that folder exists (the loader's default
 * overload folder, whose file redirection is then on from the start,
 * OverloadHooks.c); each plug-in with its own folder current, and a path
 * already loaded skipped. Each load is reported. */
#include "HostProgram.h"

struct Plugin Plugins[8];
unsigned PluginCount;

static uint32_t ImageSize(uint32_t base) {
  const uint8_t* image = (const uint8_t*)base;
  return *(const uint32_t*)(image + *(const uint32_t*)(image + 0x3C) + 0x50);
}

WCHAR GameFolder[MAX_PATH];

/* The loader's check after the pattern: "*.asi" also matches the short
 * name of, say, x.asi1 (X~1.ASI), whose long name is then listed. */
static int IsAsi(const WCHAR* name) {
  unsigned n = WLength(name);
  if (n < 4 || name[n - 4] != '.') return 0;
  for (unsigned i = 0; i < 3; ++i)
    if ((name[n - 3 + i] | 0x20) != "asi"[i]) return 0;
  return 1;
}

static int IsDots(const WCHAR* name) {
  return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]));
}

/* Reports a plug-in loaded as `name` (from the game folder) and notes it. */
static void Loaded(const char* name, HMODULE module) {
  unsigned known = 0;
  while (known < PluginCount && Plugins[known].base != (uint32_t)module) ++known;
  char narrow[MAX_PATH];
  narrow[0] = 0;
  GetModuleFileNameA(module, narrow, MAX_PATH);
  narrow[MAX_PATH - 1] = 0;
  Say("load %s: %s; its narrow path %s", name, known < PluginCount ? "already loaded" : "loaded",
      Escaped(narrow));
  if (known == PluginCount && PluginCount < COUNT(Plugins)) {
    struct Plugin* plugin = &Plugins[PluginCount++];
    Join(plugin->name, name, "");
    plugin->base = (uint32_t)module;
    plugin->size = ImageSize(plugin->base);
  }
}

/* Loads the .asi files of one folder (relative to the game folder, with
 * its backslash), in the order the listing gives, with that folder
 * current during each load and again after it. */
static void LoadFolderFiles(const WCHAR* relative) {
  WCHAR folder[MAX_PATH], path[MAX_PATH];
  WJoin(folder, GameFolder, relative);
  if (!SetCurrentDirectoryW(folder)) return;
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileW(L"*.asi", &found);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    WCHAR rel[MAX_PATH];
    char name[MAX_PATH];
    WJoin(rel, relative, found.cFileName);
    Narrow(name, rel);
    if (!IsAsi(found.cFileName)) {
      Say("skip %s: listed, but its name does not end in .asi", name);
      continue;
    }
    WJoin(path, folder, found.cFileName);
    if (GetModuleHandleW(path)) {
      Say("skip %s: already loaded", name);
      continue;
    }
    HMODULE module = LoadLibraryW(path);
    SetCurrentDirectoryW(folder);
    if (!module) {
      Say("load %s: failed", name);
      continue;
    }
    Loaded(name, module);
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
}

/* A folder's subfolders one level deep, each before its own files. */
static void LoadFolderTree(const WCHAR* relative) {
  WCHAR folder[MAX_PATH], pattern[MAX_PATH];
  WJoin(folder, GameFolder, relative);
  WJoin(pattern, folder, L"*");
  WIN32_FIND_DATAW found;
  HANDLE listing = FindFirstFileW(pattern, &found);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || IsDots(found.cFileName)) continue;
      WCHAR named[MAX_PATH], sub[MAX_PATH];
      WJoin(named, relative, found.cFileName);
      WJoin(sub, named, L"\\");
      LoadFolderFiles(sub);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
  }
  LoadFolderFiles(relative);
}

/* One of modloader's entries: LoadLibraryW on the relative name, with the
 * loader's folder current, before any folder is listed, no check whether it
 * is loaded; a missing file is no report. */
static void LoadModloaderEntry(const WCHAR* relative, const char* name) {
  WIN32_FIND_DATAW found;
  HANDLE there = FindFirstFileW(relative, &found);
  if (there == INVALID_HANDLE_VALUE) return;
  FindClose(there);
  HMODULE module = LoadLibraryW(relative);
  SetCurrentDirectoryW(GameFolder);
  if (!module) Say("load %s: failed", name);
  else Loaded(name, module);
}

void LoadPlugins(void) {
  WCHAR earlier[MAX_PATH], after[MAX_PATH], update[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, earlier);
  WJoin(update, GameFolder, L"update");
  const int overload = SetCurrentDirectoryW(update);
  SetCurrentDirectoryW(GameFolder);
  if (overload) HookForOverload();
  LoadModloaderEntry(L".\\modloader\\modupdater.asi", "modloader\\modupdater.asi");
  LoadModloaderEntry(L".\\modloader\\modloader.asi", "modloader\\modloader.asi");
  LoadFolderFiles(L"");
  LoadFolderTree(L"scripts\\");
  LoadFolderTree(L"plugins\\");
  if (overload) LoadFolderTree(L"update\\");
  SetCurrentDirectoryW(earlier);
  GetCurrentDirectoryW(MAX_PATH, after);
  Say("current folder after the loads: %s", WEqual(after, earlier) ? "the earlier one" : "another");
}
