// The process's memory map: the fixed regions it lays out, the host image
// mapped at its addresses, and which ranges are still free.
#include <algorithm>

#include "ProcessImpl.h"

namespace emu {

void Process::Impl::Reserve(uint32_t begin, uint32_t end, const char* name) {
  for (const Region& r : regions)
    if (begin < r.end && r.begin < end)
      throw Fault(std::string(name) + " at " + Hex(begin, 8) + ".." + Hex(end, 8) +
                  " collides with " + r.name + " at " + Hex(r.begin, 8) + ".." +
                  Hex(r.end, 8));
  regions.push_back({begin, end, name});
}

void Process::Impl::MapRegion(uint32_t begin, uint32_t size, uint32_t protection,
                              const char* name, uint32_t block) {
  Reserve(begin, begin + size, name);
  guest.Map(begin, size, protection, block);
}

void Process::Impl::MapLayout() {
  MapRegion(kSentinelPage, kPageSize, prot::kExecuteRead, "the sentinel page");
  MapRegion(kServicesPage, kPageSize, prot::kExecuteRead, "the services page");
  MapRegion(kServicesHeap, kServicesHeapSize, prot::kReadWrite, "the services heap");
  MapRegion(kCodeScratch, kCodeScratchSize, prot::kExecuteRead, "the code scratch area");
  MapRegion(kStackBegin, kStackEnd - kStackBegin, prot::kReadWrite, "the stack");
  MapRegion(kObjectHeap, kObjectHeapSize, prot::kReadWrite, "the object heap", 0x100000);
  std::vector<uint8_t> traps(kPageSize, kTrapByte);
  guest.WriteRaw(kSentinelPage, traps.data(), kPageSize);
  guest.WriteRaw(kServicesPage, traps.data(), kPageSize);
  std::vector<uint8_t> fill(kStackEnd - kStackBegin, kStackFill);
  guest.WriteRaw(kStackBegin, fill.data(), uint32_t(fill.size()));
}

void Process::Impl::MapHostImage() {
  const HostImage& image = options.host;
  hostImageBase = image.base;
  hostImageSize = image.size;
  for (uint32_t hole : image.holes) Reserve(hole, hole + kPageSize, "an unmapped host page");
  for (const auto& r : image.regions) MapRegion(r.begin, r.end - r.begin, r.protection, r.name, r.block);
  for (const auto& [at, bytes] : image.bytes)
    for (const auto& r : image.regions) {
      const uint64_t end = at + uint64_t(bytes.size());
      const uint32_t from = std::max(at, r.begin), to = uint32_t(std::min<uint64_t>(end, r.end));
      if (from < to) guest.WriteRaw(from, bytes.data() + (from - at), to - from);
    }
  for (const auto& p : image.protections) guest.SetProtection(p.address, p.size, p.protection);
  for (const auto& r : image.regions) guest.MarkImage(r.begin, r.end - r.begin);
  for (auto [page, protect] : image.reservedPages)
    env.allocations[page & ~(kPageSize - 1)] = {kPageSize, protect, protect};
}

bool Process::Impl::RangeFree(uint32_t begin, uint32_t size) const {
  for (const Region& r : regions)
    if (begin < r.end && r.begin < begin + size) return false;
  for (uint32_t a = begin; a - begin < size; a += kPageSize)
    if (guest.IsMapped(a)) return false;
  for (const auto& [at, allocation] : env.allocations)
    if (begin < at + allocation.size && at < begin + size) return false;
  return true;
}

}  // namespace emu
