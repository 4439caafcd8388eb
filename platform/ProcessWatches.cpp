// What the guest touched: its stores (the write log and watched ranges),
// its loads in a watched range, and snapshots of the host image's bytes.
#include "ProcessImpl.h"

namespace emu {

void Process::Impl::LogWrites() {
  guest.onWrite = [this](uint32_t a, uint32_t s) {
    if (a < watchedWritesEnd && a + uint64_t(s) > watchedWritesBegin)
      watchedWrites.push_back({a, s, guest.Reg(UC_X86_REG_ESP), serviceCalls.size()});
    if (a >= kStackBegin && a < kStackEnd) return;
    writes.push_back({a, s});
  };
}

void Process::Impl::WatchReads(uint32_t begin, uint32_t end) {
  reads.clear();
  guest.WatchReads(begin, end, [this](uint32_t a) { reads.push_back(a); });
}

void Process::Impl::WatchWrites(uint32_t begin, uint32_t end) {
  watchedWritesBegin = begin;
  watchedWritesEnd = end;
  watchedWrites.clear();
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Process::Impl::HostSnapshot() {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
  const HostImage& image = options.host;
  for (auto [begin, end] : {std::pair{image.codeBegin, image.codeEnd},
                            std::pair{image.dataBegin, image.dataEnd}}) {
    uint32_t a = begin;
    while (a < end) {
      if (!guest.IsMapped(a)) {
        a += kPageSize;
        continue;
      }
      uint32_t b = a;
      while (b < end && guest.IsMapped(b)) b += kPageSize;
      std::vector<uint8_t> bytes(b - a);
      guest.ReadRaw(a, bytes.data(), b - a);
      out.push_back({a, std::move(bytes)});
      a = b;
    }
  }
  return out;
}

}  // namespace emu
