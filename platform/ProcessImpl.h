// The inside of Process, shared by the files that each do one of its jobs:
// memory, loading, dispatch, runs, objects, watches (Process<Job>.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Guest.h"
#include "PeImage.h"
#include "Process.h"
#include "RoutineDispatch.h"
#include "Services.h"

namespace emu {

struct Process::Impl {
  // --- the memory map (ProcessMemory.cpp) -------------------------------------
  // All below the module's usual places and clear of 0x00300000..0x00400000.
  static constexpr uint32_t kSentinelPage = 0x000F0000;   // run-end addresses
  static constexpr uint32_t kServicesPage = 0x00100000;   // one entry per service
  static constexpr uint32_t kServiceSlot = 16;
  static constexpr uint8_t kTrapByte = 0xCC;  // int3, every byte of the sentinel and services pages
  static constexpr uint32_t kServicesHeap = 0x00110000;   // FILE objects
  static constexpr uint32_t kServicesHeapSize = 0x10000;
  static constexpr uint32_t kCodeScratch = 0x00120000;    // AllocCode
  static constexpr uint32_t kCodeScratchSize = 0x10000;
  static constexpr uint32_t kStackBegin = 0x00200000;
  static constexpr uint32_t kStackEnd = 0x002F0000;
  static constexpr uint32_t kStackTop = 0x002EFF00;
  static constexpr uint32_t kObjectHeap = 0x01000000;
  static constexpr uint32_t kObjectHeapSize = 0x01000000;
  static constexpr uint32_t kObjectPages = 0x03000000;  // NewObject, never reused
  static constexpr uint32_t kObjectPagesEnd = 0x07000000;
  // What the stack holds before the module uses it: not zero, as a stack
  // that ran other code is not.
  static constexpr uint8_t kStackFill = 0xA5;

  Impl(ProcessOptions o, Process& p);

  Process& self;
  ProcessOptions options;
  Guest guest;
  ServiceEnv env;

  std::unique_ptr<PeImage> module;
  uint32_t moduleBase = 0, moduleSize = 0, preferredBase = 0, entry = 0;

  std::vector<ServiceDef> services;  // slot i at kServicesPage + 16 * i
  std::vector<ServiceCall> serviceCalls;

  std::unordered_map<uint32_t, const EmulatedRoutine*> routines;
  RoutineDispatch host;

  // One run in progress: the sentinel it ends on, and for a call site the
  // continuations that end it and the site's own bytes.
  struct Frame {
    uint32_t sentinel;
    std::vector<uint32_t> continuations;
    uint32_t siteBegin = 0, siteEnd = 0;
    uint32_t stoppedAt = 0;
    uint32_t moduleEntered = 0;  // the first instruction of the module the run reached
  };
  std::vector<Frame> frames;
  uint64_t moduleInstructions = 0;
  uint16_t x87ControlWord = 0, x87Allowed = 0;

  // Modules loaded after the first, and foreign plug-ins (no PE image).
  struct Extra {
    std::unique_ptr<PeImage> pe;
    uint32_t base = 0, size = 0, entry = 0;
    uint64_t instructions = 0;
  };
  std::vector<std::unique_ptr<Extra>> extras;

  std::vector<GuestWrite> writes;
  uint32_t watchedWritesBegin = 0, watchedWritesEnd = 0;
  std::vector<Process::WatchedWrite> watchedWrites;
  std::vector<uint32_t> reads;
  uint32_t heapUsed = 0;
  std::map<uint32_t, Process::ObjectInfo> objects;  // by base
  uint32_t objectNext = kObjectPages;
  uint32_t codeUsed = 0;

  struct Region {
    uint32_t begin, end;
    const char* name;
  };
  std::vector<Region> regions;
  uint32_t hostImageBase = 0, hostImageSize = 0;
  uint32_t executableEntry = 0;

  // Puts the process together, each job's part in turn (Process.cpp).
  void Build();

  // --- the memory map (ProcessMemory.cpp) -------------------------------------
  // Claims [begin, end) for `name`; throws when it overlaps a claimed range.
  void Reserve(uint32_t begin, uint32_t end, const char* name);
  void MapRegion(uint32_t begin, uint32_t size, uint32_t protection,
                 const char* name, uint32_t block = 0);
  // The sentinel and services pages, the services heap, the code scratch
  // area, the stack and the object heap.
  void MapLayout();
  // The host image's regions, bytes, protections and reserved pages.
  void MapHostImage();
  // Nothing claimed, mapped or reserved by VirtualAlloc in the range.
  bool RangeFree(uint32_t begin, uint32_t size) const;

  // --- PE images (ProcessLoading.cpp) -------------------------------------------
  // Reads the module file and claims its range, first, so that a collision
  // names the fixed region.
  void ReserveModule();
  // Maps the module, lists it beside the executable and puts its file where
  // its path says.
  void LoadFirstModule();
  void MapHostExecutable(const std::vector<uint8_t>& file);
  std::string HostExecutablePath() const;
  uint32_t LoadLibrary(const std::string& name);
  // Maps a module file at base, counting its instructions into counter, and
  // gives its entry address (0: none).
  uint32_t LoadImage(const PeImage& pe, uint32_t base, uint64_t* counter);
  void LoadModule(const std::vector<uint8_t>& file, const std::string& path,
                  uint32_t base);
  void AddForeignModule(const std::string& path, uint32_t base, uint32_t size);
  uint64_t LastRunInstructionsOf(uint32_t base) const;

  // --- services and host routines (ProcessDispatch.cpp) ---------------------------
  void InstallServices();
  // Routines are answered where the host image's code runs; an executable
  // that runs as a program answers for itself.
  void DispatchHostRoutines();
  uint32_t ServiceAddressOf(const std::string& dll, const std::string& name) const;
  void OnService(uint32_t address);
  void OnHostCode(uint32_t address);
  void SetHostResult(uint32_t routine, uint32_t result);
  void SetHostEffect(uint32_t routine, std::function<void(HostCallContext&)> effect);

  // --- runs (ProcessRuns.cpp) -------------------------------------------------------
  struct FrameGuard {
    Impl& impl;
    ~FrameGuard() { impl.frames.pop_back(); }
  };
  uint32_t NextSentinel();
  void StartTopLevel();
  // Calls a guest routine with stack arguments from the harness or, nested,
  // from a host effect or a service; `pops` is what the routine removes
  // (0: plain form, the caller removes them). Returns EAX.
  uint32_t Call(uint32_t function, const std::vector<uint32_t>& args, uint32_t pops,
                Regs* regsAtReturn = nullptr);
  uint32_t CallEntryOf(uint32_t base, uint32_t reason);
  RunResult RunCallSite(uint32_t site, const Regs& regs,
                        const std::vector<uint32_t>& stackArgs,
                        std::vector<uint32_t> continuations);
  uint32_t RunExecutable();
  void Push(uint32_t& esp, uint32_t value);
  // Runs the innermost frame's code from begin to until under the x87
  // check (Process::SetX87ControlWord); `what` names the run in a fault.
  void RunGuest(uint32_t begin, uint32_t until, const std::string& what);
  // "Corvanthelmix.asi+0x1A20" inside the module, else the address.
  std::string PlaceName(uint32_t address) const;

  // --- the harness's objects (ProcessObjects.cpp) -----------------------------------
  // Maps the host objects' pages and lets a fault name the object it hit.
  void TrackObjects();
  uint32_t Alloc(uint32_t size);
  void ResetObjects();
  uint32_t NewObject(uint32_t size, const std::string& name);
  void DeleteObject(uint32_t address, std::vector<FreedField> stillAllowed);
  void ReuseObject(uint32_t address, const std::string& name);
  std::optional<ObjectInfo> ObjectAt(uint32_t address) const;
  uint32_t AllocCode(const std::vector<uint8_t>& code);

  // --- what the guest touched (ProcessWatches.cpp) ----------------------------------
  // Logs the guest's stores as they happen.
  void LogWrites();
  void WatchReads(uint32_t begin, uint32_t end);
  void WatchWrites(uint32_t begin, uint32_t end);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> HostSnapshot();
};

}  // namespace emu
