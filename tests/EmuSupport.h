// What the emulator's own tests share: byte builders, a small DLL built
// byte by byte, guest code that forwards to a service, a process without
// the module, and a fault's message.
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GameHost.h"
#include "PeImage.h"
#include "Process.h"

namespace emutest {

namespace game = emu::game;
using Bytes = std::vector<uint8_t>;


inline void Put32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void Put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline Bytes Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Guest code that forwards its own `argc` stack arguments to the routine at
// `target` and returns its EAX; the caller removes the arguments (cdecl)
// unless the target is stdcall.
inline Bytes Forwarder(uint32_t target, uint8_t argc, bool targetPops) {
  Bytes code;
  for (int i = 0; i < argc; ++i)  // push dword [esp+4*argc]
    code = Cat({code, {0xFF, 0x74, 0x24, uint8_t(4 * argc)}});
  code = Cat({code, {0xB8}, Le32(target), {0xFF, 0xD0}});  // mov eax, target; call eax
  if (!targetPops && argc) code = Cat({code, {0x83, 0xC4, uint8_t(4 * argc)}});  // add esp
  code.push_back(0xC3);  // ret
  return code;
}

// A call instruction (E8 rel32) placed at `at` that reaches `target`.
inline Bytes CallTo(uint32_t at, uint32_t target) {
  return Cat({{0xE8}, Le32(target - (at + 5))});
}

// A process without the module unless `o` names one, beside the substitute
// game's image unless `o` brings another.
inline std::unique_ptr<emu::Process> Bare(emu::ProcessOptions o = {}) {
  if (o.host.routines.empty()) o.host = game::BuildSubstituteImage({});
  return std::make_unique<emu::Process>(std::move(o));
}

// --- a small DLL, built byte by byte -----------------------------------------
//
// .text  RVA 0x1000 (read+execute), DllMain@12:
//   8B 44 24 08        mov eax, [esp+8]          ; reason
//   A3 <.data VA>      mov [Reason], eax         ; relocated
//   FF 74 24 04        push dword [esp+4]        ; instance
//   FF 15 <IAT VA>     call [DisableThreadLibraryCalls]  ; relocated
//   B8 01 00 00 00     mov eax, 1
//   C2 0C 00           ret 12                    ; (C3 for the broken variant)
// .data  RVA 0x2000 (read+write): Reason
// .idata RVA 0x3000 (read+write): one descriptor, lookup table, IAT, names
// .reloc RVA 0x4000: the two absolute addresses above
struct DllShape {
  std::string import = "DisableThreadLibraryCalls";
  bool stdcallReturn = true;
};

inline Bytes BuildDll(const DllShape& shape) {
  constexpr uint32_t kBase = 0x10000000;
  Bytes f(0x200, 0);
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, 0x3C, 0x40);
  Put32(f, 0x40, 0x00004550);
  uint32_t fh = 0x44;
  Put16(f, fh, 0x14C);
  Put16(f, fh + 2, 4);        // sections
  Put16(f, fh + 16, 0xE0);    // optional header size
  Put16(f, fh + 18, 0x2102);  // DLL | 32-bit | executable
  uint32_t oh = fh + 20;
  Put16(f, oh, 0x10B);
  Put32(f, oh + 16, 0x1000);  // entry point
  Put32(f, oh + 28, kBase);
  Put32(f, oh + 32, 0x1000);
  Put32(f, oh + 36, 0x200);
  Put32(f, oh + 56, 0x5000);  // SizeOfImage
  Put32(f, oh + 60, 0x200);   // SizeOfHeaders
  Put16(f, oh + 70, 0x0140);  // dynamic base, NX compatible
  Put32(f, oh + 92, 16);
  Put32(f, oh + 96 + 8 * 1, 0x3000);  // import directory
  Put32(f, oh + 100 + 8 * 1, 40);
  Put32(f, oh + 96 + 8 * 5, 0x4000);  // base relocations
  Put32(f, oh + 100 + 8 * 5, 12);
  struct Sec {
    const char* name;
    uint32_t rva, characteristics;
  } secs[] = {{".text", 0x1000, 0x60000020},
              {".data", 0x2000, 0xC0000040},
              {".idata", 0x3000, 0xC0000040},
              {".reloc", 0x4000, 0x42000040}};
  for (int i = 0; i < 4; ++i) {
    uint32_t s = oh + 0xE0 + 40 * i;
    std::memcpy(&f[s], secs[i].name, std::strlen(secs[i].name));
    Put32(f, s + 8, 0x200);                 // virtual size
    Put32(f, s + 12, secs[i].rva);
    Put32(f, s + 16, 0x200);                // raw size
    Put32(f, s + 20, 0x200 * (i + 1));      // raw offset
    Put32(f, s + 36, secs[i].characteristics);
  }
  f.resize(0xA00, 0);
  Bytes text = Cat({{0x8B, 0x44, 0x24, 0x08, 0xA3}, Le32(kBase + 0x2000),
                    {0xFF, 0x74, 0x24, 0x04, 0xFF, 0x15}, Le32(kBase + 0x3030),
                    {0xB8, 0x01, 0x00, 0x00, 0x00}});
  if (shape.stdcallReturn) text.insert(text.end(), {0xC2, 0x0C, 0x00});
  else text.push_back(0xC3);
  std::memcpy(&f[0x200], text.data(), text.size());
  // .idata at file 0x600: descriptor (lookup 0x3028, name 0x3040, IAT 0x3030),
  // null descriptor, lookup table, IAT, DLL name, hint/name.
  uint32_t id = 0x600;
  Put32(f, id + 0, 0x3028);
  Put32(f, id + 12, 0x3040);
  Put32(f, id + 16, 0x3030);
  Put32(f, id + 0x28, 0x3050);
  Put32(f, id + 0x30, 0x3050);
  std::memcpy(&f[id + 0x40], "KERNEL32.dll", 12);
  std::memcpy(&f[id + 0x52], shape.import.c_str(), shape.import.size());
  // .reloc at file 0x800: page 0x1000, HIGHLOW at +5 and +0x0F, then padding.
  Put32(f, 0x800, 0x1000);
  Put32(f, 0x804, 12);
  Put16(f, 0x808, 0x3005);
  Put16(f, 0x80A, 0x300F);
  return f;
}

inline std::string FaultOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const emu::Fault& f) {
    return f.what();
  }
  return "(no fault)";
}

inline uint32_t PutString(emu::Process& p, const std::string& s) {
  uint32_t a = p.Alloc(uint32_t(s.size() + 1));
  p.Write(a, Bytes(s.begin(), s.end()));
  return a;
}

}  // namespace emutest
