// A parsed PE32 (i386) image file: headers, sections, data directories,
// imports, base relocations, exports presence and resources.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace emu {

// IMAGE_SCN_* bits used here.
inline constexpr uint32_t kScnMemExecute = 0x20000000;
inline constexpr uint32_t kScnMemRead = 0x40000000;
inline constexpr uint32_t kScnMemWrite = 0x80000000;

// Data directory indices.
enum DataDirectory : uint32_t {
  kDirExport = 0,
  kDirImport = 1,
  kDirResource = 2,
  kDirBaseReloc = 5,
  kDirTls = 9,
};

struct PeSection {
  std::string name;  // up to 8 characters
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawOffset = 0;
  uint32_t rawSize = 0;
  uint32_t characteristics = 0;
};

struct PeDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct PeImport {
  std::string name;      // function name
  uint32_t iatRva = 0;   // where the loader writes the resolved address
};

struct PeImportDll {
  std::string dll;  // as written in the file, e.g. "KERNEL32.dll"
  std::vector<PeImport> functions;
};

struct PeRelocation {
  uint32_t rva = 0;
  uint16_t type = 0;  // 3 HIGHLOW (0 ABSOLUTE padding is not listed)
};

// One step of a resource path: a numeric id or a name.
struct PeResourceId {
  bool isName = false;
  uint32_t id = 0;
  std::string name;  // UTF-16 name narrowed (ASCII names only)
  bool operator==(const PeResourceId&) const = default;
};

// A resource leaf with its type / name / language path.
struct PeResource {
  PeResourceId type;
  PeResourceId name;
  PeResourceId language;
  uint32_t dataRva = 0;
  uint32_t size = 0;
  std::vector<uint8_t> data;
};

class PeImage {
 public:
  // Parses the file; throws emu::Fault naming what is wrong.
  explicit PeImage(std::vector<uint8_t> file);

  const std::vector<uint8_t>& File() const { return file_; }

  uint16_t machine = 0;
  uint16_t characteristics = 0;      // file header
  uint32_t timeDateStamp = 0;
  uint32_t entryPointRva = 0;
  uint32_t imageBase = 0;
  uint32_t sectionAlignment = 0;
  uint32_t sizeOfImage = 0;
  uint32_t sizeOfHeaders = 0;
  std::vector<PeDirectory> directories;  // always 16 entries
  std::vector<PeSection> sections;
  std::vector<PeImportDll> imports;
  std::vector<PeRelocation> relocations;  // HIGHLOW entries, in file order
  std::vector<PeResource> resources;      // leaves, in directory order
  bool hasExportDirectory = false;
  uint32_t tlsCallbackCount = 0;          // non-null TLS callbacks

  bool IsDll() const { return (characteristics & 0x2000) != 0; }
  bool RelocationsStripped() const { return (characteristics & 0x0001) != 0; }
  const PeSection* FindSection(const std::string& name) const;
  const PeSection* SectionAt(uint32_t rva) const;

  // File offset of an RVA (headers or section raw data); throws when the
  // RVA has no file bytes.
  uint32_t Offset(uint32_t rva, uint32_t size = 1) const;
  bool HasFileBytes(uint32_t rva, uint32_t size) const;
  uint32_t Read32(uint32_t rva) const;
  uint16_t Read16(uint32_t rva) const;
  std::string ReadString(uint32_t rva) const;
  std::vector<uint8_t> Bytes(uint32_t rva, uint32_t size) const;

 private:
  uint32_t FileRead32(uint32_t offset) const;
  uint16_t FileRead16(uint32_t offset) const;
  void ParseImports();
  void ParseRelocations();
  void ParseExports();
  void ParseResources();
  void ParseTls();
  std::vector<uint8_t> file_;
};

// Windows protection constant for a section's IMAGE_SCN_MEM_* bits.
uint32_t SectionProtection(uint32_t characteristics);

}  // namespace emu
