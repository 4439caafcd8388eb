// The host image's emulated routines at run time: every call is recorded
// as the routine saw it, answered with its programmed result and effect,
// and returned from in its calling form (HostImage.h).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "HostImage.h"
#include "Types.h"

namespace emu {

class Guest;
class Process;

// One call into a substitute host routine, as the routine saw it.
struct HostCall {
  uint32_t address = 0;
  uint32_t ecx = 0;
  std::vector<uint32_t> args;  // first argument first
  uint32_t returnAddress = 0;
  bool operator==(const HostCall&) const = default;
};

// What a host routine's effect sees: it may change the result, touch guest
// memory, or call back into the module (nested emulation).
struct HostCallContext {
  Process& process;
  const HostCall& call;
  uint32_t result;
  Regs regs = {};  // as the routine was entered (ESP at the return address)
};

struct RoutineDispatch {
  std::vector<HostCall> calls;
  std::unordered_map<uint32_t, uint32_t> results;
  std::unordered_map<uint32_t, std::function<void(HostCallContext&)>> effects;
  // The parts RpClumpForAllAtomics hands, one by one, to its callback, per object.
  std::unordered_map<uint32_t, std::vector<uint32_t>> parts;

  // The guest has reached routine r: records the call, runs its effect and
  // returns to the caller.
  // `callGuest` runs a guest routine in plain form (a nested run) for a
  // routine that walks a list; the process hands it in, so that the
  // dispatch stands below the process that owns it.
  using GuestCall = std::function<uint32_t(uint32_t function, const std::vector<uint32_t>& args)>;
  void Enter(Process& process, Guest& guest, const EmulatedRoutine& r, const GuestCall& callGuest);
  void ClearProgramming();
};

}  // namespace emu
