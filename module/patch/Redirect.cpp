#include "patch/Redirect.h"

#include "host/Host.h"

Span ReadableSpan(uintptr_t address) {
  MEMORY_BASIC_INFORMATION region;
  const DWORD anyAccess = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY |
                          PAGE_EXECUTE | PAGE_EXECUTE_READ |
                          PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (VirtualQuery(reinterpret_cast<const void*>(address), &region,
                   sizeof region) == sizeof region &&
      region.State == MEM_COMMIT && (region.Protect & anyAccess) != 0 &&
      (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) == 0) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(region.BaseAddress);
    return {begin, begin + region.RegionSize};
  }
  return {0, 0};
}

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

}  // namespace

Target TargetOf(uintptr_t place, uintptr_t* imageEnd, HMODULE* module) {
  const uintptr_t target = Rel32Target(place);
  if (*imageEnd == 0) *imageEnd = ImageEnd();
  *module = nullptr;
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
