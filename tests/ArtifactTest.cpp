// The module file as a player gets it: a relocatable PE32 DLL with no
// exports, one version resource and only the imports it calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Harness.h"
#include "PeImage.h"

namespace {

// Takes a copy and upper-cases it. The import test uses it so that "kernel32.dll" and
// "KERNEL32.DLL" fall under one key, and the baseline check uses it to find XMM, YMM or ZMM
// however objdump cases them.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  return text;
}

// The file is parsed once, on first use, and every test shares that parse through the
// function-local static.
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
  // The entry point must lie inside a section. SectionAt gives null otherwise, and the ASSERT
  // stops the test before the null is dereferenced.
  const emu::PeSection* entry = pe.SectionAt(pe.entryPointRva);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->characteristics & emu::kScnMemExecute);
}

TEST(Artifact, ImportsOnlyWhatTheModuleCalls) {
  // The comparison is exact in both directions: an import the module gains or one it drops changes
  // a set or a key, and map equality fails.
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
  // Keys are upper-cased DLL names. A function listed twice under one DLL collapses into one set
  // entry.
  std::map<std::string, std::set<std::string>> actual;
  for (const auto& dll : Module().imports)
    for (const auto& function : dll.functions)
      actual[Upper(dll.dll)].insert(function.name);
  EXPECT_EQ(actual, expected);
}

// A version block: key, value and children, as the resource stores them.
struct VersionBlock {
  // The key is the UTF-16 key cut to the low byte of each unit. Type 1 marks a text value, as
  // ParseBlock reads it.
  std::string key;
  uint16_t type = 0;
  std::vector<uint8_t> value;
  std::vector<VersionBlock> children;

  // Reads the value as little-endian UTF-16 and keeps the low byte of each unit. It stops at the
  // first NUL or the end; an odd last byte is skipped by the i + 1 bound. For example, bytes 31 00
  // 2E 00 30 00 00 00 give "1.0".
  std::string Text() const {
    std::string text;
    for (size_t i = 0; i + 1 < value.size(); i += 2) {
      uint16_t c = value[i] | value[i + 1] << 8;
      if (c == 0) break;
      text.push_back(static_cast<char>(c));
    }
    return text;
  }
  // Gives the index-th little-endian 32-bit word; the top byte is cast first so the shift stays
  // unsigned. A value too short gives 0xFFFFFFFF, which none of the expected words equals, so a
  // short value fails the check instead of reading past the end.
  uint32_t Dword(size_t index) const {
    size_t at = index * 4;
    if (at + 4 > value.size()) return 0xFFFFFFFF;
    return value[at] | value[at + 1] << 8 | value[at + 2] << 16 |
           static_cast<uint32_t>(value[at + 3]) << 24;
  }
  // Returns the first child with exactly this key, or null when there is none.
  const VersionBlock* Child(const std::string& name) const {
    for (const auto& child : children)
      if (child.key == name) return &child;
    return nullptr;
  }
};

// Rounds up to a multiple of 4: 13 gives 16, and 16 stays 16.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Reads one block at an absolute offset in data. The header is three 16-bit words: length, value
// length and type. Then come the NUL-ended UTF-16 key, padding to 4, the value, padding again, and
// child blocks until the block's length is used up.
VersionBlock ParseBlock(const std::vector<uint8_t>& data, size_t offset) {
  // Every read is bounds-checked, so a cut resource throws and fails the test rather than reading
  // out of range.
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
  // The +2 steps over the key's terminator before aligning. For "VS_VERSION_INFO" at offset 0, the
  // key spans bytes 6 to 35, the terminator sits at 36, and 38 aligns to 40.
  at = Align4(at + 2);
  // Text values count UTF-16 characters, binary ones bytes.
  const size_t valueBytes = block.type == 1 ? valueLength * 2 : valueLength;
  // With type 1 and a value length of 8, valueBytes is 16, and those 16 bytes must lie inside
  // data.
  if (at + valueBytes > data.size()) throw std::runtime_error("value cut");
  block.value.assign(data.begin() + at, data.begin() + at + valueBytes);
  at = Align4(at + valueBytes);
  // Children are read only while a 6-byte header still fits inside this block's own length.
  const size_t end = offset + length;
  while (at + 6 <= end) {
    VersionBlock child = ParseBlock(data, at);
    // The child's length is read again to advance. A zero length ends the loop, since at would
    // otherwise never move.
    const size_t childLength = word(at);
    if (childLength == 0) break;
    block.children.push_back(std::move(child));
    at = Align4(at + childLength);
  }
  return block;
}

TEST(Artifact, CarriesExactlyOneVersionResource) {
  const auto& resources = Module().resources;
  // A second resource of any kind fails here, before the version data is read.
  ASSERT_EQ(resources.size(), 1u);
  const emu::PeResource& version = resources[0];
  EXPECT_EQ(version.type, (emu::PeResourceId{false, 16, ""}));  // RT_VERSION
  EXPECT_EQ(version.name, (emu::PeResourceId{false, 1, ""}));
  EXPECT_EQ(version.language, (emu::PeResourceId{false, 0x0409, ""}));

  // The resource data holds the VS_VERSION_INFO block at offset 0.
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
  // Each string entry's key maps to its text. A later entry with the same key overwrites an
  // earlier one.
  for (const auto& entry : table.children) values[entry.key] = entry.Text();
  EXPECT_EQ(values["FileDescription"],
            "Corvanthelmix.asi - High Quality Player Dynamic Shadows for SA-MP");
  EXPECT_EQ(values["FileVersion"], "1.0.0.0");
  EXPECT_EQ(values["InternalName"], "Corvanthelmix.asi");
  EXPECT_EQ(values["OriginalFilename"], "Corvanthelmix.asi");
  EXPECT_EQ(values["ProductVersion"], "1.0.0.0");
  for (const char* key : {"CompanyName", "LegalCopyright", "ProductName"})
    EXPECT_FALSE(values[key].empty()) << key;
  // Looking up a missing key with operator[] inserts it empty. Since exactly eight keys are looked
  // up above, a size of 8 means the table holds no key beyond them.
  EXPECT_EQ(values.size(), 8u);

  const VersionBlock* vars = root.Child("VarFileInfo");
  ASSERT_NE(vars, nullptr);
  const VersionBlock* translation = vars->Child("Translation");
  ASSERT_NE(translation, nullptr);
  ASSERT_EQ(translation->value.size(), 4u);
  EXPECT_EQ(translation->Dword(0), 0x04B00409u);  // 0x0409, code page 1200
}

// --- CPU baseline: i686 with x87 and MMX -----------------------------------

// Every mnemonic of that baseline, as objdump spells it in Intel syntax.
const std::set<std::string>& BaselineMnemonics() {
  // The set is built once by an immediately invoked lambda. The add lambda splits its argument on
  // whitespace, one mnemonic per word.
  static const std::set<std::string> set = [] {
    std::set<std::string> s;
    auto add = [&s](const char* words) {
      std::istringstream in(words);
      for (std::string w; in >> w;) s.insert(w);
    };
    // Integer instructions up to the Pentium Pro.
    add("aaa aad aam aas adc add and arpl bound bsf bsr bswap bt btc btr bts "
        "call cbw cwde cwd cdq clc cld cli clts cmc cmp cmps cmpsb cmpsw cmpsd "
        "cmpxchg cmpxchg8b cpuid daa das dec div enter hlt idiv imul in inc "
        "ins insb insw insd int int3 into invd invlpg iret iretd iretw jcxz "
        "jecxz jmp lahf lar lds lea leave les lfs lgdt lgs lidt lldt lmsw lods "
        "lodsb lodsw lodsd loop loope loopne lsl lss ltr mov movs movsb movsw "
        "movsd movsx movzx mul neg nop not or out outs outsb outsw outsd pop "
        "popa popad popaw popf popfd popfw push pusha pushad pushaw pushf "
        "pushfd pushfw rcl rcr rdmsr rdpmc rdtsc ret retf rol ror rsm sahf sal "
        "sar sbb scas scasb scasw scasd sgdt shl shld shr shrd sidt sldt smsw "
        "stc std sti stos stosb stosw stosd str sub test ud2 verr verw wbinvd "
        "wrmsr xadd xchg xlat xlatb xor lcall ljmp lret");
    // Each condition suffix is joined to the j, set and cmov stems. "le", for example, yields jle,
    // setle and cmovle, which admits the "cmovle eax,edx" case below.
    const char* conditions[] = {"o", "no", "b", "nae", "c", "ae", "nb", "nc",
                                "e", "z", "ne", "nz", "be", "na", "a", "nbe",
                                "s", "ns", "p", "pe", "np", "po", "l", "nge",
                                "ge", "nl", "le", "ng", "g", "nle"};
    for (const char* cc : conditions)
      for (const char* stem : {"j", "set", "cmov"}) s.insert(std::string(stem) + cc);
    // The x87 unit, Pentium Pro's conditional moves and compares included.
    add("f2xm1 fabs fadd faddp fiadd fbld fbstp fchs fclex fnclex fcmovb "
        "fcmove fcmovbe fcmovu fcmovnb fcmovne fcmovnbe fcmovnu fcom fcomp "
        "fcompp fcomi fcomip fucomi fucomip fcos fdecstp fdiv fdivp fidiv "
        "fdivr fdivrp fidivr ffree ffreep ficom ficomp fild fincstp finit "
        "fninit fist fistp fld fld1 fldcw fldenv fldl2e fldl2t fldlg2 fldln2 "
        "fldpi fldz fmul fmulp fimul fnop fpatan fprem fprem1 fptan frndint "
        "frstor fsave fnsave fscale fsin fsincos fsqrt fst fstcw fnstcw fstenv "
        "fnstenv fstp fstsw fnstsw fsub fsubp fisub fsubr fsubrp fisubr ftst "
        "fucom fucomp fucompp fwait wait fxam fxch fxtract fyl2x fyl2xp1");
    // MMX, on its own 64-bit registers.
    add("emms movd movq packsswb packssdw packuswb paddb paddw paddd paddsb "
        "paddsw paddusb paddusw pand pandn pcmpeqb pcmpeqw pcmpeqd pcmpgtb "
        "pcmpgtw pcmpgtd pmaddwd pmulhw pmullw por psllw pslld psllq psraw "
        "psrad psrlw psrld psrlq psubb psubw psubd psubsb psubsw psubusb "
        "psubusw punpckhbw punpckhwd punpckhdq punpcklbw punpcklwd punpckldq "
        "pxor");
    return s;
  }();
  return set;
}

// Whether one disassembled instruction ("rep stos DWORD PTR es:[edi],eax")
// lies within the baseline: a known mnemonic after its prefixes, and no
// SSE/AVX register among the operands (MMX mnemonics on XMM are SSE2).
bool WithinBaseline(const std::string& text) {
  static const std::set<std::string> prefixes = {
      "rep", "repz", "repe", "repnz", "repne", "lock", "data16", "addr16",
      "cs", "ds", "es", "ss", "fs", "gs"};
  std::istringstream in(text);
  std::string mnemonic;
  // Skips leading prefix words: for "rep stos DWORD PTR es:[edi],eax" the mnemonic read is "stos".
  while (in >> mnemonic && prefixes.count(mnemonic)) {}
  // An unknown mnemonic is outside the baseline, and so is objdump's "(bad)".
  if (!BaselineMnemonics().count(mnemonic)) return false;
  // The whole line, mnemonic included, is searched. That is how "movq   xmm0,…" fails even though
  // movq is an MMX mnemonic.
  const std::string operands = Upper(text);
  for (const char* reg : {"XMM", "YMM", "ZMM"})
    if (operands.find(reg) != std::string::npos) return false;
  return true;
}

TEST(Artifact, BaselineCheckerSeesWhatLiesBeyondI686WithX87AndMmx) {
  const std::pair<const char*, bool> cases[] = {
      {"fild   QWORD PTR [eax+0x8]", true},
      {"fistp  QWORD PTR [ebp+0x18]", true},
      {"rep stos DWORD PTR es:[edi],eax", true},
      {"cmovle eax,edx", true},
      {"lea    esi,[esi+eiz*1+0x0]", true},
      {"paddd  mm0,mm1", true},
      {"movups xmm0,XMMWORD PTR [eax]", false},
      {"movq   xmm0,QWORD PTR [eax]", false},
      {"pxor   xmm1,xmm1", false},
      {"fisttp QWORD PTR [eax]", false},  // SSE3
      {"prefetchnta BYTE PTR [eax]", false},
      {"vmovdqu ymm0,YMMWORD PTR [eax]", false},
      {"fxsave [eax]", false},
      {"(bad)", false},
  };
  // Each case pairs a disassembled line with whether it must pass, and a mismatch names the line.
  for (const auto& [text, within] : cases) EXPECT_EQ(WithinBaseline(text), within) << text;
}

// The module's code as objdump decodes it, one instruction a line
// ("10001000: push ebx"). The linker ends .text with its constructor and
// destructor lists (-1, 0, -1, 0): data, left out.
std::vector<std::string> Disassembly() {
  const emu::PeImage& pe = Module();
  std::vector<std::string> lines;
  for (const emu::PeSection& section : pe.sections) {
    if (!(section.characteristics & emu::kScnMemExecute)) continue;
    // The smaller size keeps out bytes absent from the file and padding past the section's virtual
    // size.
    uint32_t size = std::min(section.virtualSize, section.rawSize);
    const uint8_t trailer[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const auto& file = pe.File();
    // The 16 bytes are dropped only when the section's last 16 raw bytes match the trailer
    // exactly.
    if (size >= 16 && std::equal(trailer, trailer + 16,
                                 file.begin() + section.rawOffset + size - 16))
      size -= 16;
    // Addresses are given at the preferred image base, the same addresses objdump prints for the
    // file.
    const uint32_t start = pe.imageBase + section.virtualAddress;
    char command[512];
    // objdump is limited to this one section and range. 2>&1 merges its errors into out, so they
    // appear in the pclose failure message.
    std::snprintf(command, sizeof command,
                  "%s -d -M intel --no-show-raw-insn -j %s --start-address=0x%X "
                  "--stop-address=0x%X '%s' 2>&1",
                  OBJDUMP, section.name.c_str(), start, start + size, MODULE_FILE);
    FILE* pipe = popen(command, "r");
    if (!pipe) {
      ADD_FAILURE() << "cannot run " << command;
      return {};
    }
    std::string out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // A non-zero exit status fails with the command and everything it printed.
    EXPECT_EQ(pclose(pipe), 0) << command << "\n" << out;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      const size_t tab = line.find(":\t");
      // Keeps only instruction lines: the text before ":\t" must be spaces and lowercase hex
      // digits. Labels such as "10001000 <name>:" and headers are dropped, and "10001000:\tpush
      // ebx" becomes "10001000: push   ebx".
      if (tab != std::string::npos && line.find_first_not_of(" 0123456789abcdef") == tab)
        lines.push_back(line.substr(0, tab) + ": " + line.substr(tab + 2));
    }
  }
  return lines;
}

TEST(Artifact, CodeStaysWithinI686WithX87AndMmx) {
  const std::vector<std::string> lines = Disassembly();
  // The minimum count keeps an empty or failed disassembly from passing the baseline check with
  // nothing checked.
  ASSERT_GT(lines.size(), 500u) << "the disassembly came out too short";
  std::vector<std::string> beyond;
  size_t x87Pairs = 0;
  for (const std::string& line : lines) {
    const std::string text = line.substr(line.find(": ") + 2);
    if (!WithinBaseline(text)) beyond.push_back(line);
    // rfind at position 0 is a prefix test. The two spaces match objdump's padding after the
    // mnemonic.
    x87Pairs += text.rfind("fistp  QWORD PTR", 0) == 0;
  }
  // gtest evaluates the streamed message only on failure, so front() is reached only when beyond
  // holds at least one line.
  EXPECT_TRUE(beyond.empty()) << beyond.size() << " instructions beyond the baseline, first "
                              << beyond.front();
  // The weapon matrix goes through the x87 unit as eight 64-bit integers.
  // Only the instruction form shows that this is exact on a real CPU: the
  // emulator's x87 keeps signalling NaNs through floating-point loads and
  // stores, where a real one quiets them.
  EXPECT_EQ(x87Pairs, 8u);
}

}  // namespace
