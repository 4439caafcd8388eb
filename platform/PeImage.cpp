/*
 * Parses a PE32 i386 image held in memory into header fields, a section table and 16 data
 * directories, then walks the import, base relocation, export, resource and TLS directories in the
 * constructor. Structural problems throw a Fault through Bad, whose messages begin with "PE
 * image:"; an import by ordinal throws a Fault without that prefix. An RVA becomes a file offset
 * through Offset, which treats the headers as mapped one to one and otherwise uses the section
 * whose virtual range holds the RVA. Read16, Read32, ReadString and Bytes all go through Offset,
 * so the directory walkers run only after the section table is built and throw instead of reading
 * past the file.
 */
#include "PeImage.h"

#include <cstdio>

#include "Types.h"

namespace emu {
namespace {

[[noreturn]] void Bad(const std::string& what) {
  throw Fault("PE image: " + what);
}

}  // namespace

// Execute decides first: with write it gives 0x40 (PAGE_EXECUTE_READWRITE), else with read 0x20
// (PAGE_EXECUTE_READ), else 0x10 (PAGE_EXECUTE). Without execute, write gives 0x04
// (PAGE_READWRITE) even when the read bit is clear, read alone gives 0x02 (PAGE_READONLY) and no
// bits give 0x01 (PAGE_NOACCESS).
uint32_t SectionProtection(uint32_t c) {
  bool x = c & kScnMemExecute, r = c & kScnMemRead, w = c & kScnMemWrite;
  if (x) return w ? 0x40 : (r ? 0x20 : 0x10);
  if (w) return 0x04;
  if (r) return 0x02;
  return 0x01;
}

uint32_t PeImage::FileRead32(uint32_t o) const {
  // The bound is tested as size - o < 4 rather than o + 4 > size, so an offset near 2^32 cannot
  // wrap past the check; bytes are assembled little-endian.
  if (o > file_.size() || file_.size() - o < 4) Bad("truncated at " + Hex(o));
  // The top byte is widened before the shift because a byte promoted to int and shifted by 24
  // would overflow when its high bit is set.
  return file_[o] | file_[o + 1] << 8 | file_[o + 2] << 16 |
         uint32_t(file_[o + 3]) << 24;
}

uint16_t PeImage::FileRead16(uint32_t o) const {
  if (o > file_.size() || file_.size() - o < 2) Bad("truncated at " + Hex(o));
  return uint16_t(file_[o] | file_[o + 1] << 8);
}

PeImage::PeImage(std::vector<uint8_t> file) : file_(std::move(file)) {
  if (file_.size() < 2 || file_[0] != 'M' || file_[1] != 'Z') Bad("no MZ header");
  if (file_.size() < 0x40)
    Bad("truncated: " + std::to_string(file_.size()) + " bytes, shorter than the 64-byte DOS header");
  // The 32-bit value at 0x3C is the file offset of the PE signature, and the COFF file header
  // follows the 4 signature bytes.
  uint32_t pe = FileRead32(0x3C);
  if (FileRead32(pe) != 0x00004550) Bad("no PE signature");
  uint32_t fh = pe + 4;
  machine = FileRead16(fh);
  if (machine != 0x14C) Bad("machine " + Hex(machine) + " is not i386");
  uint16_t sectionCount = FileRead16(fh + 2);
  timeDateStamp = FileRead32(fh + 4);
  uint16_t optSize = FileRead16(fh + 16);
  characteristics = FileRead16(fh + 18);
  uint32_t oh = fh + 20;
  // Only the PE32 optional header is accepted, so PE32+ files are rejected here.
  if (FileRead16(oh) != 0x10B) Bad("optional header is not PE32");
  // 96 bytes reach the data directory count at oh + 92, the last fixed field read below.
  if (optSize < 96) Bad("optional header too small");
  entryPointRva = FileRead32(oh + 16);
  imageBase = FileRead32(oh + 28);
  sectionAlignment = FileRead32(oh + 32);
  sizeOfImage = FileRead32(oh + 56);
  sizeOfHeaders = FileRead32(oh + 60);
  uint32_t dirCount = FileRead32(oh + 92);
  // The count is clamped to 16, and the listed entries must fit inside SizeOfOptionalHeader;
  // directories always has 16 entries, and unlisted ones stay zero, which every Parse step reads
  // as absent.
  if (dirCount > 16) dirCount = 16;
  if (96 + dirCount * 8 > optSize) Bad("data directories exceed header");
  directories.resize(16);
  for (uint32_t i = 0; i < dirCount; ++i) {
    directories[i].rva = FileRead32(oh + 96 + i * 8);
    directories[i].size = FileRead32(oh + 100 + i * 8);
  }
  // The section table starts right after the optional header at its declared size, not after the
  // fields read above.
  uint32_t sh = oh + optSize;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    uint32_t s = sh + i * 40;
    if (s + 40 > file_.size()) Bad("section table truncated");
    PeSection sec;
    // Names stop at the first NUL or after 8 bytes, so an 8-character name has no terminator in
    // the file.
    for (int k = 0; k < 8 && file_[s + k]; ++k) sec.name += char(file_[s + k]);
    sec.virtualSize = FileRead32(s + 8);
    sec.virtualAddress = FileRead32(s + 12);
    sec.rawSize = FileRead32(s + 16);
    sec.rawOffset = FileRead32(s + 20);
    sec.characteristics = FileRead32(s + 36);
    // Raw data is checked only when rawSize is nonzero; an all-virtual section may have any
    // rawOffset.
    if (sec.rawSize && (sec.rawOffset > file_.size() ||
                        file_.size() - sec.rawOffset < sec.rawSize))
      Bad("section " + sec.name + " raw data outside the file");
    // A virtual size of 0 falls back to the raw size; SectionAt and the mapping code use the same
    // rule.
    uint32_t vsize = sec.virtualSize ? sec.virtualSize : sec.rawSize;
    if (uint64_t(sec.virtualAddress) + vsize > sizeOfImage)
      Bad("section " + sec.name + " beyond SizeOfImage");
    sections.push_back(sec);
  }
  ParseImports();
  ParseRelocations();
  ParseExports();
  ParseResources();
  ParseTls();
}

const PeSection* PeImage::FindSection(const std::string& name) const {
  for (auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

const PeSection* PeImage::SectionAt(uint32_t rva) const {
  for (auto& s : sections) {
    uint32_t vsize = s.virtualSize ? s.virtualSize : s.rawSize;
    // The first section in table order whose [virtualAddress, virtualAddress + size) holds rva
    // wins; the subtraction form keeps the test from wrapping.
    if (rva >= s.virtualAddress && rva - s.virtualAddress < vsize) return &s;
  }
  return nullptr;
}

bool PeImage::HasFileBytes(uint32_t rva, uint32_t size) const {
  // A range lying wholly inside the headers maps one to one, bounded by the file length; a range
  // crossing the end of the headers is judged by the section test instead.
  if (uint64_t(rva) + size <= sizeOfHeaders)
    return uint64_t(rva) + size <= file_.size();
  const PeSection* s = SectionAt(rva);
  if (!s) return false;
  // The whole range must lie in the section's raw data, so the part of a section beyond rawSize
  // counts as having no file bytes.
  return uint64_t(rva - s->virtualAddress) + size <= s->rawSize;
}

uint32_t PeImage::Offset(uint32_t rva, uint32_t size) const {
  if (!HasFileBytes(rva, size))
    Bad("RVA " + Hex(rva) + " (+" + Hex(size) + ") has no file bytes");
  if (uint64_t(rva) + size <= sizeOfHeaders) return rva;
  const PeSection* s = SectionAt(rva);
  return s->rawOffset + (rva - s->virtualAddress);
}

uint32_t PeImage::Read32(uint32_t rva) const { return FileRead32(Offset(rva, 4)); }
uint16_t PeImage::Read16(uint32_t rva) const { return FileRead16(Offset(rva, 2)); }

std::string PeImage::ReadString(uint32_t rva) const {
  std::string out;
  // Only the first byte is checked by Offset; the loop then bounds each further byte by the file's
  // end, not by the section.
  uint32_t o = Offset(rva);
  while (true) {
    if (o >= file_.size()) Bad("unterminated string at RVA " + Hex(rva));
    if (!file_[o]) break;
    out += char(file_[o++]);
  }
  return out;
}

std::vector<uint8_t> PeImage::Bytes(uint32_t rva, uint32_t size) const {
  // An empty request returns nothing without checking the RVA.
  if (!size) return {};
  uint32_t o = Offset(rva, size);
  return {file_.begin() + o, file_.begin() + o + size};
}

void PeImage::ParseImports() {
  const PeDirectory& d = directories[kDirImport];
  if (!d.rva) return;
  // Import descriptors are 20 bytes: the lookup table RVA at +0, the DLL name at +12 and the IAT
  // at +16; an entry with all three zero ends the list.
  for (uint32_t desc = d.rva;; desc += 20) {
    uint32_t lookup = Read32(desc), nameRva = Read32(desc + 12),
             iat = Read32(desc + 16);
    if (!lookup && !nameRva && !iat) break;
    PeImportDll dll;
    dll.dll = ReadString(nameRva);
    // The lookup table is read when present, otherwise the IAT itself, which in an unbound file
    // holds the same name entries.
    uint32_t thunks = lookup ? lookup : iat;
    for (uint32_t i = 0;; ++i) {
      uint32_t t = Read32(thunks + i * 4);
      if (!t) break;
      // A thunk with its high bit set imports by ordinal, and the low 16 bits are the ordinal;
      // only imports by name are handled.
      if (t & 0x80000000u)
        throw Fault("import by ordinal " + std::to_string(t & 0xFFFF) +
                    " from " + dll.dll + " is not supported");
      PeImport imp;
      // A name entry is a 2-byte hint followed by the name, hence + 2; iatRva is the i-th 4-byte
      // slot of the IAT, where BindImports later writes the resolved address.
      imp.name = ReadString(t + 2);
      imp.iatRva = iat + i * 4;
      dll.functions.push_back(imp);
    }
    imports.push_back(std::move(dll));
  }
}

void PeImage::ParseRelocations() {
  const PeDirectory& d = directories[kDirBaseReloc];
  if (!d.rva || !d.size) return;
  uint32_t p = d.rva, end = d.rva + d.size;
  while (p + 8 <= end) {
    uint32_t page = Read32(p), blockSize = Read32(p + 4);
    // A block smaller than its 8-byte header or running past the directory's end throws, which
    // also keeps the loop from stalling on a zero size.
    if (blockSize < 8 || p + blockSize > end)
      Bad("bad relocation block size at RVA " + Hex(p));
    // Each 2-byte entry holds a type in the top 4 bits and a page offset in the low 12; type 0
    // padding is skipped, type 3 is kept and any other type throws. Example: 0x3123 in the block
    // for page 0x1000 gives a type-3 relocation at RVA 0x1123.
    for (uint32_t e = p + 8; e + 2 <= p + blockSize; e += 2) {
      uint16_t v = Read16(e);
      uint16_t type = v >> 12;
      if (type == 0) continue;
      if (type != 3)
        Bad("relocation type " + std::to_string(type) + " at RVA " +
            Hex(page + (v & 0xFFF)) + " is not supported");
      relocations.push_back({page + (v & 0xFFFu), type});
    }
    p += blockSize;
  }
}

void PeImage::ParseExports() {
  const PeDirectory& d = directories[kDirExport];
  // Only whether an export directory exists is recorded; its contents are not read.
  hasExportDirectory = d.rva != 0 && d.size != 0;
}

void PeImage::ParseResources() {
  const PeDirectory& d = directories[kDirResource];
  if (!d.rva || !d.size) return;
  uint32_t root = d.rva;
  // A high bit marks a name: the low 31 bits are an offset from the resource root to a 16-bit
  // length and that many UTF-16 units, each narrowed to char by dropping its upper byte. Otherwise
  // the 32-bit value is a numeric id.
  auto readId = [&](uint32_t entry) {
    PeResourceId id;
    uint32_t v = Read32(entry);
    if (v & 0x80000000u) {
      id.isName = true;
      uint32_t s = root + (v & 0x7FFFFFFF);
      uint16_t len = Read16(s);
      for (uint16_t i = 0; i < len; ++i) id.name += char(Read16(s + 2 + i * 2));
    } else {
      id.id = v;
    }
    return id;
  };
  auto entries = [&](uint32_t dir) {
    // A directory counts named entries at +12 and id entries at +14; its 8-byte entries follow the
    // 16-byte header, each holding an id and a child offset.
    uint32_t n = uint32_t(Read16(dir + 12)) + Read16(dir + 14);
    std::vector<std::pair<PeResourceId, uint32_t>> out;
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t e = dir + 16 + i * 8;
      out.push_back({readId(e), Read32(e + 4)});
    }
    return out;
  };
  // Exactly three levels are accepted, type then name then language; the first two must point to
  // subdirectories (high bit set) and the third must point to a data entry.
  for (auto& [type, t] : entries(root)) {
    if (!(t & 0x80000000u)) Bad("resource type entry is not a directory");
    for (auto& [name, n] : entries(root + (t & 0x7FFFFFFF))) {
      if (!(n & 0x80000000u)) Bad("resource name entry is not a directory");
      for (auto& [lang, l] : entries(root + (n & 0x7FFFFFFF))) {
        if (l & 0x80000000u) Bad("resource tree deeper than three levels");
        PeResource r;
        r.type = type;
        r.name = name;
        r.language = lang;
        // Data entry offsets are relative to the resource root, but the data RVA inside them is an
        // image RVA, so Bytes throws when a leaf's data has no file bytes.
        uint32_t de = root + l;
        r.dataRva = Read32(de);
        r.size = Read32(de + 4);
        r.data = Bytes(r.dataRva, r.size);
        resources.push_back(std::move(r));
      }
    }
  }
}

void PeImage::ParseTls() {
  const PeDirectory& d = directories[kDirTls];
  // A TLS directory with fewer than 24 file bytes is treated as absent.
  if (!d.rva || !HasFileBytes(d.rva, 24)) return;
  // AddressOfCallBacks at +12 is a virtual address, not an RVA, so imageBase is subtracted below;
  // values under imageBase are ignored.
  uint32_t callbacksVa = Read32(d.rva + 12);
  if (!callbacksVa || callbacksVa < imageBase) return;
  // Callback pointers are counted up to the first zero entry or the first slot without file bytes;
  // only the count is kept, which MapModule then uses.
  for (uint32_t p = callbacksVa - imageBase; HasFileBytes(p, 4) && Read32(p);
       p += 4)
    ++tlsCallbackCount;
}

}  // namespace emu
