// What a process runs beside the module: an executable image laid out in
// memory, and the routines in it that the harness stands in for. The
// platform maps and dispatches it; what it holds is the game's to say.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace emu {

enum class CallForm { Member, Plain };

// A routine of the image that the harness answers when guest code reaches
// it: the call is recorded and returned from in its calling form.
struct EmulatedRoutine {
  uint32_t address;
  const char* name;
  CallForm form;
  uint32_t argumentCount;  // stack arguments; a member routine removes them
  // Walks a list: hands each item registered for its first argument to the
  // guest callback in its second, with its third, and returns the first.
  bool walksItems = false;
};

struct HostImage {
  struct Region {
    uint32_t begin, end, protection;
    const char* name;
    uint32_t block;  // mapping block (see Guest::Map), 0: one
  };
  struct Protection {
    uint32_t address, size, protection;
  };
  uint32_t base = 0, size = 0;        // image base and SizeOfImage
  uint32_t codeBegin = 0, codeEnd = 0;  // where routines are dispatched
  uint32_t dataBegin = 0, dataEnd = 0;  // with the code, what a snapshot covers
  uint32_t codeBlock = 0;             // mapping block of an executable mapped instead
  std::vector<Region> regions;        // mapped, in address order
  std::vector<uint32_t> holes;        // pages inside the image left unmapped
  // Bytes written where they fall on mapped pages.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bytes;
  std::vector<Protection> protections;  // set after mapping, in order
  // Pages left reserved, with the Protect VirtualQuery reports for them.
  std::vector<std::pair<uint32_t, uint32_t>> reservedPages;
  bool codeWritable = false;  // an executable mapped instead: code PAGE_EXECUTE_READWRITE
  std::vector<EmulatedRoutine> routines;

  const EmulatedRoutine* FindRoutine(uint32_t address) const {
    for (const EmulatedRoutine& r : routines)
      if (r.address == address) return &r;
    return nullptr;
  }
};

}  // namespace emu
