#include "CallFormat.h"

#include "GameHost.h"
#include "Text.h"

namespace tools {

std::string RoutineName(uint32_t address) {
  const emu::game::Routine* r = emu::game::FindRoutine(address);
  return r ? r->name : "host";
}

std::string FormatCall(const emu::HostCall& call, const Names& names) {
  std::string out = RoutineName(call.address) + " " + Hex(call.address);
  const emu::game::Routine* r = emu::game::FindRoutine(call.address);
  if (!r || r->form == emu::game::CallForm::Member)
    out += "  ecx=" + names.Of(call.ecx);
  out += "  (";
  for (size_t i = 0; i < call.args.size(); ++i)
    out += (i ? ", " : "") + names.Of(call.args[i]);
  return out + ")";
}

}  // namespace tools
