/*
 * Builds and drives an emulated 32-bit Windows process around a Guest CPU. Impl::Build reserves
 * and maps fixed regions (sentinel page, services page, services heap, code scratch, stack, object
 * heaps), maps the host image or executable and loads the module with its imports bound to service
 * slots. Every guest run pushes a sentinel return address and runs until EIP reaches it; a Frame
 * per run gives nested runs, started from host effects or services, their own sentinel, and Call
 * checks their stack balance and callee-saved registers. Code hooks send execution in the services
 * page to OnService, which runs the C++ handler and returns as the callee would, and execution in
 * host code to OnHostCode, which dispatches emulated routines or ends a call-site run at a
 * continuation. Writes, watched writes, reads and service calls are logged for the accessors at
 * the end.
 */
#include "Process.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "Guest.h"
#include "RoutineDispatch.h"
#include "PeImage.h"
#include "PeMapping.h"
#include "Services.h"

namespace emu {
namespace {

// Memory layout of the emulated process (all below the module's usual
// places and clear of 0x00300000..0x00400000).
constexpr uint32_t kSentinelPage = 0x000F0000;   // run-end addresses
// One 16-byte slot per service, so the page holds 256; Build throws beyond that, and every import
// of a loaded module is bound to its service's slot address.
constexpr uint32_t kServicesPage = 0x00100000;   // one entry per service
constexpr uint32_t kServiceSlot = 16;
constexpr uint32_t kServicesHeap = 0x00110000;   // FILE objects
constexpr uint32_t kServicesHeapSize = 0x10000;
constexpr uint32_t kCodeScratch = 0x00120000;    // AllocCode
constexpr uint32_t kCodeScratchSize = 0x10000;
constexpr uint32_t kStackBegin = 0x00200000;
constexpr uint32_t kStackEnd = 0x002F0000;
// The first run's stack starts 256 bytes below the end of the stack mapping.
constexpr uint32_t kStackTop = 0x002EFF00;
constexpr uint32_t kObjectHeap = 0x01000000;
constexpr uint32_t kObjectHeapSize = 0x01000000;
// NewObject addresses only move forward; a deleted object keeps its pages until ReuseObject clears
// the poison on them.
constexpr uint32_t kObjectPages = 0x03000000;  // NewObject, never reused
constexpr uint32_t kObjectPagesEnd = 0x07000000;
// Sentinels are 16 bytes apart per nesting depth, so 200 frames stay within the sentinel page.
constexpr uint32_t kMaxDepth = 200;

// Callee-saved registers the harness sets before a top-level run.
constexpr uint32_t kInitEbx = 0xB0B0B0B0, kInitEsi = 0x51515151,
                   kInitEdi = 0xD1D1D1D1, kInitEbp = 0xBFBFBFBF;
// 0x202 sets IF and bit 1, which is always 1 in EFLAGS.
constexpr uint32_t kInitFlags = 0x202;
// What the stack holds before the module uses it: not zero, as a stack that
// ran other code is not.
constexpr uint8_t kStackFill = 0xA5;

// Rounds up in 64 bits so a value near 2^32 does not wrap before it is cut back: 0x1001 gives
// 0x2000.
uint32_t AlignUp(uint64_t v) { return uint32_t((v + kPageSize - 1) & ~uint64_t(kPageSize - 1)); }

// A reserved half-open range [begin, end), named for collision messages.
struct Region {
  uint32_t begin, end;
  const char* name;
};

}  // namespace

struct Process::Impl {
  // Members are built in declaration order: options before guest, which takes its instruction
  // limit, and guest before env, which is given it; without a file system in the options a fresh
  // one is used.
  explicit Impl(ProcessOptions o, Process& p)
      : self(p),
        options(std::move(o)),
        guest(options.instructionLimit),
        env(guest, options.fileSystem ? options.fileSystem
                                      : std::make_shared<FileSystem>()) {}

  Process& self;
  ProcessOptions options;
  Guest guest;
  ServiceEnv env;

  std::unique_ptr<PeImage> module;
  uint32_t moduleBase = 0, moduleSize = 0, preferredBase = 0, entry = 0;

  // The index ties a service to its address: ServiceAddressOf gives kServicesPage + 16 * i and
  // OnService divides the offset back.
  std::vector<ServiceDef> services;  // slot i at kServicesPage + 16 * i
  std::vector<ServiceCall> serviceCalls;

  // Keyed by guest address; the pointers refer to the routines held in options.host, owned by this
  // Impl.
  std::unordered_map<uint32_t, const EmulatedRoutine*> routines;
  RoutineDispatch host;

  // sentinel is where the run stops; continuations are host addresses that end a call-site run,
  // and stoppedAt records which one was hit; [siteBegin, siteEnd) is host code that run may
  // execute unpatched.
  struct Frame {
    uint32_t sentinel;
    std::vector<uint32_t> continuations;
    uint32_t siteBegin = 0, siteEnd = 0;
    uint32_t stoppedAt = 0;
  };
  // One frame per active run, innermost last; FrameGuard pops it even when the run throws.
  std::vector<Frame> frames;
  uint64_t moduleInstructions = 0;

  // Modules loaded after the first, and foreign plug-ins (no PE image).
  struct Extra {
    // Null for foreign modules, which have no image.
    std::unique_ptr<PeImage> pe;
    uint32_t base = 0, size = 0, entry = 0;
    // The instruction hook keeps a pointer to this counter, so an Extra must stay alive once
    // LoadImage has run for it.
    uint64_t instructions = 0;
  };
  std::vector<std::unique_ptr<Extra>> extras;

  // Every guest write outside the stack, in order.
  std::vector<GuestWrite> writes;
  // Half-open range checked by onWrite; both zero until WatchWrites, which matches nothing.
  uint32_t watchedWritesBegin = 0, watchedWritesEnd = 0;
  std::vector<Process::WatchedWrite> watchedWrites;
  std::vector<uint32_t> reads;
  // Bytes handed out by Alloc from the object heap; only ResetObjects brings it back to 0.
  uint32_t heapUsed = 0;
  // Ordered by base so ObjectAt can find the object holding any address with upper_bound.
  std::map<uint32_t, Process::ObjectInfo> objects;  // by base
  uint32_t objectNext = kObjectPages;
  uint32_t codeUsed = 0;
  // Every reserved range, checked by Reserve and RangeFree.
  std::vector<Region> regions;

  // --- set-up ---------------------------------------------------------------
  void Reserve(uint32_t begin, uint32_t end, const char* name) {
    // Half-open ranges collide when each begins before the other ends; Reserve only records the
    // range and maps nothing.
    for (const Region& r : regions)
      if (begin < r.end && r.begin < end)
        throw Fault(std::string(name) + " at " + Hex(begin, 8) + ".." + Hex(end, 8) +
                    " collides with " + r.name + " at " + Hex(r.begin, 8) + ".." +
                    Hex(r.end, 8));
    regions.push_back({begin, end, name});
  }

  // Reserving first makes a collision throw with both names before the Guest is asked to map
  // anything.
  void MapRegion(uint32_t begin, uint32_t size, uint32_t protection,
                 const char* name, uint32_t block = 0) {
    Reserve(begin, begin + size, name);
    guest.Map(begin, size, protection, block);
  }

  // Set-up order matters: services are registered before any image is loaded because binding
  // imports looks them up, and the host image is mapped before the module so its regions are
  // already reserved.
  void Build() {
    // The module's range first, so a collision names the fixed region.
    if (!options.moduleFile.empty()) {
      module = std::make_unique<PeImage>(options.moduleFile);
      preferredBase = module->imageBase;
      moduleBase = options.loadBase.value_or(preferredBase);
      moduleSize = module->sizeOfImage;
      // The load base must be page aligned and the page-rounded image must end at or below 4 GiB.
      if (moduleBase % kPageSize) throw Fault("load base " + Hex(moduleBase, 8) + " is not page aligned");
      if (uint64_t(moduleBase) + AlignUp(moduleSize) > 0x100000000ull)
        throw Fault("module does not fit at " + Hex(moduleBase, 8));
      Reserve(moduleBase, moduleBase + AlignUp(moduleSize), "the module");
    }
    // The sentinel, services and code scratch pages are executable so the CPU can fetch from them
    // and the hooks see it.
    MapRegion(kSentinelPage, kPageSize, prot::kExecuteRead, "the sentinel page");
    MapRegion(kServicesPage, kPageSize, prot::kExecuteRead, "the services page");
    MapRegion(kServicesHeap, kServicesHeapSize, prot::kReadWrite, "the services heap");
    MapRegion(kCodeScratch, kCodeScratchSize, prot::kExecuteRead, "the code scratch area");
    MapRegion(kStackBegin, kStackEnd - kStackBegin, prot::kReadWrite, "the stack");
    MapRegion(kObjectHeap, kObjectHeapSize, prot::kReadWrite, "the object heap", 0x100000);
    // Both pages are filled with int3 bytes (0xCC).
    std::vector<uint8_t> traps(kPageSize, 0xCC);
    guest.WriteRaw(kSentinelPage, traps.data(), kPageSize);
    guest.WriteRaw(kServicesPage, traps.data(), kPageSize);
    // The whole stack starts filled with kStackFill.
    std::vector<uint8_t> fill(kStackEnd - kStackBegin, kStackFill);
    guest.WriteRaw(kStackBegin, fill.data(), uint32_t(fill.size()));
    env.heapBase = kServicesHeap;
    env.heapSize = kServicesHeapSize;
    env.localTime = LocalTime{};
    env.modulePath = options.modulePath;

    // Kernel32 services come first, so their slot numbers precede the msvcrt ones.
    for (auto* list : {&Kernel32Services, &MsvcrtServices})
      for (ServiceDef& d : (*list)()) services.push_back(std::move(d));
    if (services.size() > kPageSize / kServiceSlot) throw Fault("too many services");
    // One hook covers the whole page; OnService rejects any address that is not a slot start.
    guest.AddCodeHook(kServicesPage, kServicesPage + kPageSize,
                      [this](uint32_t a, uint32_t) { OnService(a); });

    for (const EmulatedRoutine& r : options.host.routines) routines[r.address] = &r;
    if (options.hostExecutable) MapHostExecutable(*options.hostExecutable);
    else MapHostImage();
    env.loadLibrary = [this](const std::string& path) { return LoadLibrary(path); };
    // A run of the host executable needs the executable itself; in that mode no host-code hook is
    // installed, so host code runs unchecked.
    if (options.runExecutable) {
      if (!options.hostExecutable) throw Fault("runExecutable needs a host executable");
    } else if (options.host.codeEnd > options.host.codeBegin) {
      // Otherwise any execution inside the host code range reaches OnHostCode, which throws unless
      // a routine, continuation or call site covers it.
      guest.AddCodeHook(options.host.codeBegin, options.host.codeEnd,
                        [this](uint32_t a, uint32_t) { OnHostCode(a); });
    }

    // One mapping: Unicorn slows down with every region it holds.
    MapRegion(kObjectPages, kObjectPagesEnd - kObjectPages, prot::kReadWrite, "the host objects");
    // Only the host object pages can be poisoned, which DeleteObject relies on.
    guest.PoisonableRange(kObjectPages, kObjectPagesEnd);
    // Fault messages about an address inside a host object gain its offset and name: 0x03000010 in
    // an object named a at 0x03000000 adds ", +0x10 in a", with "deleted " before the name once
    // deleted.
    guest.describeAddress = [this](uint32_t a) -> std::string {
      auto o = self.ObjectAt(a);
      if (!o) return "";
      char at[16];
      std::snprintf(at, sizeof at, "+0x%X", a - o->base);
      return std::string(", ") + at + " in " + (o->deleted ? "deleted " : "") + o->name;
    };
    // An access to a poisoned page passes only when it lies wholly inside a field kept by
    // DeleteObject: reads always, writes only of the value 0 to a field marked zeroStore; the
    // first field that contains it decides.
    guest.poisonAllows = [this](uint32_t a, uint32_t size, bool write, uint32_t value) {
      auto o = self.ObjectAt(a);
      if (!o) return false;
      for (const FreedField& f : o->stillAllowed)
        if (a >= o->base + f.offset && a + size <= o->base + f.offset + f.size)
          return !write || (f.zeroStore && value == 0);
      return false;
    };
    // A watched write is logged with ESP and the number of service calls so far, stack or not;
    // stack writes are then left out of the general log.
    guest.onWrite = [this](uint32_t a, uint32_t s) {
      if (a < watchedWritesEnd && a + uint64_t(s) > watchedWritesBegin)
        watchedWrites.push_back({a, s, guest.Reg(UC_X86_REG_ESP), serviceCalls.size()});
      if (a >= kStackBegin && a < kStackEnd) return;
      writes.push_back({a, s});
    };

    // The host image is listed first, then the module; LoadLibrary searches this list by path, so
    // both count as already loaded.
    env.modules.push_back({hostImageBase, hostImageSize, HostExecutablePath()});
    if (module) {
      // The module's entry is not called here; CallEntry does that on request.
      entry = LoadImage(*module, moduleBase, &moduleInstructions);
      env.modules.push_back({moduleBase, AlignUp(moduleSize), options.modulePath});
    }
    env.moduleBase = moduleBase;
    // The module file lies where its path says.
    FileSystem& fs = *env.files;
    // The module's bytes are written at its path unless a file is already there, so the guest can
    // open its own file.
    if (module && !options.modulePath.empty() && !fs.Exists(options.modulePath))
      fs.WriteFile(options.modulePath,
                   std::string(options.moduleFile.begin(), options.moduleFile.end()));
  }

  // The folder of modulePath, trailing backslash included, joined with a fixed executable name;
  // with no backslash the result is that name alone.
  std::string HostExecutablePath() const {
    const std::string& modulePath = options.modulePath;
    size_t slash = modulePath.rfind('\\');
    return (slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1)) +
           "gta_sa.exe";
  }

  uint32_t hostImageBase = 0, hostImageSize = 0;

  // Builds the host from a HostImage description: reserved holes, mapped regions, byte blocks,
  // protections and reserved allocation pages.
  void MapHostImage() {
    const HostImage& image = options.host;
    hostImageBase = image.base;
    hostImageSize = image.size;
    // Holes are reserved but never mapped, so no region, module or LoadLibrary placement can take
    // them.
    for (uint32_t hole : image.holes) Reserve(hole, hole + kPageSize, "an unmapped host page");
    for (const auto& r : image.regions) MapRegion(r.begin, r.end - r.begin, r.protection, r.name, r.block);
    // Each byte block is clipped to every region it overlaps, and bytes outside all regions are
    // dropped: a block at 0x401000 of 0x2000 bytes over a region starting at 0x402000 writes
    // 0x1000 bytes there.
    for (const auto& [at, bytes] : image.bytes)
      for (const auto& r : image.regions) {
        const uint64_t end = at + uint64_t(bytes.size());
        const uint32_t from = std::max(at, r.begin), to = uint32_t(std::min<uint64_t>(end, r.end));
        if (from < to) guest.WriteRaw(from, bytes.data() + (from - at), to - from);
      }
    for (const auto& p : image.protections) guest.SetProtection(p.address, p.size, p.protection);
    // Reserved pages are entered into env.allocations at page granularity with the same protection
    // twice, which RangeFree also checks.
    for (auto [page, protect] : image.reservedPages)
      env.allocations[page & ~(kPageSize - 1)] = {kPageSize, protect, protect};
  }

  // The executable's whole image is mapped read-only and then filled and protected section by
  // section; its imports are bound only when it is to be run, otherwise its IAT keeps the file's
  // contents.
  void MapHostExecutable(const std::vector<uint8_t>& file) {
    PeImage exe(file);
    hostImageBase = exe.imageBase;
    hostImageSize = AlignUp(exe.sizeOfImage);
    MapRegion(hostImageBase, hostImageSize, prot::kReadOnly, "the host executable", options.host.codeBlock);
    MapExecutableSections(guest, exe, options.host.codeWritable);
    if (options.runExecutable) {
      BindImports(guest, exe, hostImageBase, [this](const std::string& dll, const std::string& name) {
        return ServiceAddressOf(dll, name);
      });
      executableEntry = exe.entryPointRva ? hostImageBase + exe.entryPointRva : 0;
    }
  }
  uint32_t executableEntry = 0;

  // LoadLibraryA: a name without a folder is looked for beside the
  // executable; a module already loaded from that path is handed back as it
  // is. The DLL goes to its preferred base when that range is free, else to
  // the next free one (its relocations applied), and its entry is called
  // with DLL_PROCESS_ATTACH; a refusal fails the load (the image stays
  // mapped, but no longer listed).
  uint32_t LoadLibrary(const std::string& name) {
    // Failures return 0 with one of these codes in env.lastError: module not found, bad format and
    // DLL init failed.
    constexpr uint32_t kErrorModNotFound = 126, kErrorBadExeFormat = 193, kErrorDllInitFailed = 1114;
    FileSystem& fs = *env.files;
    std::string path = name;
    // A name with no slash or backslash is placed in the host executable's folder.
    if (name.find_first_of("\\/") == std::string::npos) {
      const std::string exe = HostExecutablePath();
      path = exe.substr(0, exe.rfind('\\') + 1) + name;
    }
    path = fs.FullPath(path);
    // Paths are compared after FullPath, case-insensitively; a match returns the loaded base and
    // its entry is not called again.
    for (const auto& m : env.modules)
      if (EqualNoCase(fs.FullPath(m.path), path)) return m.base;
    // A missing or unreadable file becomes ERROR_MOD_NOT_FOUND rather than a Fault.
    const std::optional<std::string> bytes = fs.CanOpenForRead(path) ? fs.ReadFile(path) : std::nullopt;
    if (!bytes) {
      env.lastError = kErrorModNotFound;
      return 0;
    }
    auto extra = std::make_unique<Extra>();
    try {
      // A file that PeImage rejects gives ERROR_BAD_EXE_FORMAT instead of aborting the emulation.
      extra->pe = std::make_unique<PeImage>(std::vector<uint8_t>(bytes->begin(), bytes->end()));
    } catch (const Fault&) {
      env.lastError = kErrorBadExeFormat;
      return 0;
    }
    extra->size = AlignUp(extra->pe->sizeOfImage);
    uint32_t base = extra->pe->imageBase;
    // A taken range moves the base to the next 64 KiB boundary: a taken 0x10000000 tries
    // 0x10010000, then 0x10020000; passing 2 GiB throws a Fault instead of failing the call.
    while (!RangeFree(base, extra->size)) {
      base = (base + 0x10000) & ~0xFFFFu;
      if (uint64_t(base) + extra->size > 0x80000000ull) throw Fault("no room to load " + path);
    }
    // The range is reserved before loading, so later LoadLibrary calls see it as taken.
    Reserve(base, base + extra->size, "a loaded module");
    extra->base = base;
    extra->entry = LoadImage(*extra->pe, base, &extra->instructions);
    env.modules.push_back({base, extra->size, path});
    const uint32_t entry = extra->entry;
    // The Extra is kept even if the entry refuses below, since the instruction hook points at its
    // counter.
    extras.push_back(std::move(extra));
    // The entry is called as DllMain(base, DLL_PROCESS_ATTACH, 0) removing its 12 bytes; an EAX of
    // 0 is a refusal.
    if (entry && !Call(entry, {base, 1, 0}, 12)) {
      // Only the module list entry is dropped; the mapping, its reservation and its hook stay.
      env.modules.pop_back();
      env.lastError = kErrorDllInitFailed;
      return 0;
    }
    return base;
  }

  // A range is free only when it overlaps no reserved region, no mapped page and no entry in
  // env.allocations.
  bool RangeFree(uint32_t begin, uint32_t size) const {
    for (const Region& r : regions)
      if (begin < r.end && r.begin < begin + size) return false;
    // The loop runs on the offset a - begin, so a range ending at the top of memory does not wrap.
    for (uint32_t a = begin; a - begin < size; a += kPageSize)
      if (guest.IsMapped(a)) return false;
    for (const auto& [at, allocation] : env.allocations)
      if (begin < at + allocation.size && at < begin + size) return false;
    return true;
  }

  // Maps a module file at base, counting its instructions into counter, and
  // gives its entry address (0: none).
  uint32_t LoadImage(const PeImage& pe, uint32_t base, uint64_t* counter) {
    // Imports resolve to service slots, and an unknown import throws out of MapModule.
    const uint32_t entry = MapModule(guest, pe, base, [this](const std::string& dll,
                                                              const std::string& name) {
      return ServiceAddressOf(dll, name);
    });
    // The hook over the image counts each instruction into counter and records the last
    // instruction's address and size.
    guest.AddCodeHook(base, base + AlignUp(pe.sizeOfImage),
                      [this, counter](uint32_t a, uint32_t s) {
                        ++*counter;
                        guest.lastInsnAddress = a;
                        guest.lastInsnSize = s;
                      });
    return entry;
  }

  // The DLL name matches case-insensitively and the function name exactly; the first match wins.
  uint32_t ServiceAddressOf(const std::string& dll, const std::string& name) const {
    for (size_t i = 0; i < services.size(); ++i)
      if (EqualNoCase(services[i].dll, dll) && services[i].name == name)
        return kServicesPage + uint32_t(i) * kServiceSlot;
    throw Fault("the module imports " + dll + "!" + name + ", which is not emulated");
  }

  // --- dispatch -------------------------------------------------------------
  void OnService(uint32_t address) {
    // Only exact slot starts are accepted; a jump into the middle of a slot or past the last
    // service throws.
    uint32_t offset = address - kServicesPage;
    if (offset % kServiceSlot || offset / kServiceSlot >= services.size())
      throw Fault("execution inside the services page at " + Hex(address, 8));
    const ServiceDef& d = services[offset / kServiceSlot];
    // env.who, e.g. "msvcrt.dll!fopen", prefixes the handler's fault messages.
    env.who = d.dll + "!" + d.name;
    guest.lastCall = "service " + env.who;
    uint32_t esp = guest.Reg(UC_X86_REG_ESP);
    // The return address is at [ESP] and the arguments follow it.
    uint32_t ret = guest.Read32AsGuest(esp, env.who);
    ServiceArgs args{env, esp};
    ServiceCall call{d.dll, d.name, {}, 0};
    for (uint32_t i = 0; i < d.argumentCount; ++i) call.args.push_back(args[i]);
    // The call is logged before the handler runs and its result is stored by index afterwards,
    // because a handler that runs guest code can log further calls and move the vector.
    size_t index = serviceCalls.size();
    serviceCalls.push_back(std::move(call));
    uint32_t result = d.handler(env, args);
    serviceCalls[index].result = result;
    // ESP moves past the return address, plus 4 bytes per argument when the callee pops: a
    // 3-argument stdcall service returns with ESP + 16, a cdecl one with ESP + 4.
    guest.ReturnAsCallee(result, esp + 4 + (d.calleePops ? 4 * d.argumentCount : 0), ret);
  }

  // Checks in order: an emulated routine at the address, then a continuation of the innermost
  // frame, which ends the run by moving EIP to its sentinel, then the innermost frame's call-site
  // range; anything else throws.
  void OnHostCode(uint32_t address) {
    auto r = routines.find(address);
    if (r != routines.end()) {
      host.Enter(self, guest, *r->second);
      return;
    }
    if (!frames.empty()) {
      Frame& f = frames.back();
      if (std::find(f.continuations.begin(), f.continuations.end(), address) !=
          f.continuations.end()) {
        f.stoppedAt = address;
        guest.SetReg(UC_X86_REG_EIP, f.sentinel);
        return;
      }
      if (address >= f.siteBegin && address < f.siteEnd) return;
    }
    throw Fault("executed unpatched host code at " + Hex(address, 8));
  }

  // --- runs -------------------------------------------------------------------
  struct FrameGuard {
    Impl& impl;
    ~FrameGuard() { impl.frames.pop_back(); }
  };

  // Depth 0 gets kSentinelPage, depth 1 kSentinelPage + 16 and so on; more than 200 nested runs
  // throw.
  uint32_t NextSentinel() {
    if (frames.size() >= kMaxDepth) throw Fault("emulation nested too deeply");
    return kSentinelPage + uint32_t(frames.size()) * kServiceSlot;
  }

  // Resets the per-run instruction counters and last-instruction records; it throws if the Guest
  // is already running.
  void StartTopLevel() {
    if (guest.Depth() > 0) throw Fault("this run cannot be started from inside a host effect");
    moduleInstructions = 0;
    for (auto& e : extras) e->instructions = 0;
    guest.lastInsnAddress = guest.lastInsnSize = 0;
    guest.lastCall = "none";
  }

  // Calls a guest routine with stack arguments from the harness or, nested,
  // from a host effect or a service; `pops` is what the routine removes
  // (0: plain form, the caller removes them). Returns EAX.
  uint32_t Call(uint32_t function, const std::vector<uint32_t>& args, uint32_t pops,
                Regs* regsAtReturn = nullptr) {
    // Both forms push the arguments, the sentinel and a frame; only the nested form saves and
    // later restores the interrupted CPU state and checks the callee's ESP and callee-saved
    // registers.
    Guest& g = guest;
    bool nested = g.Depth() > 0;
    Guest::Saved saved{};
    uint32_t esp;
    if (nested) {
      saved = g.Save();
      // A nested call starts 16 bytes below the current ESP, rounded down to 4, so the interrupted
      // code's stack top stays intact.
      esp = (g.Reg(UC_X86_REG_ESP) - 16) & ~3u;
    } else {
      StartTopLevel();
      esp = kStackTop;
    }
    // Arguments are pushed last to first, leaving args[0] at the lowest address just above the
    // return address.
    for (size_t i = args.size(); i-- > 0;) Push(esp, args[i]);
    uint32_t argsAt = esp;
    uint32_t sentinel = NextSentinel();
    Push(esp, sentinel);
    frames.push_back({sentinel, {}, 0, 0, 0});
    FrameGuard guard{*this};
    if (nested) {
      g.SetReg(UC_X86_REG_ESP, esp);
    } else {
      // Order is eax ecx edx ebx esp ebp esi edi, as noted below; the fixed callee-saved values
      // are what CallEntryOf checks against.
      g.SetRegs({0, 0, 0, kInitEbx, esp, kInitEbp, kInitEsi, kInitEdi});
      g.SetReg(UC_X86_REG_EFLAGS, kInitFlags);
    }
    g.Run(function, sentinel);
    Regs r = g.GetRegs();
    if (regsAtReturn) *regsAtReturn = r;
    if (nested) {
      const uint32_t* s = saved.values;  // eax ecx edx ebx esp ebp esi edi
      // ESP must equal argsAt + pops: a callee removing 3 arguments returns with argsAt + 12, a
      // plain-form one with argsAt.
      if (r.esp != argsAt + pops)
        throw Fault("callback " + Hex(function, 8) + " returned with ESP " + Hex(r.esp, 8) +
                    ", expected " + Hex(argsAt + pops, 8) +
                    (pops ? " (it removes its arguments)" : " (plain form: the caller removes the arguments)"));
      if (r.ebx != s[3] || r.ebp != s[5] || r.esi != s[6] || r.edi != s[7])
        throw Fault("callback " + Hex(function, 8) + " did not preserve EBX, ESI, EDI and EBP");
      // The saved state is restored only after both checks have passed.
      g.Restore(saved);
    }
    return r.eax;
  }

  void Push(uint32_t& esp, uint32_t value) {
    esp -= 4;
    guest.Write32Raw(esp, value);
  }
};

// --- Process -----------------------------------------------------------------

Process::Process(ProcessOptions options)
    : impl_(std::make_unique<Impl>(std::move(options), *this)) {
  // Build throws a Fault for a layout collision, a bad module or an unknown import, in which case
  // no Process is constructed.
  impl_->Build();
}

Process::~Process() = default;

uint32_t Process::ModuleBase() const { return impl_->moduleBase; }
uint32_t Process::ModuleSize() const { return impl_->moduleSize; }
uint32_t Process::PreferredBase() const { return impl_->preferredBase; }
uint64_t Process::LastRunModuleInstructions() const { return impl_->moduleInstructions; }

uint32_t Process::CallEntry(uint32_t reason) {
  if (!impl_->module) throw Fault("no module is loaded");
  return CallEntryOf(impl_->moduleBase, reason);
}

// Looks up the entry of the main module or of a loaded image; foreign modules have no image and
// are not found.
uint32_t Process::CallEntryOf(uint32_t base, uint32_t reason) {
  Impl& m = *impl_;
  uint32_t entry = 0;
  if (m.module && base == m.moduleBase) entry = m.entry;
  bool found = m.module && base == m.moduleBase;
  for (auto& e : m.extras)
    if (e->pe && e->base == base) entry = e->entry, found = true;
  if (!found) throw Fault("no module is loaded at " + Hex(base, 8));
  if (!entry) throw Fault("the module has no entry point (AddressOfEntryPoint is 0)");
  m.StartTopLevel();
  uint32_t esp = kStackTop;
  // Pushed in reverse, so the entry sees (base, reason, reserved) as DllMain's three arguments.
  m.Push(esp, 0);  // reserved
  m.Push(esp, reason);
  m.Push(esp, base);
  uint32_t argsAt = esp;
  uint32_t sentinel = m.NextSentinel();
  m.Push(esp, sentinel);
  m.frames.push_back({sentinel, {}, 0, 0, 0});
  Impl::FrameGuard guard{m};
  m.guest.SetRegs({0, 0, 0, kInitEbx, esp, kInitEbp, kInitEsi, kInitEdi});
  m.guest.SetReg(UC_X86_REG_EFLAGS, kInitFlags);
  m.guest.Run(entry, sentinel);
  Regs r = m.guest.GetRegs();
  // The entry is held to the stdcall form and must remove its 12 bytes of arguments.
  if (r.esp != argsAt + 12)
    throw Fault("the entry point returned with ESP " + Hex(r.esp, 8) + ", expected " +
                Hex(argsAt + 12, 8) + " (stdcall removes its 12 bytes of arguments)");
  // Unlike a nested Call, the registers are compared with the fixed top-level start values.
  if (r.ebx != kInitEbx || r.esi != kInitEsi || r.edi != kInitEdi || r.ebp != kInitEbp)
    throw Fault("the entry point did not preserve EBX, ESI, EDI and EBP");
  return r.eax;
}

// The caller picks the base, which is reserved as is, with no search for free room; the entry is
// not called and the file is added at path unless something is already there.
void Process::LoadModule(const std::vector<uint8_t>& file, const std::string& path,
                         uint32_t base) {
  Impl& m = *impl_;
  auto extra = std::make_unique<Impl::Extra>();
  extra->pe = std::make_unique<PeImage>(file);
  extra->base = base;
  extra->size = AlignUp(extra->pe->sizeOfImage);
  if (base % kPageSize) throw Fault("load base " + Hex(base, 8) + " is not page aligned");
  m.Reserve(base, base + extra->size, "a further module");
  extra->entry = m.LoadImage(*extra->pe, base, &extra->instructions);
  m.env.modules.push_back({base, extra->size, path});
  if (!m.env.files->Exists(path)) m.env.files->WriteFile(path, std::string(file.begin(), file.end()));
  m.extras.push_back(std::move(extra));
}

// A foreign module is only a range of int3 bytes, made execute-read after filling, with a two-byte
// "MZ" file at its path unless one exists; no image is parsed or bound.
void Process::AddForeignModule(const std::string& path, uint32_t base, uint32_t size) {
  Impl& m = *impl_;
  size = AlignUp(size);
  m.MapRegion(base, size, prot::kReadWrite, "a foreign module");
  std::vector<uint8_t> traps(size, 0xCC);
  m.guest.WriteRaw(base, traps.data(), size);
  m.guest.SetProtection(base, size, prot::kExecuteRead);
  auto extra = std::make_unique<Impl::Extra>();
  extra->base = base;
  extra->size = size;
  m.env.modules.push_back({base, size, path});
  if (!m.env.files->Exists(path)) m.env.files->WriteFile(path, "MZ");
  m.extras.push_back(std::move(extra));
}

uint64_t Process::LastRunInstructionsOf(uint32_t base) const {
  const Impl& m = *impl_;
  if (m.module && base == m.moduleBase) return m.moduleInstructions;
  for (const auto& e : m.extras)
    if (e->base == base) return e->instructions;
  throw Fault("no module is loaded at " + Hex(base, 8));
}

uint8_t Process::Read8(uint32_t a) {
  uint8_t v;
  impl_->guest.ReadRaw(a, &v, 1);
  return v;
}
uint16_t Process::Read16(uint32_t a) {
  uint8_t b[2];
  impl_->guest.ReadRaw(a, b, 2);
  return uint16_t(b[0] | b[1] << 8);
}
uint32_t Process::Read32(uint32_t a) { return impl_->guest.Read32Raw(a); }
std::vector<uint8_t> Process::Read(uint32_t a, uint32_t size) {
  std::vector<uint8_t> out(size);
  impl_->guest.ReadRaw(a, out.data(), size);
  return out;
}
void Process::Write8(uint32_t a, uint8_t v) { impl_->guest.WriteRaw(a, &v, 1); }
void Process::Write16(uint32_t a, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  impl_->guest.WriteRaw(a, b, 2);
}
void Process::Write32(uint32_t a, uint32_t v) { impl_->guest.Write32Raw(a, v); }
void Process::Write(uint32_t a, const std::vector<uint8_t>& bytes) {
  impl_->guest.WriteRaw(a, bytes.data(), uint32_t(bytes.size()));
}
bool Process::IsMapped(uint32_t a) const { return impl_->guest.IsMapped(a); }
uint32_t Process::PageProtection(uint32_t a) const { return impl_->guest.Protection(a); }
void Process::SetDataProtection(uint32_t address, uint32_t size, uint32_t protection) {
  impl_->guest.SetDataProtection(address, size, protection);
}

// Sizes round up to 16 bytes, a zero size counting as 1: 20 gives 32 and 0 gives 16. The check
// subtracts so the sum cannot wrap.
uint32_t Process::Alloc(uint32_t size) {
  Impl& m = *impl_;
  uint32_t rounded = (std::max(size, 1u) + 15) & ~15u;
  if (rounded > kObjectHeapSize - m.heapUsed)
    throw Fault("object heap exhausted (Alloc of " + std::to_string(size) + " bytes)");
  uint32_t a = kObjectHeap + m.heapUsed;
  m.heapUsed += rounded;
  return a;
}

// Used pages are made read-write again before the raw zeroing, then the bump pointer returns to
// the heap start; untouched pages are left as they are.
void Process::ResetObjects() {
  Impl& m = *impl_;
  if (!m.heapUsed) return;
  uint32_t size = AlignUp(m.heapUsed);
  for (uint32_t a = kObjectHeap; a < kObjectHeap + size; a += kPageSize)
    if (m.guest.Protection(a) != prot::kReadWrite) {
      m.guest.SetProtection(a, kPageSize, prot::kReadWrite);
    }
  std::vector<uint8_t> zero(size, 0);
  m.guest.WriteRaw(kObjectHeap, zero.data(), size);
  m.heapUsed = 0;
}

// Each object gets whole pages, at least one, taken from the top of the host object area;
// addresses are not handed out twice.
uint32_t Process::NewObject(uint32_t size, const std::string& name) {
  Impl& m = *impl_;
  uint32_t pages = AlignUp(std::max(size, 1u));
  if (pages > kObjectPagesEnd - m.objectNext)
    throw Fault("host object pages exhausted (" + name + ")");
  uint32_t a = m.objectNext;
  m.objectNext += pages;
  // The record holds name, base, size, deleted flag and the fields still allowed after deletion.
  m.objects[a] = {name, a, size, false, {}};
  return a;
}

// The record stays after deletion so ObjectAt and fault messages can still name it; its
// page-rounded range is poisoned and only the listed fields remain reachable through poisonAllows.
void Process::DeleteObject(uint32_t address, std::vector<FreedField> stillAllowed) {
  Impl& m = *impl_;
  auto o = m.objects.find(address);
  if (o == m.objects.end()) throw Fault("DeleteObject: no object at " + Hex(address, 8));
  if (o->second.deleted) throw Fault("DeleteObject: " + o->second.name + " deleted twice");
  o->second.deleted = true;
  o->second.stillAllowed = std::move(stillAllowed);
  m.guest.Poison(address, AlignUp(std::max(o->second.size, 1u)));
}

// Keeps the address and size, takes the new name, clears the kept fields and lifts the poison.
void Process::ReuseObject(uint32_t address, const std::string& name) {
  Impl& m = *impl_;
  auto o = m.objects.find(address);
  if (o == m.objects.end() || !o->second.deleted)
    throw Fault("ReuseObject: no deleted object at " + Hex(address, 8));
  o->second = {name, address, o->second.size, false, {}};
  m.guest.Unpoison(address, AlignUp(std::max(o->second.size, 1u)));
}

std::optional<Process::ObjectInfo> Process::ObjectAt(uint32_t address) const {
  const Impl& m = *impl_;
  // upper_bound gives the first object based above the address, so its predecessor is the only
  // candidate.
  auto o = m.objects.upper_bound(address);
  if (o == m.objects.begin()) return std::nullopt;
  --o;
  // The whole page-rounded range belongs to the object: size 0x10 at 0x03000000 covers up to
  // 0x03000FFF.
  if (address - o->first >= AlignUp(std::max(o->second.size, 1u))) return std::nullopt;
  return o->second;
}

// Code goes into 16-byte aligned slots of the execute-read scratch area by raw write; the area is
// never given back.
uint32_t Process::AllocCode(const std::vector<uint8_t>& code) {
  Impl& m = *impl_;
  uint32_t size = (uint32_t(code.size()) + 15) & ~15u;
  if (size > kCodeScratchSize - m.codeUsed) throw Fault("code scratch area exhausted");
  uint32_t a = kCodeScratch + m.codeUsed;
  m.codeUsed += size;
  m.guest.WriteRaw(a, code.data(), uint32_t(code.size()));
  return a;
}

uint32_t Process::ServiceAddress(const std::string& dll, const std::string& name) const {
  return impl_->ServiceAddressOf(dll, name);
}

const std::vector<HostCall>& Process::HostCalls() const { return impl_->host.calls; }
void Process::ClearHostCalls() { impl_->host.calls.clear(); }
// Results and effects may only be set for routines the host image declares.
void Process::SetHostResult(uint32_t routine, uint32_t result) {
  if (!impl_->options.host.FindRoutine(routine)) throw Fault("SetHostResult: " + Hex(routine, 8) + " is no host routine");
  impl_->host.results[routine] = result;
}
void Process::SetHostEffect(uint32_t routine, std::function<void(HostCallContext&)> effect) {
  if (!impl_->options.host.FindRoutine(routine)) throw Fault("SetHostEffect: " + Hex(routine, 8) + " is no host routine");
  impl_->host.effects[routine] = std::move(effect);
}
void Process::SetParts(uint32_t renderObject, std::vector<uint32_t> parts) {
  impl_->host.parts[renderObject] = std::move(parts);
}
void Process::ClearHostProgramming() { impl_->host.ClearProgramming(); }

// Splits the host code and data ranges into runs of contiguous mapped pages and copies each run;
// unmapped pages are skipped.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Process::HostSnapshot() {
  Impl& m = *impl_;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  const HostImage& image = impl_->options.host;
  for (auto [begin, end] : {std::pair{image.codeBegin, image.codeEnd},
                            std::pair{image.dataBegin, image.dataEnd}}) {
    uint32_t a = begin;
    while (a < end) {
      if (!m.guest.IsMapped(a)) {
        a += kPageSize;
        continue;
      }
      uint32_t b = a;
      while (b < end && m.guest.IsMapped(b)) b += kPageSize;
      out.push_back({a, Read(a, b - a)});
      a = b;
    }
  }
  return out;
}

// Unlike Call, no return address or argument check is involved: the run ends only when OnHostCode
// meets a continuation and redirects to the sentinel.
RunResult Process::RunCallSite(uint32_t site, const Regs& regs,
                               const std::vector<uint32_t>& stackArgs,
                               std::vector<uint32_t> continuations) {
  Impl& m = *impl_;
  Guest& g = m.guest;
  bool nested = g.Depth() > 0;
  Guest::Saved saved{};
  Regs r = regs;
  if (nested) {
    saved = g.Save();
    // A nested run without an explicit ESP starts 64 bytes below the current one, rounded down to
    // 4.
    if (!r.esp) r.esp = (g.Reg(UC_X86_REG_ESP) - 64) & ~3u;
  } else {
    m.StartTopLevel();
    if (!r.esp) r.esp = kStackTop;
  }
  for (size_t i = stackArgs.size(); i-- > 0;) m.Push(r.esp, stackArgs[i]);
  // With no continuations given, site + 5 is the only one.
  if (continuations.empty()) continuations.push_back(site + 5);
  uint32_t siteEnd = 0;
  // siteEnd is the smallest continuation above site: site 0x500000 with continuations 0x500010 and
  // 0x500008 gives 0x500008, so [0x500000, 0x500008) may run unpatched.
  for (uint32_t c : continuations)
    if (c > site && (!siteEnd || c < siteEnd)) siteEnd = c;
  if (!siteEnd) siteEnd = site + 5;
  uint32_t sentinel = m.NextSentinel();
  m.frames.push_back({sentinel, std::move(continuations), site, siteEnd, 0});
  Impl::FrameGuard guard{m};
  g.SetRegs(r);
  // The given registers are used as they are, apart from a chosen ESP, and EFLAGS is reset to
  // kInitFlags.
  g.SetReg(UC_X86_REG_EFLAGS, kInitFlags);
  g.Run(site, sentinel);
  RunResult out;
  out.regs = g.GetRegs();
  // stoppedAt is the continuation OnHostCode recorded before redirecting to the sentinel.
  out.stoppedAt = m.frames.back().stoppedAt;
  out.moduleInstructions = m.moduleInstructions;
  if (nested) g.Restore(saved);
  return out;
}

uint32_t Process::StackTop() const { return kStackTop; }

uint32_t Process::CallGuest(uint32_t function, const std::vector<uint32_t>& args,
                            Regs* regsAtReturn) {
  return impl_->Call(function, args, 0, regsAtReturn);
}

// A top-level Call with no arguments, so neither ESP nor registers are checked on return.
uint32_t Process::RunExecutable() {
  Impl& m = *impl_;
  if (!m.options.runExecutable) throw Fault("the process has no executable to run");
  if (!m.executableEntry) throw Fault("the executable has no entry point");
  return m.Call(m.executableEntry, {}, 0);
}

FileSystem& Process::Files() { return *impl_->env.files; }
const std::vector<std::string>& Process::DebugOutput() const { return impl_->env.debugOutput; }
const std::vector<ServiceCall>& Process::ServiceCalls() const { return impl_->serviceCalls; }
void Process::ClearServiceCalls() { impl_->serviceCalls.clear(); }
void Process::SetLocalTime(const LocalTime& time) { impl_->env.localTime = time; }

void Process::SetProtectRefusal(
    std::function<bool(uint32_t, uint32_t, uint32_t)> refuse) {
  impl_->env.refuseProtect = std::move(refuse);
}

void Process::RefuseProtectAt(std::vector<uint32_t> addresses) {
  // An address in the list refuses any protection change whose range [a, a + size) contains it;
  // the sum is 64-bit so it cannot wrap.
  SetProtectRefusal([addresses = std::move(addresses)](uint32_t a, uint32_t size, uint32_t) {
    for (uint32_t x : addresses)
      if (x >= a && uint64_t(x) < uint64_t(a) + size) return true;
    return false;
  });
}

void Process::WatchReads(uint32_t begin, uint32_t end) {
  Impl& m = *impl_;
  m.reads.clear();
  // Each call clears the earlier log and installs a new watch range.
  m.guest.WatchReads(begin, end, [&m](uint32_t a) { m.reads.push_back(a); });
}
const std::vector<uint32_t>& Process::WatchedReads() const { return impl_->reads; }
const std::vector<GuestWrite>& Process::GuestWrites() const { return impl_->writes; }
void Process::ClearWrites() { impl_->writes.clear(); }
// Only writes logged from now on that overlap [begin, end) are kept.
void Process::WatchWrites(uint32_t begin, uint32_t end) {
  impl_->watchedWritesBegin = begin;
  impl_->watchedWritesEnd = end;
  impl_->watchedWrites.clear();
}
const std::vector<Process::WatchedWrite>& Process::WatchedWrites() const {
  return impl_->watchedWrites;
}

// Reads a host file whole; failures throw std::runtime_error, not Fault.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace emu
