// Names for guest addresses, the same in every report: host data, scene
// objects, the module image.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tools {

class Names {
 public:
  void Add(const std::string& name, uint32_t base, uint32_t size);
  void SetModule(uint32_t base, uint32_t size);
  // "player+0x134", "ShadowSlots[3]", "module+0x3000", or plain hex.
  std::string Of(uint32_t address) const;
  // Only when the address lies in a named object or the module image.
  std::optional<std::string> Known(uint32_t address) const;

 private:
  struct Object {
    std::string name;
    uint32_t size;
  };
  std::map<uint32_t, Object> objects_;
  uint32_t moduleBase_ = 0, moduleSize_ = 0;
};

// Host data every report names the same way.
void AddHostData(Names& names);

}  // namespace tools
