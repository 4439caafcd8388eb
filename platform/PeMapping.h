// A PE image put into guest memory as the Windows loader does it: headers
// and sections copied, base relocations applied, imports bound, each
// section given the protection its flags ask for.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "PeImage.h"

namespace emu {

class Guest;

// Where a call to an imported function lands; throws for one not emulated.
using ImportResolver = std::function<uint32_t(const std::string& dll, const std::string& name)>;

// Maps a module file at base (the range must be free) and gives its entry
// address (0: none).
uint32_t MapModule(Guest& guest, const PeImage& pe, uint32_t base,
                   const ImportResolver& resolve);

// Copies an executable's headers and sections into [imageBase, SizeOfImage)
// mapped already, then protects its sections; imports are not bound.
// executableWritable: executable sections get PAGE_EXECUTE_READWRITE.
void MapExecutableSections(Guest& guest, const PeImage& exe, bool executableWritable);

// Writes each import's address into the import slots of an image mapped at
// base.
void BindImports(Guest& guest, const PeImage& pe, uint32_t base, const ImportResolver& resolve);

}  // namespace emu
