/*
 * Builds an emulated 32-bit process around one module: fixed regions (sentinel and services pages,
 * heaps, stack), a host image mapped from a real executable or built as a substitute, and the
 * module itself with relocations applied and imports bound to emulated services. Code hooks on the
 * services page and the host code range turn each call there into a recorded ServiceCall or
 * HostCall whose result, stack cleanup and clobbered registers mimic real code. Runs start from
 * CallEntryOf, RunCallSite or CallGuest, each pushing a frame whose sentinel address ends it;
 * CallGuest may also nest inside a host effect, saving and restoring registers. The constructor
 * runs Build before anything else can be called.
 */
#include "Process.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "GameHost.h"
#include "Guest.h"
#include "PeImage.h"
#include "Services.h"

namespace emu {
namespace {

// Memory layout of the emulated process (all below the module's usual
// places and clear of 0x00300000..0x00400000).
constexpr uint32_t kSentinelPage = 0x000F0000;   // run-end addresses
// Each service owns one 16-byte slot here, 256 in the page.
constexpr uint32_t kServicesPage = 0x00100000;   // one entry per service
// The same stride spaces the sentinels: frame n ends at 0xF0000 + 16n, so kMaxDepth's 200 frames
// use 3200 bytes of the sentinel page.
constexpr uint32_t kServiceSlot = 16;
constexpr uint32_t kServicesHeap = 0x00110000;   // FILE objects
constexpr uint32_t kServicesHeapSize = 0x10000;
constexpr uint32_t kCodeScratch = 0x00120000;    // AllocCode
constexpr uint32_t kCodeScratchSize = 0x10000;
constexpr uint32_t kStackBegin = 0x00200000;
constexpr uint32_t kStackEnd = 0x002F0000;
// 0x100 bytes below the stack's end, so the first pushes land well inside the mapped stack.
constexpr uint32_t kStackTop = 0x002EFF00;
constexpr uint32_t kObjectHeap = 0x01000000;
constexpr uint32_t kObjectHeapSize = 0x01000000;
// Deepest nesting of runs before NextSentinel throws.
constexpr uint32_t kMaxDepth = 200;
// Host code changes protection page by page (the patch primitives): mapped
// in blocks of this size so that each change stays cheap.
constexpr uint32_t kHostCodeBlock = 0x10000;

// What a callee leaves in the scratch registers.
constexpr uint32_t kJunkEcx = 0xEC0C1A55;
constexpr uint32_t kJunkEdx = 0xED0C1A55;
// Callee-saved registers the harness sets before a top-level run.
constexpr uint32_t kInitEbx = 0xB0B0B0B0, kInitEsi = 0x51515151,
                   kInitEdi = 0xD1D1D1D1, kInitEbp = 0xBFBFBFBF;
// IF set plus the always-one bit 1.
constexpr uint32_t kInitFlags = 0x202;
// Status flags a host routine or a service leaves changed, as real code
// clobbers them: CF, PF, AF, ZF and SF are inverted. OF is kept, so that
// the signed comparisons (SF against OF) change too.
constexpr uint32_t kClobberedFlags = 0x01 | 0x04 | 0x10 | 0x40 | 0x80;
// What the stack holds before the module uses it: not zero, as a stack that
// ran other code is not.
constexpr uint8_t kStackFill = 0xA5;

// Rounds up to a page multiple in 64 bits: 0x1234 gives 0x2000, 0x2000 stays.
uint32_t AlignUp(uint64_t v) { return uint32_t((v + kPageSize - 1) & ~uint64_t(kPageSize - 1)); }

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

struct Region {
  uint32_t begin, end;
  const char* name;
};

}  // namespace

// Holds every piece of process state; Process forwards to it, and it calls back into Process for
// guest callbacks made from host routines.
struct Process::Impl {
  // Members are built in declaration order: options is moved in before guest reads its instruction
  // limit, and env wraps guest and gets a fresh empty file system when the options bring none.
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

  std::vector<ServiceDef> services;  // slot i at kServicesPage + 16 * i
  std::vector<ServiceCall> serviceCalls;

  // Routine entry addresses to entries of the static table, used by OnHostCode to catch a jump to
  // any known routine.
  std::unordered_map<uint32_t, const game::Routine*> routines;
  std::vector<HostCall> hostCalls;
  // Host programming set by tests: fixed results, effects run after them, and the part lists
  // ForAllParts walks, keyed by render object.
  std::unordered_map<uint32_t, uint32_t> results;
  std::unordered_map<uint32_t, std::function<void(HostCallContext&)>> effects;
  std::unordered_map<uint32_t, std::vector<uint32_t>> parts;

  // One active run: the sentinel that ends it, the host addresses at which RunCallSite stops, the
  // site range whose host bytes may execute, and where it stopped (0 if no continuation was
  // reached).
  struct Frame {
    uint32_t sentinel;
    std::vector<uint32_t> continuations;
    uint32_t siteBegin = 0, siteEnd = 0;
    uint32_t stoppedAt = 0;
  };
  std::vector<Frame> frames;
  uint64_t moduleInstructions = 0;

  // Modules loaded after the first, and foreign plug-ins (no PE image).
  struct Extra {
    std::unique_ptr<PeImage> pe;
    uint32_t base = 0, size = 0, entry = 0;
    uint64_t instructions = 0;
  };
  std::vector<std::unique_ptr<Extra>> extras;

  // Guest writes outside the stack, appended by guest.onWrite.
  std::vector<Process::WriteRecord> writes;
  std::vector<uint32_t> reads;
  uint32_t heapUsed = 0;
  uint32_t codeUsed = 0;
  std::vector<Region> regions;

  // --- set-up ---------------------------------------------------------------
  void Reserve(uint32_t begin, uint32_t end, const char* name) {
    for (const Region& r : regions)
      if (begin < r.end && r.begin < end)
        throw Fault(std::string(name) + " at " + Hex32(begin) + ".." + Hex32(end) +
                    " collides with " + r.name + " at " + Hex32(r.begin) + ".." +
                    Hex32(r.end));
    regions.push_back({begin, end, name});
  }

  // Reserving first means a collision throws before anything is mapped.
  void MapRegion(uint32_t begin, uint32_t size, uint32_t protection,
                 const char* name, uint32_t block = 0) {
    Reserve(begin, begin + size, name);
    guest.Map(begin, size, protection, block);
  }

  void Build() {
    // The module's range first, so a collision names the fixed region.
    if (!options.moduleFile.empty()) {
      module = std::make_unique<PeImage>(options.moduleFile);
      preferredBase = module->imageBase;
      moduleBase = options.loadBase.value_or(preferredBase);
      moduleSize = module->sizeOfImage;
      // The base must be page aligned and the aligned image must end at or below 4 GiB.
      if (moduleBase % kPageSize) throw Fault("load base " + Hex32(moduleBase) + " is not page aligned");
      if (uint64_t(moduleBase) + AlignUp(moduleSize) > 0x100000000ull)
        throw Fault("module does not fit at " + Hex32(moduleBase));
      Reserve(moduleBase, moduleBase + AlignUp(moduleSize), "the module");
    }
    MapRegion(kSentinelPage, kPageSize, prot::kExecuteRead, "the sentinel page");
    MapRegion(kServicesPage, kPageSize, prot::kExecuteRead, "the services page");
    MapRegion(kServicesHeap, kServicesHeapSize, prot::kReadWrite, "the services heap");
    MapRegion(kCodeScratch, kCodeScratchSize, prot::kExecuteRead, "the code scratch area");
    MapRegion(kStackBegin, kStackEnd - kStackBegin, prot::kReadWrite, "the stack");
    MapRegion(kObjectHeap, kObjectHeapSize, prot::kReadWrite, "the object heap", 0x100000);
    // Both pages are filled with int3 bytes; only their hooked addresses carry meaning.
    std::vector<uint8_t> traps(kPageSize, 0xCC);
    guest.WriteRaw(kSentinelPage, traps.data(), kPageSize);
    guest.WriteRaw(kServicesPage, traps.data(), kPageSize);
    std::vector<uint8_t> fill(kStackEnd - kStackBegin, kStackFill);
    guest.WriteRaw(kStackBegin, fill.data(), uint32_t(fill.size()));
    env.heapBase = kServicesHeap;
    env.heapSize = kServicesHeapSize;
    env.localTime = LocalTime{};
    env.modulePath = options.modulePath;

    // Services are numbered in list order, KERNEL32 first; the number times 16 is each one's slot
    // offset.
    for (auto* list : {&Kernel32Services, &MsvcrtServices})
      for (ServiceDef& d : (*list)()) services.push_back(std::move(d));
    // More than 256 services would not fit in the page.
    if (services.size() > kPageSize / kServiceSlot) throw Fault("too many services");
    // Every execution in the services page goes to OnService, which runs the handler and returns
    // to the caller itself.
    guest.AddCodeHook(kServicesPage, kServicesPage + kPageSize,
                      [this](uint32_t a, uint32_t) { OnService(a); });

    for (const game::Routine& r : game::Routines()) routines[r.address] = &r;
    // A real executable, when given, replaces the substitute image.
    if (options.hostExecutable) MapHostExecutable(*options.hostExecutable);
    else MapSubstituteHost();
    // The hook covers the substitute's code range even when a real executable is mapped.
    guest.AddCodeHook(game::kCodeBegin, game::kCodeEnd,
                      [this](uint32_t a, uint32_t) { OnHostCode(a); });

    // Stack writes are left out so the log shows only writes to the process's other memory.
    guest.onWrite = [this](uint32_t a, uint32_t s) {
      if (a >= kStackBegin && a < kStackEnd) return;
      writes.push_back({a, s});
    };

    // The host comes first in env.modules, so GetModuleFileNameA with module 0 and
    // GetModuleHandleExA with a null name report it.
    env.modules.push_back({hostImageBase, hostImageSize, HostExecutablePath()});
    if (module) {
      // Loaded after the services list and all fixed mappings exist, so imports can point at
      // service slots and any collision has already been caught.
      entry = LoadImage(*module, options.moduleFile, moduleBase, &moduleInstructions);
      env.modules.push_back({moduleBase, AlignUp(moduleSize), options.modulePath});
    }
    env.moduleBase = moduleBase;
    // The module file lies where its path says.
    FileSystem& fs = *env.files;
    // The module's bytes are written to its path only when no file is there yet, so a test's own
    // file is kept.
    if (!options.modulePath.empty() && !fs.Exists(options.modulePath))
      fs.WriteFile(options.modulePath,
                   std::string(options.moduleFile.begin(), options.moduleFile.end()));
  }

  // "C:\G\m.asi" gives "C:\G\" followed by the fixed executable name; a path without a backslash
  // gives the bare name.
  std::string HostExecutablePath() const {
    const std::string& modulePath = options.modulePath;
    size_t slash = modulePath.rfind('\\');
    return (slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1)) +
           "gta_sa.exe";
  }

  // Set by whichever host mapping runs; the substitute's header reads the size.
  uint32_t hostImageBase = game::kImageBase, hostImageSize = 0;

  // The fingerprint of options.build, written into the image.
  void WriteFingerprint() {
    using B = HostBuild;
    static const std::map<B, std::pair<uint32_t, uint32_t>> table = {
        {B::Us10, {0x82457C, game::kRetailFingerprint}},
        {B::Eu10, {0x8245BC, game::kRetailFingerprint}},
        {B::Us101, {0x8252FC, game::kRetailFingerprint}},
        {B::Eu101, {0x82533C, game::kRetailFingerprint}},
        {B::Steam30, {0x85EC4A, game::kRetailFingerprint}},
        {B::SteamNewerA, {0x858D21, game::kSteamFingerprint}},
        {B::SteamNewerB, {0x858D51, game::kSteamFingerprint}},
        {B::SteamNewerC, {0x858C61, game::kSteamFingerprint}},
        {B::Launcher, {0x858501, game::kSteamFingerprint}},
    };
    auto f = table.find(options.build);
    // Unknown, having no entry, leaves the image without a fingerprint.
    if (f == table.end()) return;
    auto [address, value] = f->second;
    // A fingerprint on an unmapped page, such as a hole from the options, is skipped.
    if (guest.IsMapped(address)) guest.Write32Raw(address, value);
  }

  // A header as the executable's own: MZ, PE, and the image size.
  void WriteHostHeader() {
    using namespace game;
    // e_lfanew at 0x3C points to the NT headers at 0x80; the optional header starts 0x18 later,
    // with ImageBase at +0x1C and SizeOfImage at +0x38.
    constexpr uint32_t kNt = 0x80;
    std::vector<uint8_t> h(0x200, 0);
    auto put16 = [&](uint32_t at, uint16_t v) { h[at] = uint8_t(v); h[at + 1] = uint8_t(v >> 8); };
    auto put32 = [&](uint32_t at, uint32_t v) { put16(at, uint16_t(v)); put16(at + 2, uint16_t(v >> 16)); };
    put16(0, 0x5A4D);
    put32(0x3C, kNt);
    put32(kNt, 0x00004550);
    put16(kNt + 4, 0x14C);                 // i386
    put16(kNt + 0x18, 0x10B);              // PE32
    put32(kNt + 0x18 + 0x1C, kImageBase);  // ImageBase
    put32(kNt + 0x18 + 0x38, hostImageSize);
    guest.WriteRaw(kImageBase, h.data(), uint32_t(h.size()));
  }

  void MapSubstituteHost() {
    using namespace game;
    // Set before WriteHostHeader, which copies it into SizeOfImage.
    hostImageSize = kDataEnd - kImageBase;
    MapRegion(kImageBase, kCodeBegin - kImageBase, prot::kReadOnly, "the host header");
    WriteHostHeader();
    // An explicit hostCodeProtection wins over hostCodeAlreadyWritable.
    uint32_t codeProt = options.hostCodeAlreadyWritable ? prot::kExecuteReadWrite
                                                        : prot::kExecuteRead;
    if (options.hostCodeProtection) codeProt = options.hostCodeProtection;
    std::vector<uint8_t> fill(kCodeEnd - kCodeBegin);
    for (uint32_t a = kCodeBegin; a < kCodeEnd; ++a) fill[a - kCodeBegin] = CodeFill(a);
    uint8_t first = kSignatureByte, second = kSignatureByte;
    if (options.host == HostImage::FirstSignatureWrong) first = 0x55;
    if (options.host == HostImage::SecondSignatureWrong) second = 0x55;
    fill[kSignature1 - kCodeBegin] = first;
    fill[kSignature2 - kCodeBegin] = second;
    // Displacement from the end of the 5-byte call: 0x705BF0 - 0x706667 = -0xA77, stored as 89 F5
    // FF FF after E8.
    const uint32_t rel32 = kClumpShadowCameraUpdate - (kSiteCharacterShadowCall + 5);
    const uint8_t call[] = {0xE8, uint8_t(rel32), uint8_t(rel32 >> 8), uint8_t(rel32 >> 16),
                            uint8_t(rel32 >> 24)};
    std::copy(std::begin(call), std::end(call), fill.begin() + (kSiteCharacterShadowCall - kCodeBegin));
    // Pages left unmapped: the first signature's page when asked for, and each hostPages entry
    // with protection 0; sorted and deduplicated so mapAround can walk them once in order.
    std::vector<uint32_t> holes;
    if (options.host == HostImage::SignatureUnmapped)
      holes.push_back(kSignature1 & ~(kPageSize - 1));
    for (auto [address, protection] : options.hostPages)
      if (!protection) holes.push_back(address & ~(kPageSize - 1));
    std::sort(holes.begin(), holes.end());
    holes.erase(std::unique(holes.begin(), holes.end()), holes.end());
    // Code and data, each mapped around its holes.
    auto mapAround = [&](uint32_t begin, uint32_t end, uint32_t protection, const char* name,
                         uint32_t block, const uint8_t* bytes) {
      uint32_t a = begin;
      for (uint32_t hole : holes) {
        if (hole < begin || hole >= end) continue;
        Reserve(hole, hole + kPageSize, "an unmapped host page");
        if (hole > a) {
          MapRegion(a, hole - a, protection, name, block);
          if (bytes) guest.WriteRaw(a, bytes + (a - begin), hole - a);
        }
        a = hole + kPageSize;
      }
      if (end > a) {
        MapRegion(a, end - a, protection, name, block);
        if (bytes) guest.WriteRaw(a, bytes + (a - begin), end - a);
      }
    };
    mapAround(kCodeBegin, kCodeEnd, codeProt, "the host code", kHostCodeBlock, fill.data());
    mapAround(kDataBegin, kDataEnd, prot::kReadWrite, "the host data", 0, nullptr);
    // After both ranges are mapped, as the fingerprint addresses fall in either.
    WriteFingerprint();
    // Applied after mapping so the guard bit combines with the code protection chosen above.
    if (options.host == HostImage::SignatureGuarded)
      guest.SetProtection(kSignature1, 1, codeProt | prot::kGuard);
    // Nonzero entries change protection only after all mapping, covering the page that holds each
    // address.
    for (auto [address, protection] : options.hostPages)
      if (protection) guest.SetProtection(address & ~(kPageSize - 1), kPageSize, protection);
  }

  // Maps the executable read-only at its own ImageBase, copies the headers and each section's raw
  // data, then sets protections per section; no relocations or imports are applied. With
  // hostCodeAlreadyWritable every executable section becomes execute-read-write.
  void MapHostExecutable(const std::vector<uint8_t>& file) {
    PeImage exe(file);
    uint32_t base = exe.imageBase, size = AlignUp(exe.sizeOfImage);
    hostImageBase = base;
    hostImageSize = size;
    MapRegion(base, size, prot::kReadOnly, "the host executable", kHostCodeBlock);
    guest.WriteRaw(base, file.data(), std::min<uint32_t>(exe.sizeOfHeaders, uint32_t(file.size())));
    for (const PeSection& s : exe.sections) {
      uint32_t vsize = s.virtualSize ? s.virtualSize : s.rawSize;
      // Raw data beyond the page-aligned virtual size is not copied; a virtual size of 0 falls
      // back to the raw size.
      uint32_t copy = std::min(s.rawSize, AlignUp(vsize));
      if (copy) guest.WriteRaw(base + s.virtualAddress, file.data() + s.rawOffset, copy);
    }
    for (const PeSection& s : exe.sections) {
      uint32_t vsize = s.virtualSize ? s.virtualSize : s.rawSize;
      if (!vsize) continue;
      uint32_t p = SectionProtection(s.characteristics);
      if (options.hostCodeAlreadyWritable && prot::Executable(p)) p = prot::kExecuteReadWrite;
      guest.SetProtection(base + s.virtualAddress, vsize, p);
    }
  }

  // Maps a module file at base and gives its entry address (0: none).
  uint32_t LoadImage(const PeImage& pe, const std::vector<uint8_t>& file, uint32_t base,
                     uint64_t* counter) {
    // Order matters: map read-only, copy headers and sections, relocate, bind imports, and only
    // then set section protections, as every earlier step writes raw bytes.
    const uint32_t moduleBase = base, moduleSize = pe.sizeOfImage,
                   preferredBase = pe.imageBase;
    if (pe.sectionAlignment < kPageSize)
      throw Fault("module section alignment " + Hex32(pe.sectionAlignment) +
                  " is below 4 KiB");
    if (pe.tlsCallbackCount)
      throw Fault("module has TLS callbacks, which the loader does not run");
    guest.Map(moduleBase, AlignUp(moduleSize), prot::kReadOnly);
    guest.WriteRaw(moduleBase, file.data(),
                   std::min<uint32_t>(pe.sizeOfHeaders, uint32_t(file.size())));
    for (const PeSection& s : pe.sections) {
      uint32_t vsize = s.virtualSize ? s.virtualSize : s.rawSize;
      uint32_t copy = std::min(s.rawSize, AlignUp(vsize));
      if (copy) guest.WriteRaw(moduleBase + s.virtualAddress, file.data() + s.rawOffset, copy);
    }
    // Each relocation adds base minus preferred base to a 32-bit word, wrapping: preferred
    // 0x10000000 loaded at 0x0F000000 adds 0xFF000000.
    if (moduleBase != preferredBase) {
      if (pe.RelocationsStripped())
        throw Fault("module has no relocations and cannot load at " + Hex32(moduleBase));
      uint32_t delta = moduleBase - preferredBase;
      for (const PeRelocation& r : pe.relocations) {
        if (uint64_t(r.rva) + 4 > moduleSize)
          throw Fault("relocation at RVA " + Hex32(r.rva) + " outside the image");
        guest.Write32Raw(moduleBase + r.rva, guest.Read32Raw(moduleBase + r.rva) + delta);
      }
    }
    // Each IAT slot gets its service's address; an import with no emulated service aborts loading.
    for (const PeImportDll& dll : pe.imports)
      for (const PeImport& f : dll.functions)
        guest.Write32Raw(moduleBase + f.iatRva, ServiceAddressOf(dll.dll, f.name));
    for (const PeSection& s : pe.sections) {
      uint32_t vsize = s.virtualSize ? s.virtualSize : s.rawSize;
      if (vsize) guest.SetProtection(moduleBase + s.virtualAddress, vsize,
                                     SectionProtection(s.characteristics));
    }
    // Counts every instruction executed inside the image and keeps the last one's address and
    // size.
    guest.AddCodeHook(moduleBase, moduleBase + AlignUp(moduleSize),
                      [this, counter](uint32_t a, uint32_t s) {
                        ++*counter;
                        guest.lastInsnAddress = a;
                        guest.lastInsnSize = s;
                      });
    return pe.entryPointRva ? moduleBase + pe.entryPointRva : 0;
  }

  // The DLL name matches without case, the function name exactly: kernel32.dll with VirtualQuery
  // finds KERNEL32.dll's entry, slot i lying at 0x100000 + 16i.
  uint32_t ServiceAddressOf(const std::string& dll, const std::string& name) const {
    std::string key = Upper(dll);
    for (size_t i = 0; i < services.size(); ++i)
      if (Upper(services[i].dll) == key && services[i].name == name)
        return kServicesPage + uint32_t(i) * kServiceSlot;
    throw Fault("the module imports " + dll + "!" + name + ", which is not emulated");
  }

  // --- dispatch -------------------------------------------------------------
  void OnService(uint32_t address) {
    // Only a slot's first byte is a valid entry; any other offset in the page, or a slot past the
    // list, is a fault.
    uint32_t offset = address - kServicesPage;
    if (offset % kServiceSlot || offset / kServiceSlot >= services.size())
      throw Fault("execution inside the services page at " + Hex32(address));
    const ServiceDef& d = services[offset / kServiceSlot];
    env.who = d.dll + "!" + d.name;
    guest.lastCall = "service " + env.who;
    uint32_t esp = guest.Reg(UC_X86_REG_ESP);
    // The return address sits at ESP; arguments follow it.
    uint32_t ret = guest.Read32AsGuest(esp, env.who);
    ServiceArgs args{env, esp};
    ServiceCall call{d.dll, d.name, {}, 0};
    for (uint32_t i = 0; i < d.argumentCount; ++i) call.args.push_back(args[i]);
    // Recorded before the handler runs and updated by index, since a reference could go stale if
    // the list grows meanwhile.
    size_t index = serviceCalls.size();
    serviceCalls.push_back(std::move(call));
    uint32_t result = d.handler(env, args);
    serviceCalls[index].result = result;
    guest.SetReg(UC_X86_REG_EAX, result);
    // Scratch registers and status flags come back changed, so code that expects them unchanged
    // across a call sees different values.
    guest.SetReg(UC_X86_REG_ECX, kJunkEcx);
    guest.SetReg(UC_X86_REG_EDX, kJunkEdx);
    // Pops the return address, plus the arguments for a service that removes its own.
    guest.SetReg(UC_X86_REG_ESP, esp + 4 + (d.calleePops ? 4 * d.argumentCount : 0));
    guest.SetReg(UC_X86_REG_EFLAGS,
                 guest.Reg(UC_X86_REG_EFLAGS) ^ kClobberedFlags);
    guest.SetReg(UC_X86_REG_EIP, ret);
  }

  // A known routine entry is emulated; a continuation of the innermost frame ends that run by
  // sending EIP to its sentinel; addresses in the frame's site range run as they are; anything
  // else throws.
  void OnHostCode(uint32_t address) {
    auto r = routines.find(address);
    if (r != routines.end()) {
      OnRoutine(*r->second);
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
    throw Fault("executed unpatched host code at " + Hex32(address));
  }

  // Records ECX, the return address and the stack arguments, picks the result, then returns as the
  // routine would.
  void OnRoutine(const game::Routine& r) {
    char name[96];
    std::snprintf(name, sizeof name, "host routine 0x%X %s", r.address, r.name);
    guest.lastCall = name;
    uint32_t esp = guest.Reg(UC_X86_REG_ESP);
    HostCall call;
    call.address = r.address;
    call.ecx = guest.Reg(UC_X86_REG_ECX);
    call.returnAddress = guest.Read32AsGuest(esp, name);
    call.args.reserve(r.argumentCount);
    for (uint32_t i = 0; i < r.argumentCount; ++i)
      call.args.push_back(guest.Read32AsGuest(esp + 4 + 4 * i, name));
    hostCalls.push_back(call);
    uint32_t result = 0;
    // ForAllParts returns its first argument and calls the callback in args[1] with (part,
    // args[2]) for each part listed for that render object, in order.
    if (r.address == game::kForAllParts) {
      result = call.args[0];
      auto p = parts.find(call.args[0]);
      if (p != parts.end()) {
        // A copy, since a callback may change the part lists through an effect.
        std::vector<uint32_t> list = p->second;
        for (uint32_t part : list) self.CallGuest(call.args[1], {part, call.args[2]});
      }
    }
    // A fixed result overrides the default, and an effect sees that value and has the last word.
    auto fixed = results.find(r.address);
    if (fixed != results.end()) result = fixed->second;
    auto effect = effects.find(r.address);
    if (effect != effects.end()) {
      HostCallContext ctx{self, call, result, guest.GetRegs()};
      auto fn = effect->second;  // the effect may reprogram the host
      fn(ctx);
      result = ctx.result;
    }
    // Set again because nested callbacks set lastCall to their own calls.
    guest.lastCall = name;
    guest.SetReg(UC_X86_REG_EAX, result);
    guest.SetReg(UC_X86_REG_ECX, kJunkEcx);
    guest.SetReg(UC_X86_REG_EDX, kJunkEdx);
    // Member routines pop their own arguments: EntityGuarded with three leaves ESP 16 bytes
    // higher, a Plain routine only 4.
    uint32_t popped = r.form == game::CallForm::Member ? 4 * r.argumentCount : 0;
    guest.SetReg(UC_X86_REG_ESP, esp + 4 + popped);
    guest.SetReg(UC_X86_REG_EFLAGS,
                 guest.Reg(UC_X86_REG_EFLAGS) ^ kClobberedFlags);
    guest.SetReg(UC_X86_REG_EIP, call.returnAddress);
  }

  // --- runs -------------------------------------------------------------------
  struct FrameGuard {
    Impl& impl;
    ~FrameGuard() { impl.frames.pop_back(); }
  };

  uint32_t NextSentinel() {
    if (frames.size() >= kMaxDepth) throw Fault("emulation nested too deeply");
    return kSentinelPage + uint32_t(frames.size()) * kServiceSlot;
  }

  void StartTopLevel() {
    // Counters and diagnostics reset here belong to the run in progress when depth is nonzero, so
    // such a start is refused.
    if (guest.Depth() > 0) throw Fault("this run cannot be started from inside a host effect");
    moduleInstructions = 0;
    for (auto& e : extras) e->instructions = 0;
    guest.lastInsnAddress = guest.lastInsnSize = 0;
    guest.lastCall = "none";
  }

  void Push(uint32_t& esp, uint32_t value) {
    esp -= 4;
    guest.Write32Raw(esp, value);
  }
};

// --- Process -----------------------------------------------------------------

Process::Process(ProcessOptions options)
    : impl_(std::make_unique<Impl>(std::move(options), *this)) {
  // Build throws on any collision or unsupported module, leaving no Process.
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

// Runs a loaded module's entry as DllMain(base, reason, 0) from the stack top. With kStackTop
// 0x2EFF00 the arguments start at 0x2EFEF4 and the sentinel sits at 0x2EFEF0; after return ESP
// must be 0x2EFF00 and the callee-saved registers unchanged. Foreign modules have no image, so
// they are never found here.
uint32_t Process::CallEntryOf(uint32_t base, uint32_t reason) {
  Impl& m = *impl_;
  uint32_t entry = 0;
  if (m.module && base == m.moduleBase) entry = m.entry;
  bool found = m.module && base == m.moduleBase;
  for (auto& e : m.extras)
    if (e->pe && e->base == base) entry = e->entry, found = true;
  if (!found) throw Fault("no module is loaded at " + Hex32(base));
  if (!entry) throw Fault("the module has no entry point (AddressOfEntryPoint is 0)");
  m.StartTopLevel();
  uint32_t esp = kStackTop;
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
  if (r.esp != argsAt + 12)
    throw Fault("the entry point returned with ESP " + Hex32(r.esp) + ", expected " +
                Hex32(argsAt + 12) + " (stdcall removes its 12 bytes of arguments)");
  if (r.ebx != kInitEbx || r.esi != kInitEsi || r.edi != kInitEdi || r.ebp != kInitEbp)
    throw Fault("the entry point did not preserve EBX, ESI, EDI and EBP");
  return r.eax;
}

void Process::LoadModule(const std::vector<uint8_t>& file, const std::string& path,
                         uint32_t base) {
  Impl& m = *impl_;
  // The size is page aligned and reserved before loading, so an overlapping base throws before
  // anything is mapped.
  auto extra = std::make_unique<Impl::Extra>();
  extra->pe = std::make_unique<PeImage>(file);
  extra->base = base;
  extra->size = AlignUp(extra->pe->sizeOfImage);
  if (base % kPageSize) throw Fault("load base " + Hex32(base) + " is not page aligned");
  m.Reserve(base, base + extra->size, "a further module");
  extra->entry = m.LoadImage(*extra->pe, file, base, &extra->instructions);
  m.env.modules.push_back({base, extra->size, path});
  if (!m.env.files->Exists(path)) m.env.files->WriteFile(path, std::string(file.begin(), file.end()));
  m.extras.push_back(std::move(extra));
}

// Maps a range of int3 bytes, writable while it is filled and execute-read after, registers it as
// a module, and writes a two-byte "MZ" file at its path if none exists. It has no image or entry
// point.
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
  throw Fault("no module is loaded at " + Hex32(base));
}

// Raw accessors; multi-byte values are little-endian.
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

// Bump allocator: sizes round up to 16 with a minimum of 16, so Alloc(0) and Alloc(16) take 16
// bytes and Alloc(17) takes 32. Memory is only given back by ResetObjects.
uint32_t Process::Alloc(uint32_t size) {
  Impl& m = *impl_;
  uint32_t rounded = (std::max(size, 1u) + 15) & ~15u;
  if (rounded > kObjectHeapSize - m.heapUsed)
    throw Fault("object heap exhausted (Alloc of " + std::to_string(size) + " bytes)");
  uint32_t a = kObjectHeap + m.heapUsed;
  m.heapUsed += rounded;
  return a;
}

// Zeroes every page touched since the last reset and rewinds the allocator; pages whose protection
// was changed are first made read-write again, so the next objects start from the heap's original
// protection.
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

// Places code in the execute-read scratch area, 16-byte aligned; it is never reclaimed.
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

const std::vector<HostCall>& Process::HostCalls() const { return impl_->hostCalls; }
void Process::ClearHostCalls() { impl_->hostCalls.clear(); }
// Only addresses in the routine table are accepted, since only they reach OnRoutine.
void Process::SetHostResult(uint32_t routine, uint32_t result) {
  if (!game::FindRoutine(routine)) throw Fault("SetHostResult: " + Hex32(routine) + " is no host routine");
  impl_->results[routine] = result;
}
void Process::SetHostEffect(uint32_t routine, std::function<void(HostCallContext&)> effect) {
  if (!game::FindRoutine(routine)) throw Fault("SetHostEffect: " + Hex32(routine) + " is no host routine");
  impl_->effects[routine] = std::move(effect);
}
// Replaces the list ForAllParts walks for this render object.
void Process::SetParts(uint32_t renderObject, std::vector<uint32_t> parts) {
  impl_->parts[renderObject] = std::move(parts);
}
void Process::ClearHostProgramming() {
  impl_->results.clear();
  impl_->effects.clear();
  impl_->parts.clear();
}

// One entry per run of mapped pages in the code range and in the data range, so holes split a
// range and the two ranges are never merged.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Process::HostSnapshot() {
  Impl& m = *impl_;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  for (auto [begin, end] : {std::pair{game::kCodeBegin, game::kCodeEnd},
                            std::pair{game::kDataBegin, game::kDataEnd}}) {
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

// Starts execution at a patched call site with the given registers and stack arguments, first
// argument lowest. No return address is pushed: the run ends when host code reaches a
// continuation. The nearest continuation past the site bounds the site range; with site 0x53EA08
// and continuation 0x53EA17 the host bytes 0x53EA08..0x53EA16 may execute. No continuations means
// site + 5.
RunResult Process::RunCallSite(uint32_t site, const Regs& regs,
                               const std::vector<uint32_t>& stackArgs,
                               std::vector<uint32_t> continuations) {
  Impl& m = *impl_;
  m.StartTopLevel();
  Regs r = regs;
  // ESP 0 means the stack top.
  if (!r.esp) r.esp = kStackTop;
  for (size_t i = stackArgs.size(); i-- > 0;) m.Push(r.esp, stackArgs[i]);
  if (continuations.empty()) continuations.push_back(site + 5);
  uint32_t siteEnd = 0;
  for (uint32_t c : continuations)
    if (c > site && (!siteEnd || c < siteEnd)) siteEnd = c;
  if (!siteEnd) siteEnd = site + 5;
  uint32_t sentinel = m.NextSentinel();
  m.frames.push_back({sentinel, std::move(continuations), site, siteEnd, 0});
  Impl::FrameGuard guard{m};
  m.guest.SetRegs(r);
  m.guest.SetReg(UC_X86_REG_EFLAGS, kInitFlags);
  m.guest.Run(site, sentinel);
  RunResult out;
  out.regs = m.guest.GetRegs();
  out.stoppedAt = m.frames.back().stoppedAt;
  out.moduleInstructions = m.moduleInstructions;
  return out;
}

uint32_t Process::StackTop() const { return kStackTop; }

// Calls a plain-form guest function. At top level it starts from fresh registers at the stack top;
// nested inside a host effect it saves the registers, builds its frame 16 bytes below the current
// ESP rounded down to 4 (0x2EFE3A gives 0x2EFE28), and afterwards requires ESP back at the
// arguments and EBX, EBP, ESI and EDI unchanged before restoring.
uint32_t Process::CallGuest(uint32_t function, const std::vector<uint32_t>& args,
                            Regs* regsAtReturn) {
  Impl& m = *impl_;
  Guest& g = m.guest;
  bool nested = g.Depth() > 0;
  Guest::Saved saved{};
  uint32_t esp;
  if (nested) {
    saved = g.Save();
    esp = (g.Reg(UC_X86_REG_ESP) - 16) & ~3u;
  } else {
    m.StartTopLevel();
    esp = kStackTop;
  }
  for (size_t i = args.size(); i-- > 0;) m.Push(esp, args[i]);
  uint32_t argsAt = esp;
  uint32_t sentinel = m.NextSentinel();
  m.Push(esp, sentinel);
  m.frames.push_back({sentinel, {}, 0, 0, 0});
  Impl::FrameGuard guard{m};
  if (nested) {
    g.SetReg(UC_X86_REG_ESP, esp);
  } else {
    g.SetRegs({0, 0, 0, kInitEbx, esp, kInitEbp, kInitEsi, kInitEdi});
    g.SetReg(UC_X86_REG_EFLAGS, kInitFlags);
  }
  g.Run(function, sentinel);
  Regs r = g.GetRegs();
  if (regsAtReturn) *regsAtReturn = r;
  if (nested) {
    const uint32_t* s = saved.values;  // eax ecx edx ebx esp ebp esi edi
    if (r.esp != argsAt)
      throw Fault("callback " + Hex32(function) + " returned with ESP " + Hex32(r.esp) +
                  ", expected " + Hex32(argsAt) + " (plain form: the caller removes the arguments)");
    if (r.ebx != s[3] || r.ebp != s[5] || r.esi != s[6] || r.edi != s[7])
      throw Fault("callback " + Hex32(function) + " did not preserve EBX, ESI, EDI and EBP");
    g.Restore(saved);
  }
  return r.eax;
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

// Refuses any VirtualProtect whose range covers one of the addresses; the end is summed in 64 bits
// so a range reaching 4 GiB still compares correctly.
void Process::RefuseProtectAt(std::vector<uint32_t> addresses) {
  SetProtectRefusal([addresses = std::move(addresses)](uint32_t a, uint32_t size, uint32_t) {
    for (uint32_t x : addresses)
      if (x >= a && uint64_t(x) < uint64_t(a) + size) return true;
    return false;
  });
}

// Clears the previous log before watching the new range.
void Process::WatchReads(uint32_t begin, uint32_t end) {
  Impl& m = *impl_;
  m.reads.clear();
  m.guest.WatchReads(begin, end, [&m](uint32_t a) { m.reads.push_back(a); });
}
const std::vector<uint32_t>& Process::WatchedReads() const { return impl_->reads; }
const std::vector<struct Process::Write>& Process::GuestWrites() const { return impl_->writes; }
void Process::ClearWrites() { impl_->writes.clear(); }

// Reads a file from the real disk, not the emulated file system; failure to open or read throws.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return bytes;
}

}  // namespace emu
