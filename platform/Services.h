// The emulated Windows services: one table of handlers keyed by DLL and
// function name, each with its argument count and calling convention.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FileSystem.h"
#include "Guest.h"
#include "Types.h"

namespace emu {

// What the services share: guest memory, the file system, and the state
// the harness reads back or programs.
struct ServiceEnv {
  ServiceEnv(Guest& g, std::shared_ptr<FileSystem> f)
      : guest(g), files(std::move(f)) {}
  Guest& guest;
  std::shared_ptr<FileSystem> files;
  std::string modulePath;
  uint32_t moduleBase = 0;
  // Every module of the process, the executable first.
  struct LoadedModule {
    uint32_t base, size;
    std::string path;
  };
  std::vector<LoadedModule> modules;
  const LoadedModule* ModuleAt(uint32_t address) const {
    for (const LoadedModule& m : modules)
      if (address - m.base < m.size) return &m;
    return nullptr;
  }
  std::vector<std::string> debugOutput;
  LocalTime localTime;
  std::function<bool(uint32_t, uint32_t, uint32_t)> refuseProtect;
  std::vector<uint32_t> namelessModules;  // GetModuleFileNameA fails for these bases
  uint32_t lastError = 0;
  // VirtualAlloc reservations: base -> size and the protection asked for.
  // Their pages are committed while mapped, reserved otherwise.
  struct Allocation {
    uint32_t size, protection;
    uint32_t reservedProtect = 0;  // VirtualQuery's Protect for its reserved pages
  };
  std::map<uint32_t, Allocation> allocations;
  std::string who;  // "msvcrt.dll!memset", for fault messages
  // Maps a DLL file and calls its entry (LoadLibraryA); 0 with lastError
  // set when it cannot.
  std::function<uint32_t(const std::string& path)> loadLibrary;

  // Small objects (FILE) in the services heap, 64 bytes each.
  uint32_t heapBase = 0, heapSize = 0, heapNext = 0;
  std::vector<uint32_t> heapFree;
  uint32_t AllocSmall();
  void FreeSmall(uint32_t address);

  struct OpenFile {
    std::string path;  // full path
    bool text = true;
    bool canRead = false, canWrite = false;
    std::string data;  // read mode: the contents
    size_t readPos = 0;
    bool eof = false;
  };
  std::map<uint32_t, OpenFile> openFiles;  // key: guest FILE address

  // FindFirstFileW listings: what is left to hand out, by handle.
  struct Listing {
    std::vector<FileSystem::Entry> matches;
    size_t next = 0;
  };
  std::map<uint32_t, Listing> listings;
  uint32_t nextListing = 0x00C0FFE4;
};

// A path argument of a narrow service, from the ANSI code page (CodePage.h)
// to the file system's UTF-8.
std::string ReadAnsiPath(ServiceEnv& env, uint32_t address);

// Reads a service's stack arguments (ESP points at the return address).
struct ServiceArgs {
  ServiceEnv& env;
  uint32_t esp;
  uint32_t operator[](uint32_t i) const {
    return env.guest.Read32AsGuest(esp + 4 + 4 * i, env.who);
  }
  uint32_t Address(uint32_t i) const { return esp + 4 + 4 * i; }
};

// A handler is named Emulate and the function's name, its first letter upper
// case and a leading underscore dropped (EmulateVirtualProtect, EmulateFopen,
// EmulateVsnprintf): a whole-word search for a Windows name finds its
// callers and the table's row, not the emulation.
using ServiceHandler = std::function<uint32_t(ServiceEnv&, const ServiceArgs&)>;

struct ServiceDef {
  std::string dll;  // canonical spelling, e.g. "KERNEL32.dll"
  std::string name;
  uint32_t argumentCount;  // fixed arguments (recorded in ServiceCall)
  bool calleePops;         // stdcall: the service removes its arguments
  ServiceHandler handler;
};

std::vector<ServiceDef> Kernel32Services();
// Listings, the current directory and the wide module services
// (Kernel32Files.cpp), part of Kernel32Services().
std::vector<ServiceDef> Kernel32FileServices();
std::vector<ServiceDef> MsvcrtServices();

// printf-style formatting reading 32-bit arguments from guest memory,
// starting at `args`. Supports %d %i %u %x %X %o %c %s %p %% with flags
// "-+ 0#", width and precision (also "*"), sizes h, hh, l; anything else
// throws a Fault naming the conversion.
std::string FormatGuest(ServiceEnv& env, const std::string& format,
                        uint32_t args);

}  // namespace emu
