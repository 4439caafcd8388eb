// The memory the reference models work on, and the host calls they predict: named regions copied from the
// emulated process, byte-exact. The module's accesses (Read*, Write*) are
// logged; the host's own (Peek*, Poke*) are not. An access outside every
// region is a model error: the emulated process would fault there or read
// something the model does not know.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace model {

struct OutOfModel : std::logic_error {
  using std::logic_error::logic_error;
};

struct Access {
  uint32_t address, size;
  auto operator<=>(const Access&) const = default;
};

// A host call: ECX counts for member routines only.
struct Call {
  uint32_t address = 0;
  uint32_t ecx = 0;
  std::vector<uint32_t> args;
  bool operator==(const Call&) const = default;
};

class Memory {
 public:
  struct Region {
    std::string name;
    uint32_t address;
    std::vector<uint8_t> bytes;
  };

  void Add(std::string name, uint32_t address, std::vector<uint8_t> bytes) {
    regions_.push_back({std::move(name), address, std::move(bytes)});
  }
  const std::vector<Region>& Regions() const { return regions_; }

  uint8_t Peek8(uint32_t a) const { return *At(a, 1); }
  uint16_t Peek16(uint32_t a) const {
    const uint8_t* p = At(a, 2);
    return uint16_t(p[0] | p[1] << 8);
  }
  uint32_t Peek32(uint32_t a) const {
    const uint8_t* p = At(a, 4);
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  }
  std::vector<uint8_t> PeekBytes(uint32_t a, uint32_t size) const {
    const uint8_t* p = At(a, size);
    return std::vector<uint8_t>(p, p + size);
  }
  void Poke8(uint32_t a, uint8_t v) { *At(a, 1) = v; }
  void Poke32(uint32_t a, uint32_t v) { Put(a, v, 4); }
  void PokeBytes(uint32_t a, const std::vector<uint8_t>& bytes) {
    uint8_t* p = At(a, uint32_t(bytes.size()));
    for (size_t i = 0; i < bytes.size(); ++i) p[i] = bytes[i];
  }

  uint8_t Read8(uint32_t a) { return reads.push_back({a, 1}), Peek8(a); }
  uint16_t Read16(uint32_t a) { return reads.push_back({a, 2}), Peek16(a); }
  uint32_t Read32(uint32_t a) { return reads.push_back({a, 4}), Peek32(a); }
  std::vector<uint8_t> ReadBytes(uint32_t a, uint32_t size) {
    reads.push_back({a, size});
    return PeekBytes(a, size);
  }
  void Write16(uint32_t a, uint16_t v) {
    writes.push_back({a, 2});
    Put(a, v, 2);
  }
  void Write32(uint32_t a, uint32_t v) {
    writes.push_back({a, 4});
    Put(a, v, 4);
  }
  void WriteBytes(uint32_t a, const std::vector<uint8_t>& bytes) {
    writes.push_back({a, uint32_t(bytes.size())});
    PokeBytes(a, bytes);
  }

  std::vector<Access> reads, writes;  // in the order made

 private:
  void Put(uint32_t a, uint32_t v, uint32_t size) {
    uint8_t* p = At(a, size);
    for (uint32_t i = 0; i < size; ++i) p[i] = uint8_t(v >> (8 * i));
  }
  const uint8_t* At(uint32_t a, uint32_t size) const {
    for (const Region& r : regions_)
      if (a >= r.address && uint64_t(a) + size <= r.address + uint64_t(r.bytes.size()))
        return r.bytes.data() + (a - r.address);
    char text[64];
    std::snprintf(text, sizeof text, "access outside the modelled memory at 0x%X", a);
    throw OutOfModel(text);
  }
  uint8_t* At(uint32_t a, uint32_t size) {
    return const_cast<uint8_t*>(std::as_const(*this).At(a, size));
  }
  std::vector<Region> regions_;
};

}  // namespace model
