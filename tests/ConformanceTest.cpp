// The emulated services against a trusted reimplementation: one conformance
// program (conformance/Conformance.c), built as a 32-bit DLL run inside the
// emulated process and as a 64-bit program run under Wine, over the same
// inputs laid out in both file systems. Every line must agree, except the
// rows of KnownDifferences.h, where the evidence from tests that run on
// Windows shows that Wine answers otherwise; those expect Windows' answer
// from the emulator.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KnownDifferences.h"
#include "PeImage.h"
#include "Process.h"
#include "Services.h"

namespace {

namespace fs = std::filesystem;

std::string Utf16(const std::string& ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    if (bigEndian) out += '\0';
    out += c;
    if (!bigEndian) out += '\0';
  }
  return out;
}

// One input: a path below drive X: (or, with a "WIN:" prefix, in the
// Windows directory), its bytes, and whether it is read-only or a folder.
struct Input {
  std::string path;
  std::string bytes;
  bool readOnly = false;
  bool directory = false;
};

std::vector<Input> Inputs() {
  const std::string values =
      "[Settings]\r\n"
      "Plain=42\r\nPlus=+12\r\nMinus=-1\r\nMinusZero=-0\r\nLead=   7\r\n"
      "LeadTab=\t9\r\nLeadVT=\v11\r\nLeadFF=\f12\r\nLeadCtrlZ=\x1A" "13\r\n"
      "LeadControl=\x01\x1F" "14\r\nTrail=8   \t\r\nComment=5 ;c\r\nCommentTight=6;c\r\n"
      "Hash=4 #c\r\nDQuote=\"33\"\r\nSQuote='34'\r\nDQuoteOpen=\"35\r\n"
      "DQuoteBlank=\" 36 \"\r\nHex=0x10\r\nHexUpper=0X1F\r\nHexNegative=-0x10\r\n"
      "HexBare=1F\r\nBinary=0b101\r\nOctalPrefix=0o17\r\nPrefixAlone=0x\r\nOctal=010\r\nDigits=42A\r\nLetters=B4\r\nEmpty=\r\n"
      "Blank=   \r\nWrap=4294967297\r\nMax=2147483647\r\nOver=2147483648\r\n"
      "Min=-2147483648\r\nUnder=-2147483649\r\nHuge=99999999999999999999\r\n"
      "SignBlank=- 5\r\nDoubleSign=+-3\r\nExp=1e3\r\nTwoNumbers=12 34\r\n"
      "Decimal=3.9\r\nEq==5\r\nNoEq\r\n";
  const std::string names =
      "[Settings]\r\nlowerkey=1\r\n  SpacedKey  =2\r\nEqSpace = 3\r\n"
      "EqTab\t=\t4\r\n"
      "[ Inner ]\r\nK=5\r\n[CASE]\r\nK=6\r\n[Junk] trailing\r\nK=7\r\n"
      "[Unclosed\r\nK=8\r\n[\tTabbed]\r\nK=9\r\n[Two]x]\r\nK=10\r\n";
  return {
      {"ini\\values.ini", values},
      {"ini\\names.ini", names},
      {"ini\\crlf.ini", "[Settings]\r\nKey=1\r\n"},
      {"ini\\lf.ini", "[Settings]\nKey=2\n"},
      {"ini\\cr.ini", "[Settings]\rKey=3\rOther=4\r"},
      {"ini\\utf8bom.ini", "\xEF\xBB\xBF[Settings]\r\nKey=5\r\n"},
      {"ini\\utf8bom2.ini", "\xEF\xBB\xBF\r\n[Settings]\r\nKey=6\r\n"},
      {"ini\\utf16le.ini", Utf16("[Settings]\r\nKey=7\r\n", false)},
      {"ini\\utf16be.ini", Utf16("[Settings]\r\nKey=8\r\n", true)},
      {"ini\\before.ini", "Early=1\r\nKey=2\r\n[Settings]\r\nKey=9\r\n"},
      {"ini\\twice.ini", "[Settings]\r\nA=1\r\n[Other]\r\nA=8\r\n[Settings]\r\nA=2\r\nB=3\r\n"},
      {"ini\\dupkey.ini", "[Settings]\r\nA=1\r\nA=2\r\n"},
      {"ini\\comments.ini", "[Settings]\r\n;Key=1\r\n  ;Key=2\r\n#Hash=3\r\nKey=10\r\n"},
      {"ini\\noeol.ini", "[Settings]\r\nKey=11"},
      {"ini\\empty.ini", ""},
      {"ini\\adir.ini", "", false, true},
      {"ini\\readonly.ini", "[Settings]\r\nKey=12\r\n", true},
      {"ini\\OnlyBeside.ini", "[Settings]\r\nKey=13\r\n"},
      {"WIN:CnfBare.ini", "[Settings]\r\nKey=14\r\n"},
      {"log\\noeol.log", "old"},
      {"log\\endsz.log", "old\x1a"},
      {"log\\readonly.log", "ro\r\n", true},
      {"log\\adir", "", false, true},
      {"conf", "", false, true},
      {"conf\\notpe.dll", "text, not a program\r\n"},
      // Listings: names that sort differently by bytes and by letters, one
      // whose short name alone matches "*.asi", one with blanks, one in
      // Cyrillic (the file system's names are UTF-8).
      {"find\\b.asi", "b"},
      {"find\\A.asi", "AA"},
      {"find\\a2.asi", "a2a"},
      {"find\\_u.asi", "u"},
      {"find\\Zed.ASI", "Zed"},
      {"find\\x.asi1", "x1"},
      {"find\\long name plugin.asi", "long"},
      {"find\\notes.txt", "notes"},
      {"find\\\xD0\xA2\xD0\xB5\xD0\xBD\xD1\x8C.asi", "shadow"},
      {"find\\\xD0\xA2\xD0\xB5\xD0\xBD\xD0\xB8", "", false, true},
      {"find\\sub\\in.asi", "in"},
      {"ini\\caf\xC3\xA9", "", false, true},
  };
}

std::string Shell(const std::string& s) { return "'" + s + "'"; }

// --- the emulated side ---------------------------------------------------------
std::string RunEmulated() {
  auto files = std::make_shared<emu::FileSystem>();
  for (const Input& in : Inputs()) {
    std::string path = in.path.rfind("WIN:", 0) == 0
                           ? files->windowsDirectory + "\\" + in.path.substr(4)
                           : "X:\\" + in.path;
    if (in.directory) {
      files->MakeDirectory(path);
    } else {
      files->WriteFile(path, in.bytes);
      if (in.readOnly) files->SetReadOnly(path, true);
    }
  }
  emu::ProcessOptions options;
  options.moduleFile = emu::ReadFileBytes(CONFORMANCE_DLL);
  options.modulePath = "X:\\conf\\Conformance.exe";
  options.fileSystem = files;
  emu::Process process(std::move(options));
  EXPECT_EQ(process.Attach(), 1u);
  auto results = files->ReadFile("X:\\conf\\results.txt");
  return results ? *results : "";
}

// --- the Wine side ----------------------------------------------------------------
// Runs a command with WINEPREFIX inside the build tree and Wine's own
// debug output off; returns its exit status. Nothing outside the build tree
// is touched: no menu entries (winemenubuilder off, XDG folders here), the
// server's socket folder here too (TMPDIR), no Mono or Gecko set-up.
int Wine(const fs::path& prefix, const std::string& command) {
  const std::string xdg = Shell((prefix / "xdg").string());
  std::string line = "WINEPREFIX=" + Shell(prefix.string()) +
                     " XDG_CONFIG_HOME=" + xdg + " XDG_DATA_HOME=" + xdg +
                     " XDG_CACHE_HOME=" + xdg + " TMPDIR=" + xdg +
                     " LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' " +
                     command + " >/dev/null 2>&1";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string RunUnderWine() {
  const fs::path work = fs::path(CONFORMANCE_WORK_DIR);
  const fs::path prefix = work / "wineprefix";
  const fs::path root = work / "drive-x";
  const std::string wine = WINE;
  fs::create_directories(prefix / "xdg");
  if (!fs::exists(prefix / "system.reg")) {
    EXPECT_EQ(Wine(prefix, wine + " wineboot --init"), 0) << "making the Wine prefix";
    Wine(prefix, std::string(WINESERVER) + " -w");
  }
  // Drive X: is the test's folder; no drive reaches the rest of the machine.
  const fs::path devices = prefix / "dosdevices";
  std::error_code ignore;
  fs::remove(devices / "z:", ignore);
  fs::remove(devices / "x:", ignore);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignore);
  for (auto& p : fs::recursive_directory_iterator(root, ignore))
    fs::permissions(p.path(), fs::perms::owner_write, fs::perm_options::add, ignore);
  fs::remove_all(root);
  fs::create_directories(root);
  fs::create_symlink(root, devices / "x:");
  const fs::path windows = prefix / "drive_c" / "windows";
  for (const Input& in : Inputs()) {
    fs::path path = in.path.rfind("WIN:", 0) == 0 ? windows / in.path.substr(4) : root;
    if (in.path.rfind("WIN:", 0) != 0) {
      std::string rel = in.path;
      for (char& c : rel)
        if (c == '\\') c = '/';
      path = root / rel;
    }
    fs::create_directories(in.directory ? path : path.parent_path());
    if (in.directory) continue;
    fs::remove(path, ignore);
    std::ofstream(path, std::ios::binary) << in.bytes;
    if (in.readOnly)
      fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  fs::copy_file(CONFORMANCE_EXE, root / "conf" / "Conformance.exe",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(Wine(prefix, wine + " 'X:\\conf\\Conformance.exe'"), 0);
  std::ifstream in(root / "conf" / "results.txt", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An import that nothing emulates fails the load; that rule is only as
// strong as the table is small: every emulated service is one the module
// or the conformance program imports.
TEST(Conformance, EveryEmulatedServiceIsImported) {
  std::set<std::string> imported, emulated;
  for (const char* file : {MODULE_FILE, CONFORMANCE_DLL}) {
    emu::PeImage pe(emu::ReadFileBytes(file));
    for (const auto& dll : pe.imports)
      for (const auto& f : dll.functions) imported.insert(dll.dll + "!" + f.name);
  }
  for (auto* list : {&emu::Kernel32Services, &emu::MsvcrtServices})
    for (const emu::ServiceDef& d : (*list)()) emulated.insert(d.dll + "!" + d.name);
  EXPECT_EQ(emulated, imported);
}

TEST(Conformance, EmulatedServicesAnswerAsThePlatform) {
  auto t0 = std::chrono::steady_clock::now();
  const std::string emulatedText = RunEmulated();
  auto t1 = std::chrono::steady_clock::now();
  const std::string wineText = RunUnderWine();
  // Both answers stay in the build tree for a look by hand.
  std::ofstream(fs::path(CONFORMANCE_WORK_DIR) / "emulated.txt", std::ios::binary) << emulatedText;
  std::ofstream(fs::path(CONFORMANCE_WORK_DIR) / "wine.txt", std::ios::binary) << wineText;
  const std::vector<std::string> emulated = known::Lines(emulatedText);
  const std::vector<std::string> wine = known::Lines(wineText);
  auto t2 = std::chrono::steady_clock::now();
  auto ms = [](auto d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  std::cout << "emulated " << emulated.size() << " lines in " << ms(t1 - t0) << " ms, Wine "
            << wine.size() << " lines in " << ms(t2 - t1) << " ms\n";
  ASSERT_FALSE(wine.empty()) << "Wine gave no answers";
  ASSERT_FALSE(emulated.empty()) << "the emulated process gave no answers";
  EXPECT_EQ(wine.back(), "end|done") << "the program did not finish under Wine";
  EXPECT_EQ(emulated.back(), "end|done") << "the program did not finish in the emulator";
  known::ExpectAgree(known::kConformance, emulated, wine);
}

}  // namespace
