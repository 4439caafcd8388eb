#include "RoutineDispatch.h"

#include <cstdio>

#include "Guest.h"

namespace emu {

void RoutineDispatch::Enter(Process& process, Guest& guest, const EmulatedRoutine& r,
                            const GuestCall& callGuest) {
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
  calls.push_back(call);
  uint32_t result = 0;
  if (r.walksItems) {
    result = call.args[0];
    auto p = parts.find(call.args[0]);
    if (p != parts.end()) {
      std::vector<uint32_t> list = p->second;
      for (uint32_t part : list) callGuest(call.args[1], {part, call.args[2]});
    }
  }
  auto fixed = results.find(r.address);
  if (fixed != results.end()) result = fixed->second;
  auto effect = effects.find(r.address);
  if (effect != effects.end()) {
    HostCallContext ctx{process, call, result, guest.GetRegs()};
    auto fn = effect->second;  // the effect may reprogram the host
    fn(ctx);
    result = ctx.result;
  }
  guest.lastCall = name;
  uint32_t popped = r.form == CallForm::Member ? 4 * r.argumentCount : 0;
  guest.ReturnAsCallee(result, esp + 4 + popped, call.returnAddress);
}

void RoutineDispatch::ClearProgramming() {
  results.clear();
  effects.clear();
  parts.clear();
}

}  // namespace emu
