/*
 * Places a parsed PE image into guest memory. MapModule maps the page-rounded image read-only,
 * copies the headers and section raw data, adds the load delta to every HIGHLOW slot when the base
 * is not the preferred one, writes the resolved import addresses and only then applies each
 * section's protection and marks the range as an image. MapExecutableSections copies and protects
 * an executable whose range the caller has already mapped, leaving import binding to a separate
 * BindImports call. All copying uses raw guest writes and happens before any section protection is
 * set.
 */
#include "PeMapping.h"

#include <algorithm>

#include "Guest.h"

namespace emu {
namespace {

uint32_t VirtualSize(const PeSection& s) { return s.virtualSize ? s.virtualSize : s.rawSize; }

void CopyHeadersAndSections(Guest& guest, const PeImage& pe, uint32_t base) {
  const std::vector<uint8_t>& file = pe.File();
  // The header copy is SizeOfHeaders bytes, cut to the file length when the file is shorter.
  guest.WriteRaw(base, file.data(), std::min<uint32_t>(pe.sizeOfHeaders, uint32_t(file.size())));
  for (const PeSection& s : pe.sections) {
    // Raw data is copied only up to the page-rounded virtual size: rawSize 0x1200 with a virtual
    // size of 0x800 copies 0x1000 bytes.
    uint32_t copy = std::min(s.rawSize, AlignUp(VirtualSize(s)));
    if (copy) guest.WriteRaw(base + s.virtualAddress, file.data() + s.rawOffset, copy);
  }
}

void ProtectSections(Guest& guest, const PeImage& pe, uint32_t base, bool executableWritable) {
  for (const PeSection& s : pe.sections) {
    // Sections with no size are left at the read-only protection of the initial mapping.
    if (!VirtualSize(s)) continue;
    uint32_t p = SectionProtection(s.characteristics);
    // With executableWritable, every executable section, whatever its write bit, becomes
    // execute-read-write.
    if (executableWritable && prot::Executable(p)) p = prot::kExecuteReadWrite;
    guest.SetProtection(base + s.virtualAddress, VirtualSize(s), p);
  }
}

}  // namespace

uint32_t MapModule(Guest& guest, const PeImage& pe, uint32_t base,
                   const ImportResolver& resolve) {
  const uint32_t size = pe.sizeOfImage;
  // A section alignment below one page is refused before anything is mapped.
  if (pe.sectionAlignment < kPageSize)
    throw Fault("module section alignment " + Hex(pe.sectionAlignment, 8) + " is below 4 KiB");
  // Modules with TLS callbacks are refused rather than loaded without running them.
  if (pe.tlsCallbackCount)
    throw Fault("module has TLS callbacks, which the loader does not run");
  guest.Map(base, AlignUp(size), prot::kReadOnly);
  CopyHeadersAndSections(guest, pe, base);
  if (base != pe.imageBase) {
    if (pe.RelocationsStripped())
      throw Fault("module has no relocations and cannot load at " + Hex(base, 8));
    // The delta is computed modulo 2^32, so a lower base also works: preferred 0x10000000 loaded
    // at 0x00800000 gives 0xF0800000, and adding it to 0x10001000 wraps to 0x00801000.
    const uint32_t delta = base - pe.imageBase;
    for (const PeRelocation& r : pe.relocations) {
      // Each patched 4-byte slot must lie inside SizeOfImage.
      if (uint64_t(r.rva) + 4 > size)
        throw Fault("relocation at RVA " + Hex(r.rva, 8) + " outside the image");
      guest.Write32Raw(base + r.rva, guest.Read32Raw(base + r.rva) + delta);
    }
  }
  // Imports are bound after relocation, so the resolved addresses written into the IAT do not get
  // the delta added.
  BindImports(guest, pe, base, resolve);
  ProtectSections(guest, pe, base, false);
  guest.MarkImage(base, AlignUp(size));
  // An image with AddressOfEntryPoint 0 reports entry 0 instead of base.
  return pe.entryPointRva ? base + pe.entryPointRva : 0;
}

void MapExecutableSections(Guest& guest, const PeImage& exe, bool executableWritable) {
  CopyHeadersAndSections(guest, exe, exe.imageBase);
  ProtectSections(guest, exe, exe.imageBase, executableWritable);
  guest.MarkImage(exe.imageBase, AlignUp(exe.sizeOfImage));
}

void BindImports(Guest& guest, const PeImage& pe, uint32_t base, const ImportResolver& resolve) {
  // Each IAT slot receives the resolver's address for its DLL and name; a resolver that throws
  // leaves later slots unwritten and aborts the load.
  for (const PeImportDll& dll : pe.imports)
    for (const PeImport& f : dll.functions)
      guest.Write32Raw(base + f.iatRva, resolve(dll.dll, f.name));
}

}  // namespace emu
