// The module file as a player gets it: a relocatable PE32 DLL with no
// exports, one version resource and only the imports it calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>

#include "Harness.h"
#include "PeImage.h"

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  return text;
}

const emu::PeImage& Module() {
  static const emu::PeImage image(harness::ModuleFile());
  return image;
}

TEST(Artifact, IsRelocatable32BitDllWithoutExportsOrTls) {
  const emu::PeImage& pe = Module();
  EXPECT_EQ(pe.machine, 0x14C);  // i386
  EXPECT_TRUE(pe.IsDll());
  EXPECT_FALSE(pe.RelocationsStripped());
  EXPECT_NE(pe.directories[emu::kDirBaseReloc].size, 0u);
  EXPECT_FALSE(pe.relocations.empty());
  EXPECT_FALSE(pe.hasExportDirectory);
  EXPECT_EQ(pe.directories[emu::kDirExport].rva, 0u);
  EXPECT_EQ(pe.directories[emu::kDirTls].rva, 0u);
  EXPECT_NE(pe.entryPointRva, 0u);
  const emu::PeSection* entry = pe.SectionAt(pe.entryPointRva);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->characteristics & emu::kScnMemExecute);
}

TEST(Artifact, ImportsOnlyWhatTheModuleCalls) {
  const std::map<std::string, std::set<std::string>> expected = {
      {"KERNEL32.DLL",
       {"DisableThreadLibraryCalls", "GetModuleFileNameA", "GetModuleHandleExA",
        "GetFileAttributesA", "GetPrivateProfileIntA", "OutputDebugStringA",
        "GetLocalTime", "VirtualProtect", "VirtualQuery", "GetCurrentProcess",
        "FlushInstructionCache"}},
      {"MSVCRT.DLL",
       {"_vsnprintf", "fopen", "fprintf", "fclose", "strrchr", "memcpy",
        "memset"}},
  };
  std::map<std::string, std::set<std::string>> actual;
  for (const auto& dll : Module().imports)
    for (const auto& function : dll.functions)
      actual[Upper(dll.dll)].insert(function.name);
  EXPECT_EQ(actual, expected);
}

// A version block: key, value and children, as the resource stores them.
struct VersionBlock {
  std::string key;
  uint16_t type = 0;
  std::vector<uint8_t> value;
  std::vector<VersionBlock> children;

  std::string Text() const {
    std::string text;
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
      uint16_t c = value[i] | value[i + 1] << 8;
      if (c == 0) break;
      text.push_back(static_cast<char>(c));
    }
    return text;
  }
  uint32_t Dword(size_t index) const {
    size_t at = index * 4;
    if (at + 4 > value.size()) return 0xFFFFFFFF;
    return value[at] | value[at + 1] << 8 | value[at + 2] << 16 |
           static_cast<uint32_t>(value[at + 3]) << 24;
  }
  const VersionBlock* Child(const std::string& name) const {
    for (const auto& child : children)
      if (child.key == name) return &child;
    return nullptr;
  }
};

size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

VersionBlock ParseBlock(const std::vector<uint8_t>& data, size_t offset) {
  auto word = [&](size_t at) -> uint16_t {
    if (at + 2 > data.size()) throw std::runtime_error("version block cut");
    return data[at] | data[at + 1] << 8;
  };
  VersionBlock block;
  const size_t length = word(offset);
  const size_t valueLength = word(offset + 2);
  block.type = word(offset + 4);
  size_t at = offset + 6;
  for (uint16_t c; (c = word(at)) != 0; at += 2)
    block.key.push_back(static_cast<char>(c));
  at = Align4(at + 2);
  // Text values count UTF-16 characters, binary ones bytes.
  const size_t valueBytes = block.type == 1 ? valueLength * 2 : valueLength;
  if (at + valueBytes > data.size()) throw std::runtime_error("value cut");
  block.value.assign(data.begin() + at, data.begin() + at + valueBytes);
  at = Align4(at + valueBytes);
  const size_t end = offset + length;
  while (at + 6 <= end) {
    VersionBlock child = ParseBlock(data, at);
    const size_t childLength = word(at);
    if (childLength == 0) break;
    block.children.push_back(std::move(child));
    at = Align4(at + childLength);
  }
  return block;
}

TEST(Artifact, CarriesExactlyOneVersionResource) {
  const auto& resources = Module().resources;
  ASSERT_EQ(resources.size(), 1u);
  const emu::PeResource& version = resources[0];
  EXPECT_EQ(version.type, (emu::PeResourceId{false, 16, ""}));  // RT_VERSION
  EXPECT_EQ(version.name, (emu::PeResourceId{false, 1, ""}));
  EXPECT_EQ(version.language, (emu::PeResourceId{false, 0x0409, ""}));

  const VersionBlock root = ParseBlock(version.data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  ASSERT_EQ(root.value.size(), 52u);  // VS_FIXEDFILEINFO
  EXPECT_EQ(root.Dword(0), 0xFEEF04BDu);
  EXPECT_EQ(root.Dword(2), 0x00010000u);  // file version 1.0
  EXPECT_EQ(root.Dword(3), 0x00000000u);  //              .0.0
  EXPECT_EQ(root.Dword(4), 0x00010000u);  // product version 1.0
  EXPECT_EQ(root.Dword(5), 0x00000000u);
  EXPECT_EQ(root.Dword(6), 0x3Fu);        // flags mask
  EXPECT_EQ(root.Dword(7), 0u);           // flags
  EXPECT_EQ(root.Dword(8), 0x40004u);     // 32-bit Windows NT
  EXPECT_EQ(root.Dword(9), 2u);           // DLL
  EXPECT_EQ(root.Dword(10), 0u);          // subtype

  const VersionBlock* strings = root.Child("StringFileInfo");
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->children.size(), 1u);
  const VersionBlock& table = strings->children[0];
  EXPECT_EQ(table.key, "040904b0");
  std::map<std::string, std::string> values;
  for (const auto& entry : table.children) values[entry.key] = entry.Text();
  EXPECT_EQ(values["FileDescription"],
            "Corvanthelmix.asi - High Quality Player Dynamic Shadows for SA-MP");
  EXPECT_EQ(values["FileVersion"], "1.0.0.0");
  EXPECT_EQ(values["InternalName"], "Corvanthelmix.asi");
  EXPECT_EQ(values["OriginalFilename"], "Corvanthelmix.asi");
  EXPECT_EQ(values["ProductVersion"], "1.0.0.0");
  for (const char* key : {"CompanyName", "LegalCopyright", "ProductName"})
    EXPECT_FALSE(values[key].empty()) << key;
  EXPECT_EQ(values.size(), 8u);

  const VersionBlock* vars = root.Child("VarFileInfo");
  ASSERT_NE(vars, nullptr);
  const VersionBlock* translation = vars->Child("Translation");
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(translation->Dword(0), 0x04B00409u);  // 0x0409, code page 1200
}

}  // namespace
