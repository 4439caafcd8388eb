// The emulated Windows services through hand-assembled guest code: module
// handles and names, page protections, the profile reader, log files,
// formatting, debug output and the clock.
#include <gtest/gtest.h>

#include "EmuSupport.h"
#include "FileSystem.h"

namespace {

using namespace emutest;

TEST(EmuServices, GetModuleHandleExFindsTheModuleOfAnAddress) {
  constexpr uint32_t kPin = 1, kUnchanged = 2, kFromAddress = 4;
  constexpr uint32_t kNone = 0xDEADBEEF;
  emu::ProcessOptions o;
  o.moduleFile = BuildDll({});
  o.modulePath = "C:\\G\\First.dll";
  auto p = Bare(o);
  p->AddForeignModule("C:\\G\\scripts\\Hook.asi", 0x30000000, 0x3000);
  uint32_t fn = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetModuleHandleExA"), 3, true));
  uint32_t lastError = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetLastError"), 0, true));
  uint32_t name = p->Alloc(16);
  p->Write(name, Bytes{'f', 'i', 'r', 's', 't', 0});
  uint32_t out = p->Alloc(4);
  struct Case {
    const char* what;
    uint32_t flags, address;
    bool nullOut;
    uint32_t result, handle, error;
  };
  const Case cases[] = {
      {"executable code", kFromAddress | kUnchanged, 0x706BA0, false, 1, 0x400000, 0},
      {"executable header", kFromAddress | kUnchanged, 0x400000, false, 1, 0x400000, 0},
      {"host data", kFromAddress | kUnchanged, 0xC40350, false, 1, 0x400000, 0},
      {"module .text", kFromAddress | kUnchanged, 0x10001004, false, 1, 0x10000000, 0},
      {"foreign module, last byte", kFromAddress, 0x30002FFF, false, 1, 0x30000000, 0},
      {"just past the foreign module", kFromAddress | kUnchanged, 0x30003000, false, 0, 0, 126},
      {"object heap: no module", kFromAddress | kUnchanged, 0x01000000, false, 0, 0, 126},
      {"pin with unchanged refcount", kFromAddress | kPin | kUnchanged, 0x706BA0, false, 0, 0, 87},
      {"no place for the handle", kFromAddress | kUnchanged, 0x706BA0, true, 0, kNone, 87},
      {"null name: the executable", 0, 0, false, 1, 0x400000, 0},
      {"by name, any case, .dll added", kUnchanged, name, false, 1, 0x10000000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p->Write32(out, kNone);
    EXPECT_EQ(p->CallGuest(fn, {c.flags, c.address, c.nullOut ? 0 : out}), c.result);
    EXPECT_EQ(p->Read32(out), c.handle);
    if (c.error) EXPECT_EQ(p->CallGuest(lastError, {}), c.error);
  }
  // The foreign module's file name comes back from GetModuleFileNameA.
  uint32_t fileName = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetModuleFileNameA"), 3, true));
  uint32_t buf = p->Alloc(64);
  EXPECT_EQ(p->CallGuest(fileName, {0x30000000, buf, 64}), 21u);
  EXPECT_EQ(p->Read(buf, 22), Bytes(std::begin("C:\\G\\scripts\\Hook.asi"), std::end("C:\\G\\scripts\\Hook.asi")));
}

TEST(EmuServices, VirtualProtect) {
  auto p = Bare();
  uint32_t vp = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "VirtualProtect"), 4, true));
  uint32_t old = p->Alloc(4);
  // Make the second page differ, so "old" is visibly the first page's.
  ASSERT_EQ(p->CallGuest(vp, {0x5E7000, 1, 0x04, old}), 1u);
  p->Write32(old, 0xFFFF);
  ASSERT_EQ(p->CallGuest(vp, {0x5E6FFE, 4, 0x40, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x20u);
  // Image pages no one wrote: PAGE_EXECUTE_WRITECOPY, as Windows reports.
  EXPECT_EQ(p->PageProtection(0x5E5FFF), 0x20u);
  EXPECT_EQ(p->PageProtection(0x5E6000), 0x80u);
  EXPECT_EQ(p->PageProtection(0x5E7FFF), 0x80u);
  EXPECT_EQ(p->PageProtection(0x5E8000), 0x20u);
  // A store gives its page a copy of its own, and the plain writable form.
  uint32_t memset = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "memset"), 3, false));
  p->CallGuest(memset, {0x5E6FFE, 0x90, 1});
  EXPECT_EQ(p->PageProtection(0x5E6000), 0x40u);
  EXPECT_EQ(p->PageProtection(0x5E7000), 0x80u);
  // Restoring the reported value gives the range back its protection.
  ASSERT_EQ(p->CallGuest(vp, {0x5E6FFE, 4, 0x20, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x40u);
  EXPECT_EQ(p->PageProtection(0x5E7000), 0x20u);
  // A copied page takes a writable protection as asked, the copy-on-write
  // form as its plain one; an unwritten one still takes the other form.
  ASSERT_EQ(p->CallGuest(vp, {0x5E6000, 0x2000, 0x80, old}), 1u);
  EXPECT_EQ(p->PageProtection(0x5E6000), 0x40u);
  EXPECT_EQ(p->PageProtection(0x5E7000), 0x80u);
  ASSERT_EQ(p->CallGuest(vp, {0x5E6000, 0x2000, 0x20, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x40u);

  p->RefuseProtectAt({0x706BA0});
  struct Case {
    const char* what;
    uint32_t address, size, protection, oldPtr;
  };
  for (const Case& c : {Case{"null old pointer", 0x5E6000, 4, 0x40, 0},
                        Case{"unmapped page in range", 0xC4F000, 0x2000, 0x40, old},
                        Case{"refused address", 0x706B9C, 5, 0x40, old},
                        Case{"invalid protection", 0x5E6000, 4, 0x41, old}}) {
    SCOPED_TRACE(c.what);
    p->Write32(old, 0xFFFF);
    EXPECT_EQ(p->CallGuest(vp, {c.address, c.size, c.protection, c.oldPtr}), 0u);
    EXPECT_EQ(p->Read32(old), 0xFFFFu);
    EXPECT_EQ(p->PageProtection(c.address), c.address == 0xC4F000 ? 0x04u : 0x20u);
  }
  // Size 0 reports the page's protection and changes nothing (as Wine).
  p->Write32(old, 0xFFFF);
  EXPECT_EQ(p->CallGuest(vp, {0x5E6000, 0, 0x40, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x20u);
  EXPECT_EQ(p->PageProtection(0x5E6000), 0x20u);
  // The old value is written as the guest would write it.
  EXPECT_THROW(p->CallGuest(vp, {0x5E6000, 4, 0x40, 0x401000}), emu::Fault);
}

// PAGE_GUARD: VirtualQuery shows it, and the first touch (by the CPU or by
// a service) raises the guard-page exception and clears the flag.
TEST(EmuServices, GuardPages) {
  auto p = Bare();
  uint32_t vp = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "VirtualProtect"), 4, true));
  uint32_t vq = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "VirtualQuery"), 3, true));
  uint32_t memset = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "memset"), 3, false));
  uint32_t old = p->Alloc(4), info = p->Alloc(28);
  const uint32_t page = p->Alloc(0x2000) + 0xFFF & ~0xFFFu;
  ASSERT_EQ(p->CallGuest(vp, {page, 1, 0x104, old}), 1u);
  EXPECT_EQ(p->Read32(old), 0x04u);
  EXPECT_EQ(p->CallGuest(vq, {page + 8, info, 28}), 28u);
  EXPECT_EQ(p->Read32(info + 20), 0x104u);  // Protect
  std::string m = FaultOf([&] { p->CallGuest(memset, {page + 8, 0, 4}); });
  EXPECT_NE(m.find("guard page exception"), std::string::npos) << m;
  EXPECT_EQ(p->PageProtection(page), 0x04u);
  EXPECT_EQ(p->CallGuest(memset, {page + 8, 0x41, 4}), page + 8);  // the second touch works

  // A load by the CPU: mov eax, [page + 8]; ret
  ASSERT_EQ(p->CallGuest(vp, {page, 1, 0x102, old}), 1u);
  const uint32_t at = page + 8;
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&at);
  uint32_t load = p->AllocCode({0xA1, a[0], a[1], a[2], a[3], 0xC3});
  m = FaultOf([&] { p->CallGuest(load, {}); });
  EXPECT_NE(m.find("guard page exception"), std::string::npos) << m;
  EXPECT_EQ(p->PageProtection(page), 0x02u);
  EXPECT_EQ(p->CallGuest(load, {}), 0x41414141u);
}

TEST(EmuServices, ServicesHonourPageProtection) {
  auto p = Bare();
  uint32_t memset = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "memset"), 3, false));
  std::string m = FaultOf([&] { p->CallGuest(memset, {0x5E68A2, 0x90, 11}); });
  EXPECT_NE(m.find("memset wrote to protected memory at 0x005E68A2"), std::string::npos) << m;
  EXPECT_EQ(p->Read8(0x5E68A2), game::CodeFill(0x5E68A2));
  uint32_t buf = p->Alloc(16);
  EXPECT_EQ(p->CallGuest(memset, {buf, 0x41, 3}), buf);
  EXPECT_EQ(p->Read32(buf), 0x00414141u);
}

TEST(EmuServices, GetModuleFileNameTruncates) {
  emu::ProcessOptions o;
  o.modulePath = "C:\\G\\M.asi";  // the executable: C:\G\gta_sa.exe, 15 characters
  auto p = Bare(o);
  uint32_t fn = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetModuleFileNameA"), 3, true));
  uint32_t buf = p->Alloc(32);
  struct Case {
    uint32_t size, result;
    std::string stored;
  };
  for (const Case& c : {Case{32, 15, "C:\\G\\gta_sa.exe"}, Case{16, 15, "C:\\G\\gta_sa.exe"},
                        Case{15, 15, "C:\\G\\gta_sa.ex"}, Case{1, 1, ""}}) {
    SCOPED_TRACE(c.size);
    p->Write(buf, Bytes(32, 'x'));
    EXPECT_EQ(p->CallGuest(fn, {0, buf, c.size}), c.result);
    auto got = p->Read(buf, uint32_t(c.stored.size() + 2));
    EXPECT_EQ(std::string(got.begin(), got.begin() + c.stored.size()), c.stored);
    EXPECT_EQ(got[c.stored.size()], 0);
    EXPECT_EQ(got[c.stored.size() + 1], 'x');  // nothing past the buffer
  }
}

TEST(EmuServices, ProfileReader) {
  auto p = Bare();
  uint32_t fn = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetPrivateProfileIntA"), 4, true));
  auto& fs = p->Files();
  fs.WriteFile("C:\\WINDOWS\\bare.ini", "[Settings]\r\nEnabled=5\r\n");
  fs.WriteFile("C:\\Games\\GTA San Andreas\\rel.ini", "[Settings]\nEnabled=6\n");
  struct Case {
    std::string text, file;
    uint32_t expected;  // default is 77
  };
  const std::string sec = "[Settings]\r\n";
  for (const Case& c : std::vector<Case>{
           {sec + "Enabled=42A\r\n", "", 42},
           {sec + "Enabled=B4\r\n", "", 0},
           {sec + "Enabled=-1\r\n", "", 0xFFFFFFFF},
           {sec + "Enabled=4294967297\r\n", "", 1},
           {sec + "Enabled=   +12  \r\n", "", 12},
           {sec + "Enabled=\r\n", "", 77},
           {"[ settings ]\r\n  ENABLED  = 3\r\n", "", 3},
           {sec + ";Enabled=9\r\n", "", 77},
           {"[Other]\r\nEnabled=9\r\n", "", 77},
           // Forms checked against Wine and Windows (ConformanceTest).
           {"[Settings]\rEnabled=3\r", "", 3},
           {sec + "Enabled=0x10\r\n", "", 16},
           {sec + "Enabled=0X10\r\n", "", 0},
           {sec + "X=1\r\n[Settings]\r\nEnabled=4\r\n", "", 77},
           {"\xEF\xBB\xBF" + sec + "Enabled=5\r\n", "", 77},
           {std::string("\xFF\xFE[\0S\0e\0t\0t\0i\0n\0g\0s\0]\0\n\0E\0n\0a\0b\0l\0e\0d\0=\0" "6\0", 42), "", 6},
           {"", "bare.ini", 5},
           {"", "rel.ini", 77},        // a bare name means the Windows directory
           {"", ".\\rel.ini", 6},      // a path is taken from the current one
           {"", "C:\\nowhere\\x.ini", 77},
       }) {
    SCOPED_TRACE(c.text + " | " + c.file);
    std::string file = c.file;
    if (file.empty()) {
      file = "D:\\cfg\\t.ini";
      fs.WriteFile(file, c.text);
    }
    EXPECT_EQ(p->CallGuest(fn, {PutString(*p, "Settings"), PutString(*p, "Enabled"), 77,
                                PutString(*p, file)}),
              c.expected);
    p->ResetObjects();
  }
}

TEST(EmuServices, LogFileAppendInTextMode) {
  auto p = Bare();
  uint32_t fopen = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "fopen"), 2, false));
  uint32_t fprintf = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "fprintf"), 4, false));
  uint32_t fclose = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "fclose"), 1, false));
  auto& fs = p->Files();
  const std::string path = "C:\\Games\\GTA San Andreas\\x.log";
  fs.WriteFile(path, "old\r\n");
  uint32_t f = p->CallGuest(fopen, {PutString(*p, path), PutString(*p, "a")});
  ASSERT_NE(f, 0u);
  p->CallGuest(fprintf, {f, PutString(*p, "[%02d] %s\n"), 7, PutString(*p, "50%")});
  EXPECT_EQ(p->CallGuest(fclose, {f}), 0u);
  EXPECT_EQ(*fs.ReadFile(path), "old\r\n[07] 50%\r\n");

  fs.SetReadOnly(path, true);
  EXPECT_EQ(p->CallGuest(fopen, {PutString(*p, path), PutString(*p, "a")}), 0u);
  EXPECT_EQ(p->CallGuest(fopen, {PutString(*p, "C:\\missing\\y.log"), PutString(*p, "a")}), 0u);
  EXPECT_THROW(p->CallGuest(fclose, {0x1234}), emu::Fault);
}

TEST(EmuServices, BoundedFormatting) {
  auto p = Bare();
  uint32_t snp = p->AllocCode(Forwarder(p->ServiceAddress("msvcrt.dll", "_vsnprintf"), 4, false));
  // The arguments as a va_list: three 32-bit slots in guest memory.
  auto list = [&](uint32_t a0, uint32_t a1, uint32_t a2) {
    uint32_t at = p->Alloc(12);
    p->Write32(at, a0);
    p->Write32(at + 4, a1);
    p->Write32(at + 8, a2);
    return at;
  };
  uint32_t buf = p->Alloc(64);
  struct Case {
    std::string format;
    uint32_t count;
    std::vector<uint32_t> args;  // a string argument is passed as "abc"
    uint32_t result;
    std::string stored;  // bytes written, terminator included if any
  };
  using V = std::vector<uint32_t>;
  const uint32_t abc = PutString(*p, "abc");
  for (const Case& c : std::vector<Case>{
           {"%d|%i", 64, V{uint32_t(-5), 7}, 4, std::string("-5|7\0", 5)},
           {"%5d|%-4u|", 64, V{42, 3000000000u}, 17, std::string("   42|3000000000|\0", 18)},
           {"%05d %x %X", 64, V{uint32_t(-42), 0xBEEF, 0xAB}, 13, std::string("-0042 beef AB\0", 14)},
           {"%.3d %hd %c%%", 64, V{7, 0x1FFFF, 'q'}, 9, std::string("007 -1 q%\0", 10)},
           {"[%-4s|%.2s]", 64, V{abc, abc}, 9, std::string("[abc |ab]\0", 10)},
           {"%s", 3, V{abc}, 3, "abc"},          // fits exactly: no terminator
           {"%s", 2, V{abc}, 0xFFFFFFFF, "ab"},  // too long: -1
       }) {
    SCOPED_TRACE(c.format);
    p->Write(buf, Bytes(64, '#'));
    V args = c.args;
    args.resize(3, 0);
    EXPECT_EQ(p->CallGuest(snp, {buf, c.count, PutString(*p, c.format), list(args[0], args[1], args[2])}),
              c.result);
    auto got = p->Read(buf, uint32_t(c.stored.size() + 1));
    EXPECT_EQ(std::string(got.begin(), got.end() - 1), c.stored);
    EXPECT_EQ(got.back(), '#');
  }
  std::string m = FaultOf([&] { p->CallGuest(snp, {buf, 64, PutString(*p, "%f"), list(0, 0, 0)}); });
  EXPECT_NE(m.find("\"%f\""), std::string::npos) << m;
}

TEST(EmuServices, DebugOutputAndClock) {
  auto p = Bare();
  uint32_t ods = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "OutputDebugStringA"), 1, true));
  uint32_t glt = p->AllocCode(Forwarder(p->ServiceAddress("KERNEL32.dll", "GetLocalTime"), 1, true));
  p->CallGuest(ods, {PutString(*p, "hello\n")});
  EXPECT_EQ(p->DebugOutput(), std::vector<std::string>{"hello\n"});
  p->SetLocalTime({2030, 1, 2, 3, 23, 59, 58, 999});
  uint32_t st = p->Alloc(16);
  p->CallGuest(glt, {st});
  EXPECT_EQ(p->Read16(st), 2030);
  EXPECT_EQ(p->Read16(st + 8), 23);
  EXPECT_EQ(p->Read16(st + 14), 999);
}

}  // namespace
