#include "ProfileReader.h"

#include <vector>

#include "FileSystem.h"

namespace emu {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s, bool (*blank)(char) = IsBlank) {
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Windows trims spaces from the names asked for, but not tabs.
bool IsSpace(char c) { return c == ' '; }


// The file as narrow text: UTF-16 LE behind its mark is narrowed (other
// characters than ASCII become '?'); everything else is taken as it is.
std::string Decode(const std::string& bytes) {
  if (bytes.size() < 2 || uint8_t(bytes[0]) != 0xFF || uint8_t(bytes[1]) != 0xFE)
    return bytes;
  std::string out;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    unsigned unit = uint8_t(bytes[i]) | unsigned(uint8_t(bytes[i + 1])) << 8;
    out += unit < 0x80 ? char(unit) : '?';
  }
  return out;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

std::optional<std::string> ProfileValue(const std::string& fileBytes,
                                        const std::string& section,
                                        const std::string& key) {
  const std::string wantSection = Trim(section, IsSpace), wantKey = Trim(key, IsSpace);
  bool inside = false;
  for (const std::string& raw : SplitLines(Decode(fileBytes))) {
    std::string line = Trim(raw);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close != std::string::npos) {
        bool match = EqualNoCase(Trim(line.substr(1, close - 1)), wantSection);
        if (inside) return std::nullopt;  // only the first occurrence counts
        inside = match;
        continue;
      }
    }
    if (!inside) continue;
    size_t eq = line.find('=');
    if (!EqualNoCase(Trim(line.substr(0, eq)), wantKey)) continue;
    std::string v = eq == std::string::npos ? "" : Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
      v = v.substr(1, v.size() - 2);
    return v;
  }
  return std::nullopt;
}

uint32_t ProfileInt(const std::string& value) {
  size_t i = 0;
  // Every character from 1 to 32 counts as white space here, Ctrl-Z too.
  while (i < value.size() && value[i] >= 1 && value[i] <= ' ') ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-'))
    negative = value[i++] == '-';
  uint32_t base = 10;
  if (i + 1 < value.size() && value[i] == '0') {
    char p = value[i + 1];
    base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t n = 0;
  for (; i < value.size(); ++i) {
    char c = value[i];
    uint32_t d = c >= '0' && c <= '9'   ? uint32_t(c - '0')
                 : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? uint32_t(c - 'A' + 10)
                                        : 99;
    if (d >= base) break;
    n = n * base + d;
  }
  return negative ? 0u - n : n;
}

uint32_t ReadProfileInt(const FileSystem& files, const std::string& section,
                        const std::string& key, uint32_t fallback,
                        const std::string& file) {
  std::string path = file.find_first_of("\\/") == std::string::npos
                         ? files.windowsDirectory + "\\" + file
                         : file;
  if (!files.CanOpenForRead(path)) return fallback;
  auto value = ProfileValue(*files.ReadFile(path), section, key);
  if (!value || value->empty()) return fallback;
  return ProfileInt(*value);
}

}  // namespace emu
