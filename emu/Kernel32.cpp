// KERNEL32.dll services (stdcall: each removes its own arguments).
#include <cstring>

#include "Services.h"

namespace emu {
namespace {

// Win32 error codes left in env.lastError, where GetLastError reads them.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorInvalidAddress = 487;
constexpr uint32_t kErrorNoAccess = 998;
// The pseudo-handle GetCurrentProcess returns; FlushInstructionCache accepts no other process
// handle.
constexpr uint32_t kCurrentProcess = 0xFFFFFFFFu;
constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Strips spaces, tabs, CR and LF at both ends; an all-blank string becomes empty.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Folds ASCII a-z only, so bytes above 0x7F compare exactly.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Module 0 means the first registered module, which Process registers as the host executable. The
// copy always ends in a NUL: with a 10-character path and size 10 it writes 9 characters and a
// NUL, returns 10 and sets ERROR_INSUFFICIENT_BUFFER; with size 11 it writes all 11 bytes and
// returns 10.
uint32_t GetModuleFileNameA(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t module = a[0], buffer = a[1], size = a[2];
  if (module == 0 && !env.modules.empty()) module = env.modules.front().base;
  const ServiceEnv::LoadedModule* found = nullptr;
  for (const auto& m : env.modules)
    if (m.base == module) found = &m;
  if (!found) {
    env.lastError = kErrorModNotFound;
    return 0;
  }
  const std::string& path = found->path;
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
uint32_t GetModuleHandleExA(ServiceEnv& env, const ServiceArgs& a) {
  // Unknown flag bits, or PIN together with UNCHANGED_REFCOUNT, fail before any lookup is made.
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
    // A name with no dot gets .dll appended, so "foo" is matched as "foo.dll".
    if (wanted.find('.') == std::string::npos) wanted += ".dll";
    for (const auto& m : env.modules) {
      // With no backslash in a path, rfind gives npos and npos + 1 wraps to 0, so the whole path
      // serves as the file name.
      std::string file = m.path.substr(m.path.rfind('\\') + 1);
      // A wanted name holding a backslash is compared with the full path, otherwise with the file
      // name only; the last matching module wins.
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

uint32_t GetFileAttributesA(ServiceEnv& env, const ServiceArgs& a) {
  std::string path = env.guest.ReadStringAsGuest(a[0], env.who);
  // An empty name fails with ERROR_PATH_NOT_FOUND before the file system is asked.
  if (path.empty()) {
    env.lastError = kErrorPathNotFound;
    return kInvalidFileAttributes;
  }
  uint32_t attributes = env.files->Attributes(path);
  // On failure the error tells whether the parent exists: for "C:\a\b.txt" the parent is "C:\a";
  // when the only backslash is at index 2, as in "C:\b.txt", the root "C:\" is tested instead.
  // lastError is left untouched on success.
  if (attributes == kInvalidFileAttributes) {
    std::string full = env.files->FullPath(path);
    size_t slash = full.rfind('\\');
    bool parent = slash != std::string::npos &&
                  env.files->IsDirectory(full.substr(0, slash == 2 ? 3 : slash));
    env.lastError = parent ? kErrorFileNotFound : kErrorPathNotFound;
  }
  return attributes;
}

uint32_t GetPrivateProfileIntA(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t sectionPtr = a[0], keyPtr = a[1], fallback = a[2], filePtr = a[3];
  // A null section or key returns the default without touching the file.
  if (!sectionPtr || !keyPtr) return fallback;
  std::string section = env.guest.ReadStringAsGuest(sectionPtr, env.who);
  std::string key = env.guest.ReadStringAsGuest(keyPtr, env.who);
  std::string file = filePtr ? env.guest.ReadStringAsGuest(filePtr, env.who)
                             : std::string("win.ini");
  // A bare name such as "x.ini" is looked up in the Windows directory; a name with any slash is
  // used as given, and a null name reads win.ini.
  std::string path = file.find_first_of("\\/") == std::string::npos
                         ? env.files->windowsDirectory + "\\" + file
                         : file;
  if (!env.files->CanOpenForRead(path)) return fallback;
  auto value = ProfileValue(*env.files->ReadFile(path), section, key);
  // A missing key and an empty value both yield the default.
  if (!value || value->empty()) return fallback;
  return ProfileInt(*value);
}

uint32_t OutputDebugStringA(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t p = a[0];
  // A null pointer is logged as an empty line.
  env.debugOutput.push_back(p ? env.guest.ReadStringAsGuest(p, env.who) : "");
  return 0;
}

uint32_t GetLocalTime(ServiceEnv& env, const ServiceArgs& a) {
  const LocalTime& t = env.localTime;
  // SYSTEMTIME order: eight WORDs, each stored low byte first.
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

uint32_t VirtualProtect(ServiceEnv& env, const ServiceArgs& a) {
  // The checks run in a fixed order, so a null old-protection pointer reports ERROR_NOACCESS even
  // when other arguments are also bad; the optional refusal hook runs only once the range is known
  // to be mapped.
  uint32_t address = a[0], size = a[1], protection = a[2], oldPtr = a[3];
  if (!oldPtr) {
    env.lastError = kErrorNoAccess;
    return 0;
  }
  if (!size || !prot::IsValid(protection)) {
    env.lastError = kErrorInvalidParameter;
    return 0;
  }
  if (!env.guest.RangeMapped(address, size)) {
    env.lastError = kErrorInvalidAddress;
    return 0;
  }
  if (env.refuseProtect && env.refuseProtect(address, size, protection)) {
    env.lastError = kErrorAccessDenied;
    return 0;
  }
  // The old value is the protection of the first page only, read before the change and written out
  // after it.
  uint32_t old = env.guest.Protection(address);
  env.guest.SetProtection(address, size, protection);
  env.guest.Write32AsGuest(oldPtr, old, env.who);
  return 1;
}

// MEMORY_BASIC_INFORMATION of the run of pages around address that share
// its state and protection. Free pages are reported as such, not refused.
uint32_t VirtualQuery(ServiceEnv& env, const ServiceArgs& a) {
  constexpr uint32_t kInfoSize = 28, kPage = 0x1000;
  constexpr uint32_t kMemCommit = 0x1000, kMemFree = 0x10000,
                     kMemPrivate = 0x20000, kNoAccess = 0x01;
  uint32_t address = a[0], info = a[1], length = a[2];
  if (length < kInfoSize) {
    env.lastError = kErrorInvalidParameter;
    return 0;
  }
  // Example: 0x401234 starts at page 0x401000; the loops then widen the run page by page in both
  // directions while mapped state and protection stay the same, stopping at address 0 below and
  // when the end wraps to 0 above.
  const uint32_t page = address & ~(kPage - 1);
  const bool mapped = env.guest.IsMapped(page);
  const uint32_t protection = env.guest.Protection(page);
  auto same = [&](uint32_t other) {
    return env.guest.IsMapped(other) == mapped &&
           env.guest.Protection(other) == protection;
  };
  uint32_t begin = page, end = page + kPage;
  while (begin >= kPage && same(begin - kPage)) begin -= kPage;
  while (end != 0 && same(end)) end += kPage;
  // The seven DWORDs in MEMORY_BASIC_INFORMATION order: base, allocation base, allocation
  // protection, region size, state, protection, type.
  const uint32_t fields[7] = {begin,
                              mapped ? begin : 0,
                              mapped ? protection : 0,
                              end - begin,
                              mapped ? kMemCommit : kMemFree,
                              mapped ? protection : kNoAccess,
                              mapped ? kMemPrivate : 0};
  uint8_t bytes[kInfoSize];
  for (uint32_t i = 0; i < 7; ++i)
    for (uint32_t b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(fields[i] >> (8 * b));
  env.guest.WriteAsGuest(info, bytes, kInfoSize, env.who);
  // Returns the number of bytes written, the structure's size.
  return kInfoSize;
}

uint32_t FlushInstructionCache(ServiceEnv& env, const ServiceArgs& a) {
  uint32_t process = a[0], address = a[1], size = a[2];
  if (process != kCurrentProcess) {
    env.lastError = kErrorInvalidHandle;
    return 0;
  }
  env.guest.FlushCode(address, size);
  return 1;
}

// The fourth field marks each service as removing its own arguments (stdcall), which Process uses
// to adjust ESP on return.
ServiceDef K(const char* name, uint32_t argc, ServiceHandler h) {
  return {"KERNEL32.dll", name, argc, true, std::move(h)};
}

}  // namespace

// Scans a profile text line by line for the first matching key in the named section, comparing
// both names without case after trimming. Lines starting with ';' are skipped and a key line
// without '=' gives an empty value. A repeated section header turns matching back on, so a key
// under a second [A] is still found.
std::optional<std::string> ProfileValue(const std::string& text,
                                        const std::string& section,
                                        const std::string& key) {
  std::string wantSection = Trim(section), wantKey = Trim(key);
  bool inSection = false;
  size_t pos = 0;
  // Uses <= so a last line without a newline is still read; text ending in a newline adds one
  // empty line, which is skipped.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      // A header missing its ']' takes the rest of the line as its name.
      std::string name = line.substr(1, close == std::string::npos ? std::string::npos
                                                                   : close - 1);
      inSection = EqualNoCase(Trim(name), wantSection);
      continue;
    }
    if (!inSection) continue;
    size_t eq = line.find('=');
    std::string k = Trim(line.substr(0, eq));
    if (!EqualNoCase(k, wantKey)) continue;
    std::string v = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    // A value in matching quotes loses them.
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

// Leading spaces or tabs, an optional sign, then digits up to the first non-digit: "  -12x" gives
// 0u - 12, that is 0xFFFFFFF4; an empty or digitless value gives 0, and overflow wraps modulo
// 2^32.
uint32_t ProfileInt(const std::string& value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-'))
    negative = value[i++] == '-';
  uint32_t n = 0;
  while (i < value.size() && value[i] >= '0' && value[i] <= '9')
    n = n * 10 + uint32_t(value[i++] - '0');
  return negative ? 0u - n : n;
}

// List order fixes each service's slot on the services page, with the C runtime services after
// these; the process and thread ids are fixed values and IsDebuggerPresent always reports none.
std::vector<ServiceDef> Kernel32Services() {
  return {
      K("DisableThreadLibraryCalls", 1,
        [](ServiceEnv&, const ServiceArgs&) -> uint32_t { return 1; }),
      K("GetModuleFileNameA", 3, GetModuleFileNameA),
      K("GetFileAttributesA", 1, GetFileAttributesA),
      K("GetModuleHandleExA", 3, GetModuleHandleExA),
      K("GetPrivateProfileIntA", 4, GetPrivateProfileIntA),
      K("OutputDebugStringA", 1, OutputDebugStringA),
      K("GetLocalTime", 1, GetLocalTime),
      K("VirtualProtect", 4, VirtualProtect),
      K("VirtualQuery", 3, VirtualQuery),
      K("GetCurrentProcess", 0,
        [](ServiceEnv&, const ServiceArgs&) { return kCurrentProcess; }),
      K("FlushInstructionCache", 3, FlushInstructionCache),
      K("GetLastError", 0,
        [](ServiceEnv& env, const ServiceArgs&) { return env.lastError; }),
      K("SetLastError", 1,
        [](ServiceEnv& env, const ServiceArgs& a) {
          env.lastError = a[0];
          return 0u;
        }),
      K("GetCurrentProcessId", 0,
        [](ServiceEnv&, const ServiceArgs&) { return 0x1234u; }),
      K("GetCurrentThreadId", 0,
        [](ServiceEnv&, const ServiceArgs&) { return 0x5678u; }),
      K("IsDebuggerPresent", 0,
        [](ServiceEnv&, const ServiceArgs&) { return 0u; }),
  };
}

}  // namespace emu
