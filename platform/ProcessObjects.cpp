// Memory the harness hands out: the object heap (Alloc), host objects with
// a lifetime (NewObject, DeleteObject, ReuseObject) and the code scratch area.
#include <algorithm>
#include <cstdio>

#include "ProcessImpl.h"

namespace emu {

void Process::Impl::TrackObjects() {
  // One mapping: Unicorn slows down with every region it holds.
  MapRegion(kObjectPages, kObjectPagesEnd - kObjectPages, prot::kReadWrite, "the host objects");
  guest.PoisonableRange(kObjectPages, kObjectPagesEnd);
  guest.describeAddress = [this](uint32_t a) -> std::string {
    auto o = ObjectAt(a);
    if (!o) return "";
    char at[16];
    std::snprintf(at, sizeof at, "+0x%X", a - o->base);
    return std::string(", ") + at + (a - o->base >= o->size ? " past the end of " : " in ") +
           (o->deleted ? "deleted " : "") + o->name;
  };
  guest.poisonAllows = [this](uint32_t a, uint32_t size, bool write, uint32_t value) {
    auto o = ObjectAt(a);
    if (!o) return false;
    for (const FreedField& f : o->stillAllowed)
      if (a >= o->base + f.offset && a + size <= o->base + f.offset + f.size)
        return !write || (f.zeroStore && value == 0);
    return false;
  };
}

uint32_t Process::Impl::Alloc(uint32_t size) {
  uint32_t rounded = (std::max(size, 1u) + 15) & ~15u;
  if (rounded > kObjectHeapSize - heapUsed)
    throw Fault("object heap exhausted (Alloc of " + std::to_string(size) + " bytes)");
  uint32_t a = kObjectHeap + heapUsed;
  heapUsed += rounded;
  return a;
}

void Process::Impl::ResetObjects() {
  if (!heapUsed) return;
  uint32_t size = AlignUp(heapUsed);
  for (uint32_t a = kObjectHeap; a < kObjectHeap + size; a += kPageSize)
    if (guest.Protection(a) != prot::kReadWrite) {
      guest.SetProtection(a, kPageSize, prot::kReadWrite);
    }
  std::vector<uint8_t> zero(size, 0);
  guest.WriteRaw(kObjectHeap, zero.data(), size);
  heapUsed = 0;
}

uint32_t Process::Impl::NewObject(uint32_t size, const std::string& name) {
  uint32_t pages = AlignUp(std::max(size, 1u));
  if (pages > kObjectPagesEnd - objectNext)
    throw Fault("host object pages exhausted (" + name + ")");
  uint32_t a = objectNext;
  objectNext += pages;
  objects[a] = {name, a, size, false, {}};
  guest.EndPageAt(a + std::max(size, 1u));
  return a;
}

void Process::Impl::DeleteObject(uint32_t address, std::vector<FreedField> stillAllowed) {
  auto o = objects.find(address);
  if (o == objects.end()) throw Fault("DeleteObject: no object at " + Hex(address, 8));
  if (o->second.deleted) throw Fault("DeleteObject: " + o->second.name + " deleted twice");
  o->second.deleted = true;
  o->second.stillAllowed = std::move(stillAllowed);
  guest.Poison(address, AlignUp(std::max(o->second.size, 1u)));
}

void Process::Impl::ReuseObject(uint32_t address, const std::string& name) {
  auto o = objects.find(address);
  if (o == objects.end() || !o->second.deleted)
    throw Fault("ReuseObject: no deleted object at " + Hex(address, 8));
  o->second = {name, address, o->second.size, false, {}};
  guest.Unpoison(address, AlignUp(std::max(o->second.size, 1u)));
}

std::optional<Process::ObjectInfo> Process::Impl::ObjectAt(uint32_t address) const {
  auto o = objects.upper_bound(address);
  if (o == objects.begin()) return std::nullopt;
  --o;
  if (address - o->first >= AlignUp(std::max(o->second.size, 1u))) return std::nullopt;
  return o->second;
}

uint32_t Process::Impl::AllocCode(const std::vector<uint8_t>& code) {
  uint32_t size = (uint32_t(code.size()) + 15) & ~15u;
  if (size > kCodeScratchSize - codeUsed) throw Fault("code scratch area exhausted");
  uint32_t a = kCodeScratch + codeUsed;
  codeUsed += size;
  guest.WriteRaw(a, code.data(), uint32_t(code.size()));
  return a;
}

}  // namespace emu
