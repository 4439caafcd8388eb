// Changes that other plug-ins players run make to the game's code after
// Corvanthelmix has attached (during the game's start-up, on a first hooked
// call, from a thread once the game runs), for tests and the simulator to
// make between the attach and a given frame. Addresses and bytes are
// stated here on their own, from those plug-ins' published behaviour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Process.h"

namespace emu::game {

// Bytes written from an address.
struct Piece {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// A module the change leads into (a plug-in's own code), at a fixed base.
struct PluginModule {
  const char* file;  // from the game folder
  uint32_t base;
};

// A page given another protection (a hooking library guarding it, a
// plug-in taking all access from it): what the platform reports for it and
// what data access it allows from then on. The code on it still runs, as
// the frame calls host routines there.
struct PageChange {
  uint32_t page;
  uint32_t protection;
};

struct LaterChange {
  const char* name;    // as the simulator's --later names it
  const char* plugin;  // who makes it, as players know it
  const char* what;    // what it writes, or the protection it sets
  std::vector<Piece> pieces;
  PluginModule module;  // file nullptr: no module needed
  std::vector<PageChange> pages = {};
};

// SA-MP's module and what its later change points into there (its routine
// for CWorld::ProcessPedsAfterPreRender, its scan list, its CPed::Render),
// at offsets of the substitute's choosing.
inline constexpr uint32_t kSampBase = 0x34000000;
inline constexpr uint32_t kSampProcessPeds = 0x1000, kSampPedRender = 0x2000, kSampScanList = 0x8000;
inline constexpr uint32_t kSampProcessPedsCall = 0x53EA03;  // call CWorld::ProcessPedsAfterPreRender
inline constexpr uint32_t kSampScanListPointer = 0x711B32;  // in CStencilShadows::RegisterStencilShadows
// The CPed::Render slots of the ped vtables SA-MP fills.
inline constexpr uint32_t kPedRenderSlots[] = {0x86D1B0, 0x86C0F0, 0x86C168, 0x86C248, 0x86C3A0};

// In a fixed order: the plug-ins players run, then made-up ones.
const std::vector<LaterChange>& LaterChanges();
const LaterChange* FindLaterChange(const std::string& name);

// Makes the change as that plug-in would (as a guest write that went
// through a protection change: the pages keep their protection), first
// listing its module (from gameDirectory) when the process has none there,
// then protects its pages.
void MakeLaterChange(Process& p, const LaterChange& change, const std::string& gameDirectory);

// One frame of the game's shadow work as the module meets it: the host's
// code from 0x53EA08 (the ten bytes there, whatever they hold now, then the
// call at 0x53EA12) until it returns to 0x53EA17. The host's routines are
// emulated whatever their first bytes now hold.
RunResult RunShadowFrame(Process& p, const Regs& regs);

}  // namespace emu::game
