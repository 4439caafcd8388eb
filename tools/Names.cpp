#include "Names.h"

#include "GameHost.h"
#include "Text.h"

namespace tools {

void Names::Add(const std::string& name, uint32_t base, uint32_t size) {
  objects_[base] = {name, size};
}

void Names::SetModule(uint32_t base, uint32_t size) {
  moduleBase_ = base;
  moduleSize_ = size;
}

std::optional<std::string> Names::Known(uint32_t address) const {
  auto it = objects_.upper_bound(address);
  if (it != objects_.begin()) {
    --it;
    uint32_t offset = address - it->first;
    if (offset < it->second.size)
      return offset == 0 ? it->second.name : it->second.name + "+" + Hex(offset);
  }
  if (moduleSize_ && address - moduleBase_ < moduleSize_)
    return "module+" + Hex(address - moduleBase_);
  return std::nullopt;
}

std::string Names::Of(uint32_t address) const {
  return Known(address).value_or(Hex(address));
}

void AddHostData(Names& names) {
  names.Add("ShadowManager", emu::game::kShadowManager, 4);
  for (uint32_t i = 0; i < emu::game::kShadowSlotCount; ++i)
    names.Add("ShadowSlots[" + std::to_string(i) + "]",
              emu::game::kShadowSlots + 4 * i, 4);
  names.Add("LocalPlayerPed", emu::game::kLocalPlayerPed, 4);
  names.Add("m_nShadowStrength", emu::game::kShadowStrength, 2);
}

}  // namespace tools
