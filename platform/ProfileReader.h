// The platform's profile (INI) reader as GetPrivateProfileIntA applies it,
// checked against Wine and against tests that run on Windows
// (tests/ConformanceTest.cpp):
// - a file with a UTF-16 LE byte-order mark is read as UTF-16; any other
//   file byte for byte (a UTF-8 mark stays part of the first line, a
//   UTF-16 BE file matches nothing);
// - CR LF, LF and a lone CR each end a line;
// - a line whose first non-blank is ';' is a comment; '#' is not special;
// - "[name]" opens a section, the name ending at the first ']' (text after
//   it is ignored), blanks inside the brackets trimmed; a line with '['
//   and no ']' opens nothing; lines before any section belong to none;
// - a section given twice: only its first occurrence is searched; a key
//   given twice: its first line counts;
// - section and key match without regard to letter case, blanks around
//   them trimmed (in the file and in the request);
// - the value is the text after the first '=', blanks trimmed, one pair of
//   matching quotes removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace emu {

class FileSystem;

// The value of section/key in a file's bytes, or nothing when the section
// or the key is missing.
std::optional<std::string> ProfileValue(const std::string& fileBytes,
                                        const std::string& section,
                                        const std::string& key);

// The integer reading of a value, the rules of RtlUnicodeStringToInteger:
// leading characters 1 to 32 skipped (control characters such as Ctrl-Z
// count as white space: the str2int rows "whitespace char 1 to 32" of
// Wine's dlls/ntdll/tests/rtlstr.c, which run on Windows), optional sign,
// then "0x" (hexadecimal), "0o" (octal) or "0b" (binary) in lower case,
// else decimal digits, up to the first character that is no digit of the
// base; wraps modulo 2^32.
uint32_t ProfileInt(const std::string& value);

// GetPrivateProfileIntA over the emulated file system: a name without "\"
// or "/" is looked up in the Windows directory; a missing or unreadable
// file, a missing section or key, or an empty value gives the default.
uint32_t ReadProfileInt(const FileSystem& files, const std::string& section,
                        const std::string& key, uint32_t fallback,
                        const std::string& file);

}  // namespace emu
