#include "patch/Redirect.h"

#include <string.h>

#include "host/Host.h"

namespace {

// End of the executable's image by its header; its base when the header
// cannot be read (every target then asks the loader).
uintptr_t ImageEnd() {
  const uintptr_t base = HOST_IMAGE_BASE;
  if (!IsReadable(base)) return base;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
      dos->e_lfanew > 0x1000 - LONG(sizeof(IMAGE_NT_HEADERS32)))
    return base;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return base;
  return base + nt->OptionalHeader.SizeOfImage;
}

bool EqualNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// Another copy is known by its file name alone: the ASI loaders load one
// file name from several folders.
bool IsCorvanthelmixFile(const char* path) {
  const char* slash = strrchr(path, '\\');
  return EqualNoCase(slash ? slash + 1 : path, "Corvanthelmix.asi");
}

}  // namespace

Target TargetOf(uintptr_t place, uintptr_t* imageEnd, HMODULE* module) {
  const uintptr_t target = Rel32Target(place);
  if (*imageEnd == 0) *imageEnd = ImageEnd();
  *module = nullptr;
  // Unsigned: a target below the image base is outside it too.
  if (target - HOST_IMAGE_BASE < *imageEnd - HOST_IMAGE_BASE) return Target::InImage;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(target), module))
    return Target::InNoModule;
  return reinterpret_cast<uintptr_t>(*module) == HOST_IMAGE_BASE ? Target::InImage
                                                                  : Target::InModule;
}

const char* Describe(Target where, HMODULE module, char (&path)[kMaxPath]) {
  if (where == Target::InNoModule)
    return "memory of no module (a hooking library's trampoline)";
  DWORD length = GetModuleFileNameA(module, path, kMaxPath);
  if (length == 0 || length >= kMaxPath) return "a module without a file name";
  path[length] = 0;
  return path;
}

Redirection RedirectionAt(uintptr_t place, uintptr_t* imageEnd) {
  HMODULE module;
  const Target where = TargetOf(place, imageEnd, &module);
  if (where == Target::InImage) return Redirection::None;
  char path[kMaxPath];
  if (where != Target::InModule || Describe(where, module, path) != path ||
      !IsCorvanthelmixFile(path))
    return Redirection::ToOtherCode;
  LogMessage(
      "[WARN] Another copy of Corvanthelmix is already loaded from %s; this "
      "copy changes nothing. Keep only one copy of Corvanthelmix.asi.",
      path);
  return Redirection::ToSecondCopy;
}

void WarnRedirected(uintptr_t place, uintptr_t* imageEnd) {
  HMODULE module;
  const Target where = TargetOf(place, imageEnd, &module);
  char path[kMaxPath];
  LogMessage(
      "[WARN] 0x%X was already redirected to %s; Corvanthelmix replaces it, "
      "and that plug-in may stop working there.",
      static_cast<unsigned>(place), Describe(where, module, path));
}
