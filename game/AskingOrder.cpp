#include "AskingOrder.h"

#include <algorithm>
#include <utility>

namespace emu::shadow {

const char* AskingOrderName(AskingOrder order) {
  switch (order) {
    case AskingOrder::Reversed: return "reversed";
    case AskingOrder::Shuffled: return "shuffled";
    default: return "listed";
  }
}

std::optional<AskingOrder> FindAskingOrder(const std::string& name) {
  for (AskingOrder o : {AskingOrder::Listed, AskingOrder::Reversed, AskingOrder::Shuffled})
    if (name == AskingOrderName(o)) return o;
  return std::nullopt;
}

namespace {
// SplitMix64: small, and fixed by its definition (std::shuffle is not).
uint64_t Next(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
}  // namespace

void Arrange(std::vector<uint32_t>& list, AskingOrder order, uint64_t seed, uint32_t frame) {
  if (order == AskingOrder::Reversed) {
    std::reverse(list.begin(), list.end());
  } else if (order == AskingOrder::Shuffled) {
    uint64_t state = seed ^ (uint64_t(frame) << 32);
    for (size_t i = list.size(); i > 1; --i) std::swap(list[i - 1], list[Next(state) % i]);
  }
}

}  // namespace emu::shadow
