// The order characters ask for their shadows in: the render list's own
// ("listed": the sectors' order as CRenderer::PreRender walks the lists
// the world scan filled, or creation order where the world is told so),
// or that list reversed, or shuffled anew each frame from a fixed seed.
// The module's rule must not depend on it beyond a crowd's first frame,
// so the crowd scenes try all three.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu::shadow {

enum class AskingOrder { Listed, Reversed, Shuffled };
const char* AskingOrderName(AskingOrder order);
std::optional<AskingOrder> FindAskingOrder(const std::string& name);

// The seed the shuffled order starts from unless told otherwise.
inline constexpr uint64_t kAskingSeed = 0x5eed0033;

// `list` (in its own order) put in `order` for the frame numbered `frame`:
// the shuffle is a function of the seed and the frame alone, the same on
// every machine and standard library.
void Arrange(std::vector<uint32_t>& list, AskingOrder order, uint64_t seed, uint32_t frame);

}  // namespace emu::shadow
