// KERNEL32.dll services (stdcall: each removes its own arguments).
#include <algorithm>
#include <cstring>

#include "CodePage.h"
#include "ProfileReader.h"
#include "Services.h"

namespace emu {
namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorInvalidAddress = 487;
constexpr uint32_t kErrorNoAccess = 998;
constexpr uint32_t kCurrentProcess = 0xFFFFFFFFu;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;


uint32_t EmulateGetModuleFileNameA(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t module = a[0], buffer = a[1], size = a[2];
  if (module == 0 && !env.modules.empty()) module = env.modules.front().base;
  const ServiceEnv::LoadedModule* found = nullptr;
  for (const auto& m : env.modules)
    if (m.base == module) found = &m;
  if (!found || std::find(env.namelessModules.begin(), env.namelessModules.end(), module) !=
                    env.namelessModules.end()) {
    env.lastError = kErrorModNotFound;
    return 0;
  }
  const std::string path = Utf8ToAnsi(found->path);
  if (size == 0) {
    env.lastError = kErrorInsufficientBuffer;
    return 0;
  }
  if (path.size() < size) {
    env.guest.WriteAsGuest(buffer, path.c_str(), uint32_t(path.size() + 1), env.who);
    env.lastError = 0;
    return uint32_t(path.size());
  }
  std::string cut = path.substr(0, size - 1);
  env.guest.WriteAsGuest(buffer, cut.c_str(), size, env.who);
  env.lastError = kErrorInsufficientBuffer;
  return size;
}

// The module holding an address (FROM_ADDRESS) or named by a file name
// (null: the executable). Only FROM_ADDRESS, UNCHANGED_REFCOUNT and PIN are
// known flags; the handle is set to null on failure.
uint32_t EmulateGetModuleHandleExA(ServiceEnv& env, const ServiceArgs& a) {
  constexpr uint32_t kPin = 1, kUnchangedRefcount = 2, kFromAddress = 4;
  uint32_t flags = a[0], name = a[1], out = a[2];
  if (!out || (flags & ~(kPin | kUnchangedRefcount | kFromAddress)) ||
      ((flags & kPin) && (flags & kUnchangedRefcount))) {
    if (out) env.guest.Write32AsGuest(out, 0, env.who);
    env.lastError = kErrorInvalidParameter;
    return 0;
  }
  const ServiceEnv::LoadedModule* found = nullptr;
  if (flags & kFromAddress) {
    found = env.ModuleAt(name);
  } else if (!name) {
    found = env.modules.empty() ? nullptr : &env.modules.front();
  } else {
    std::string wanted = env.guest.ReadStringAsGuest(name, env.who);
    if (wanted.find('.') == std::string::npos) wanted += ".dll";
    for (const auto& m : env.modules) {
      std::string file = m.path.substr(m.path.rfind('\\') + 1);
      if (EqualNoCase(wanted, wanted.find('\\') == std::string::npos ? file : m.path))
        found = &m;
    }
  }
  env.guest.Write32AsGuest(out, found ? found->base : 0, env.who);
  if (!found) {
    env.lastError = kErrorModNotFound;
    return 0;
  }
  return 1;
}

uint32_t EmulateGetFileAttributesA(ServiceEnv& env, const ServiceArgs& a) {
  std::string path = ReadAnsiPath(env, a[0]);
  if (path.empty()) {
    env.lastError = kErrorPathNotFound;
    return kInvalidFileAttributes;
  }
  // A wildcard is no character of a name ('?' stands for what the code
  // page could not hold).
  if (path.find_first_of("*?") != std::string::npos) {
    env.lastError = kErrorInvalidName;
    return kInvalidFileAttributes;
  }
  uint32_t attributes = env.files->Attributes(path);
  if (attributes == kInvalidFileAttributes) {
    std::string full = env.files->FullPath(path);
    size_t slash = full.rfind('\\');
    bool parent = slash != std::string::npos &&
                  env.files->IsDirectory(full.substr(0, slash == 2 ? 3 : slash));
    env.lastError = parent ? kErrorFileNotFound : kErrorPathNotFound;
  }
  return attributes;
}

uint32_t EmulateGetPrivateProfileIntA(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t sectionPtr = a[0], keyPtr = a[1], fallback = a[2], filePtr = a[3];
  if (!sectionPtr || !keyPtr) return fallback;
  std::string section = env.guest.ReadStringAsGuest(sectionPtr, env.who);
  std::string key = env.guest.ReadStringAsGuest(keyPtr, env.who);
  std::string file = filePtr ? ReadAnsiPath(env, filePtr)
                             : std::string("win.ini");
  return ReadProfileInt(*env.files, section, key, fallback, file);
}

uint32_t EmulateOutputDebugStringA(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t p = a[0];
  env.debugOutput.push_back(p ? env.guest.ReadStringAsGuest(p, env.who) : "");
  return 0;
}

uint32_t EmulateGetLocalTime(ServiceEnv& env, const ServiceArgs& a) {
  const LocalTime& t = env.localTime;
  uint16_t w[8] = {t.year, t.month, t.dayOfWeek, t.day,
                   t.hour, t.minute, t.second, t.milliseconds};
  uint8_t b[16];
  for (int i = 0; i < 8; ++i) {
    b[2 * i] = uint8_t(w[i]);
    b[2 * i + 1] = uint8_t(w[i] >> 8);
  }
  env.guest.WriteAsGuest(a[0], b, 16, env.who);
  return 0;
}

constexpr uint32_t kMemCommit = 0x1000, kMemReserve = 0x2000,
                   kMemDecommit = 0x4000, kMemRelease = 0x8000,
                   kMemFree = 0x10000, kMemPrivate = 0x20000;
constexpr uint32_t kGranule = 0x10000;  // allocation granularity
// Where VirtualAlloc places reservations it chooses itself.
constexpr uint32_t kArenaBegin = 0x03000000, kArenaEnd = 0x0F000000;

// The reservation holding address, or end().
std::map<uint32_t, ServiceEnv::Allocation>::iterator AllocationAt(ServiceEnv& env,
                                                                  uint32_t address) {
  auto it = env.allocations.upper_bound(address);
  if (it == env.allocations.begin()) return env.allocations.end();
  --it;
  return address - it->first < it->second.size ? it : env.allocations.end();
}

bool RangeFree(ServiceEnv& env, uint32_t begin, uint32_t size) {
  for (uint32_t a = begin; a - begin < size; a += kPageSize)
    if (env.guest.IsMapped(a) || AllocationAt(env, a) != env.allocations.end()) return false;
  return true;
}

uint32_t EmulateVirtualAlloc(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t address = a[0], size = a[1], type = a[2], protection = a[3];
  if (!size || !(type & (kMemCommit | kMemReserve)) ||
      (type & ~(kMemCommit | kMemReserve)) || !prot::IsValid(protection)) {
    env.lastError = kErrorInvalidParameter;
    return 0;
  }
  if (type & kMemReserve) {
    uint32_t begin = address & ~(kGranule - 1);
    uint64_t end = (uint64_t(address) + size + kPageSize - 1) & ~uint64_t(kPageSize - 1);
    if (!address) {
      end -= begin;
      for (begin = kArenaBegin; begin + end <= kArenaEnd; begin += kGranule)
        if (RangeFree(env, begin, uint32_t(end))) break;
      if (begin + end > kArenaEnd) {
        env.lastError = 8;  // ERROR_NOT_ENOUGH_MEMORY
        return 0;
      }
      end += begin;
    }
    if (end > 0x80000000ull || !RangeFree(env, begin, uint32_t(end - begin))) {
      env.lastError = kErrorInvalidAddress;
      return 0;
    }
    env.allocations[begin] = {uint32_t(end - begin), protection};
    address = begin;
    if (!(type & kMemCommit)) return begin;
  }
  uint32_t begin = address & ~(kPageSize - 1);
  uint64_t end = (uint64_t(address) + size + kPageSize - 1) & ~uint64_t(kPageSize - 1);
  auto it = AllocationAt(env, begin);
  if (it == env.allocations.end() || end - it->first > it->second.size) {
    env.lastError = kErrorInvalidAddress;
    return 0;
  }
  for (uint32_t p = begin; p < end; p += kPageSize)
    if (!env.guest.IsMapped(p)) {
      env.guest.Map(p, kPageSize, protection);
      std::vector<uint8_t> zero(kPageSize, 0);
      env.guest.WriteRaw(p, zero.data(), kPageSize);
    }
  return (type & kMemReserve) ? address : begin;
}

uint32_t EmulateVirtualFree(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t address = a[0], size = a[1], type = a[2];
  auto it = AllocationAt(env, address);
  if (it == env.allocations.end()) {
    env.lastError = kErrorInvalidAddress;
    return 0;
  }
  uint32_t begin, end;
  if (type == kMemRelease) {
    if (size || address != it->first) {
      env.lastError = kErrorInvalidParameter;
      return 0;
    }
    begin = it->first;
    end = it->first + it->second.size;
  } else if (type == kMemDecommit) {
    begin = address & ~(kPageSize - 1);
    end = size ? uint32_t((uint64_t(address) + size + kPageSize - 1) & ~uint64_t(kPageSize - 1))
               : it->first + it->second.size;
  } else {
    env.lastError = kErrorInvalidParameter;
    return 0;
  }
  for (uint32_t p = begin; p < end; p += kPageSize)
    if (env.guest.IsMapped(p)) env.guest.Unmap(p, kPageSize);
  if (type == kMemRelease) env.allocations.erase(it);
  return 1;
}

uint32_t EmulateVirtualProtect(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t address = a[0], size = a[1], protection = a[2], oldPtr = a[3];
  if (!prot::IsValid(protection)) {
    env.lastError = kErrorInvalidParameter;
    return 0;
  }
  if (!oldPtr) {
    env.lastError = kErrorNoAccess;
    return 0;
  }
  // Free memory is a bad parameter; reserved, uncommitted memory a bad
  // address.
  const uint64_t last = uint64_t(address) + (size ? size : 1) - 1;
  for (uint64_t p = address & ~(kPageSize - 1); p <= last; p += kPageSize) {
    if (p > 0xFFFFFFFFull || (!env.guest.IsMapped(uint32_t(p)) &&
                              AllocationAt(env, uint32_t(p)) == env.allocations.end())) {
      env.lastError = kErrorInvalidParameter;
      return 0;
    }
    if (!env.guest.IsMapped(uint32_t(p))) {
      env.lastError = kErrorInvalidAddress;
      return 0;
    }
  }
  if (env.refuseProtect && env.refuseProtect(address, size, protection)) {
    env.lastError = kErrorAccessDenied;
    return 0;
  }
  uint32_t old = env.guest.Protection(address);
  // Size 0 reports the page's protection and changes nothing. An image
  // page keeps a writable protection in its copy-on-write form until it is
  // written (Guest::MarkImage).
  if (size)
    for (uint64_t p = address & ~(kPageSize - 1); p <= last; p += kPageSize)
      env.guest.SetProtection(uint32_t(p), kPageSize, env.guest.AsStored(uint32_t(p), protection));
  env.guest.Write32AsGuest(oldPtr, old, env.who);
  return 1;
}

// MEMORY_BASIC_INFORMATION of the run of pages from address that share its
// state and protection (within its reservation, if it has one).
uint32_t EmulateVirtualQuery(ServiceEnv& env, const ServiceArgs& a) {
  constexpr uint32_t kInfoSize = 28, kNoAccess = 0x01;
  constexpr uint32_t kErrorBadLength = 24;
  uint32_t address = a[0], info = a[1], length = a[2];
  if (length < kInfoSize) {
    env.lastError = kErrorBadLength;
    return 0;
  }
  const uint32_t page = address & ~(kPageSize - 1);
  auto reservation = AllocationAt(env, page);
  const bool inside = reservation != env.allocations.end();
  const uint32_t allocBegin = inside ? reservation->first : 0;
  const uint64_t allocEnd = inside ? uint64_t(allocBegin) + reservation->second.size : 0;
  auto state = [&](uint32_t p) -> uint32_t {
    if (env.guest.IsMapped(p)) return kMemCommit;
    return AllocationAt(env, p) != env.allocations.end() ? kMemReserve : kMemFree;
  };
  const uint32_t st = state(page);
  const uint32_t protection = env.guest.Protection(page);
  auto same = [&](uint32_t other) {
    if (inside && (other < allocBegin || other >= allocEnd)) return false;
    if (!inside && AllocationAt(env, other) != env.allocations.end()) return false;
    return state(other) == st && env.guest.Protection(other) == protection;
  };
  uint32_t begin = page, end = page + kPageSize;
  if (!inside || st == kMemFree)
    while (begin >= kPageSize && same(begin - kPageSize)) begin -= kPageSize;
  while (end != 0 && same(end)) end += kPageSize;
  if (inside) begin = page;
  uint32_t allocationBase = 0, allocationProtect = 0, type = 0;
  if (inside) {
    allocationBase = allocBegin;
    allocationProtect = reservation->second.protection;
    type = kMemPrivate;
  } else if (st == kMemCommit) {
    allocationBase = begin;
    allocationProtect = protection;
    type = kMemPrivate;
  }
  const uint32_t fields[7] = {page,
                              allocationBase,
                              allocationProtect,
                              end - page,
                              st,
                              st == kMemCommit ? protection
                              : st == kMemFree ? kNoAccess
                                               : reservation->second.reservedProtect,
                              type};
  uint8_t bytes[kInfoSize];
  for (uint32_t i = 0; i < 7; ++i)
    for (uint32_t b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(fields[i] >> (8 * b));
  env.guest.WriteAsGuest(info, bytes, kInfoSize, env.who);
  return kInfoSize;
}

// Any handle is accepted; only the own process has code to flush here.
uint32_t EmulateFlushInstructionCache(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t process = a[0], address = a[1], size = a[2];
  if (process == kCurrentProcess) env.guest.FlushCode(address, size);
  return 1;
}

// The name is read here; finding, mapping and attaching the DLL is the
// process's (ServiceEnv::loadLibrary).
uint32_t EmulateLoadLibraryA(ServiceEnv& env, const ServiceArgs& a) {
  if (!a[0]) {
    env.lastError = kErrorInvalidParameter;
    return 0;
  }
  if (!env.loadLibrary) throw Fault(env.who + ": this process loads no further modules");
  return env.loadLibrary(ReadAnsiPath(env, a[0]));
}

// Any DLL of the process, not the executable.
uint32_t EmulateDisableThreadLibraryCalls(ServiceEnv& env, const ServiceArgs& a) {
  const ServiceEnv::LoadedModule* m = env.ModuleAt(a[0]);
  if (!a[0] || !m || m->base != a[0] || m == &env.modules.front()) {
    env.lastError = kErrorModNotFound;
    return 0;
  }
  return 1;
}

uint32_t EmulateGetCurrentProcess(ServiceEnv&, const ServiceArgs&) { return kCurrentProcess; }

uint32_t EmulateGetLastError(ServiceEnv& env, const ServiceArgs&) { return env.lastError; }

uint32_t EmulateSetLastError(ServiceEnv& env, const ServiceArgs& a) {
  env.lastError = a[0];
  return 0;
}

ServiceDef K(const char* name, uint32_t argc, ServiceHandler h) {
  return {"KERNEL32.dll", name, argc, true, std::move(h)};
}

}  // namespace

std::vector<ServiceDef> Kernel32Services() {
  std::vector<ServiceDef> services = {
      K("DisableThreadLibraryCalls", 1, EmulateDisableThreadLibraryCalls),
      K("GetModuleFileNameA", 3, EmulateGetModuleFileNameA),
      K("GetFileAttributesA", 1, EmulateGetFileAttributesA),
      K("GetModuleHandleExA", 3, EmulateGetModuleHandleExA),
      K("LoadLibraryA", 1, EmulateLoadLibraryA),
      K("GetPrivateProfileIntA", 4, EmulateGetPrivateProfileIntA),
      K("OutputDebugStringA", 1, EmulateOutputDebugStringA),
      K("GetLocalTime", 1, EmulateGetLocalTime),
      K("VirtualProtect", 4, EmulateVirtualProtect),
      K("VirtualQuery", 3, EmulateVirtualQuery),
      K("VirtualAlloc", 4, EmulateVirtualAlloc),
      K("VirtualFree", 3, EmulateVirtualFree),
      K("GetCurrentProcess", 0, EmulateGetCurrentProcess),
      K("FlushInstructionCache", 3, EmulateFlushInstructionCache),
      K("GetLastError", 0, EmulateGetLastError),
      K("SetLastError", 1, EmulateSetLastError),
  };
  for (ServiceDef& d : Kernel32FileServices()) services.push_back(std::move(d));
  return services;
}

}  // namespace emu
