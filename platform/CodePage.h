// Text as the platform converts it. The emulated file system keeps names in
// UTF-8; the wide services take and give UTF-16, the narrow ("A") services
// the ANSI code page, here 1252 (Western European), as on a Western Windows.
#pragma once

#include <string>

namespace emu {

// Narrow text of code page 1252 as UTF-8.
std::string AnsiToUtf8(const std::string& ansi);
// UTF-8 as code page 1252, as WideCharToMultiByte gives it with no flags (the
// conversion GetModuleFileNameA applies): a character the code page holds
// is kept, a Latin letter with a mark it lacks becomes its close letter
// (Ł is L, ź is z), anything else '?'.
std::string Utf8ToAnsi(const std::string& utf8);

std::u16string Utf8ToUtf16(const std::string& utf8);
std::string Utf16ToUtf8(const std::u16string& utf16);

}  // namespace emu
