/* The players' ASI loader's file redirection, on when its overload folder
 * update\ exists beside the executable (Ultimate-ASI-Loader,
 * source/dllmain.cpp: HookAPIForOverload, GetOverloadedFilePath): before
 * any plug-in loads it hooks kernel32's file functions in place, for the
 * whole process, so that a path inside the game folder names the file of
 * the same relative path under update\ when one is there and is no folder.
 *
 * Of the functions it hooks the module imports only GetFileAttributesA:
 * the profile reader is not hooked, and msvcrt's fopen calls kernelbase on
 * Windows, past kernel32's functions. So this host hooks that one, as the
 * loader does: a jump written over the function's first bytes, which the
 * original call puts back for its own length. */
#include "HostProgram.h"

typedef DWORD(WINAPI* GetAttributes)(LPCSTR);

static uint8_t* Target;
static uint8_t Saved[5], Jump[5];

static void Put(const uint8_t* bytes) {
  memcpy(Target, bytes, 5);
  FlushInstructionCache(GetCurrentProcess(), Target, 5);
}

static DWORD Original(LPCSTR path) {
  Put(Saved);
  const DWORD attributes = ((GetAttributes)Target)(path);
  Put(Jump);
  return attributes;
}

static WCHAR Lower(WCHAR c) { return c >= 'A' && c <= 'Z' ? (WCHAR)(c | 0x20) : c; }

/* `path` made whole from the current folder, its "." and ".." steps taken
 * (as std::filesystem::absolute does through GetFullPathNameW); 0 for a
 * form the loader's own tests never reach here: non-ASCII (the scenarios
 * with update\ name their folders in ASCII), a wildcard, a path from the
 * root of the current drive. */
static int Absolute(WCHAR* out, LPCSTR path) {
  WCHAR wide[MAX_PATH];
  unsigned n = 0;
  for (; path[n]; ++n) {
    const uint8_t c = (uint8_t)path[n];
    if (c >= 0x80 || c == '*' || c == '?' || n + 1 >= MAX_PATH) return 0;
    wide[n] = c == '/' ? '\\' : c;
  }
  wide[n] = 0;
  WCHAR joined[MAX_PATH];
  if (n >= 3 && wide[1] == ':' && wide[2] == '\\') {
    WJoin(joined, wide, L"");
  } else {
    if (!n || wide[0] == '\\') return 0;
    WCHAR current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    WJoin(current, current, L"\\");
    WJoin(joined, current, wide);
  }
  /* Steps after the drive's "X:\": "." dropped, ".." back one. */
  unsigned length = 3;
  memcpy(out, joined, 3 * sizeof(WCHAR));
  for (const WCHAR* step = joined + 3; *step;) {
    const WCHAR* end = step;
    while (*end && *end != '\\') ++end;
    const unsigned size = (unsigned)(end - step);
    if (size == 2 && step[0] == '.' && step[1] == '.') {
      if (length > 3) --length;
      while (length > 3 && out[length - 1] != '\\') --length;
    } else if (size && !(size == 1 && step[0] == '.')) {
      memcpy(out + length, step, size * sizeof(WCHAR));
      length += size;
      if (*end) out[length++] = '\\';
    }
    step = *end ? end + 1 : end;
  }
  out[length] = 0;
  return 1;
}

/* The loader's GetOverloadedFilePath: the file under update\ that stands in
 * for `path`, in `out` (whole for a whole path; for a relative one,
 * relative to the game folder, whatever folder is current); 0 for none. */
static int Overloaded(char* out, LPCSTR path) {
  WCHAR whole[MAX_PATH];
  if (!Absolute(whole, path)) return 0;
  /* Inside the game folder, compared without regard to case; a path
   * outside it, which the loader also looks up there with its ".." steps
   * dropped, is left alone. */
  const unsigned base = WLength(GameFolder);
  for (unsigned i = 0; i < base; ++i)
    if (Lower(whole[i]) != Lower(GameFolder[i])) return 0;
  const WCHAR* relative = whole + base;
  /* The loader's own folder is never looked up again; its compare of the
   * first step is the path's, with regard to case. */
  static const WCHAR kFolder[] = L"update";
  unsigned i = 0;
  while (kFolder[i] && relative[i] == kFolder[i]) ++i;
  if (!kFolder[i] && (!relative[i] || relative[i] == '\\')) return 0;
  if (!relative[0]) return 0;
  WCHAR stand[MAX_PATH];
  WJoin(stand, GameFolder, L"update\\");
  WJoin(stand, stand, relative);
  WIN32_FIND_DATAW found;
  HANDLE there = FindFirstFileW(stand, &found);
  if (there == INVALID_HANDLE_VALUE) return 0;
  FindClose(there);
  if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  const int isWhole = path[0] && path[1] == ':';
  Narrow(out, isWhole ? stand : stand + base);
  return 1;
}

/* The loader passes its own calls on as they came (isRecursive); this
 * program, loader and game in one, makes none to this function. */
static DWORD WINAPI OverloadedGetFileAttributesA(LPCSTR path) {
  char stand[MAX_PATH];
  return Original(path && Overloaded(stand, path) ? stand : path);
}

void HookForOverload(void) {
  Target = (uint8_t*)GetFileAttributesA;
  DWORD old;
  if (!VirtualProtect(Target, 5, PAGE_EXECUTE_READWRITE, &old)) {
    Say("overload: GetFileAttributesA not hooked");
    return;
  }
  memcpy(Saved, Target, 5);
  Jump[0] = 0xE9; /* jmp rel32 */
  const uint32_t rel = (uint32_t)OverloadedGetFileAttributesA - ((uint32_t)Target + 5);
  memcpy(Jump + 1, &rel, 4);
  Put(Jump);
  Say("overload: update\\ stands in for the game folder's files through GetFileAttributesA");
}
