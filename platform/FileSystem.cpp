#include "FileSystem.h"

#include "CodePage.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace emu {

char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

namespace {

bool IsDriveRoot(const std::string& full) {
  return full.size() == 3 && full[1] == ':' && full[2] == '\\';
}

// The order Wine lists a folder in: by the names' UTF-16 units, upper
// case (ASCII, Latin-1 and Cyrillic letters here), so "_u" follows "Zed".
std::u16string SortKey(const std::string& name) {
  std::u16string key = Utf8ToUtf16(name);
  for (char16_t& c : key) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x430 && c <= 0x44F))
      c -= 0x20;
    else if (c >= 0x450 && c <= 0x45F)
      c -= 0x50;
  }
  return key;
}

std::string LastName(const std::string& full) { return full.substr(full.rfind('\\') + 1); }

// A character an 8.3 name may hold as it is.
bool ShortNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string("!#$%&'()-@^_`{}~").find(c) != std::string::npos;
}

bool Valid83(const std::string& name) {
  size_t dot = name.find('.');
  if (dot != name.rfind('.') || dot == 0) return false;
  const std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || (dot != std::string::npos && ext.empty()))
    return false;
  for (char c : base + ext)
    if (!ShortNameChar(c)) return false;
  return true;
}

// The short name NTFS makes for a long one: up to six of its characters
// before the last dot, "~" and the lowest number its siblings leave free,
// then up to three after that dot; upper case, blanks and dots dropped,
// other characters an 8.3 name cannot hold as "_".
std::string MakeShortName(const std::string& name, const std::vector<std::string>& taken) {
  auto squeeze = [](const std::string& part, size_t most) {
    std::string out;
    for (size_t i = 0; i < part.size() && out.size() < most; ++i) {
      unsigned char c = (unsigned char)part[i];
      if (c == ' ' || c == '.') continue;
      if (c >= 0x80) {
        while (i + 1 < part.size() && ((unsigned char)part[i + 1] & 0xC0) == 0x80) ++i;
        c = '_';
      }
      out += ShortNameChar(char(c)) ? Upper(char(c)) : '_';
    }
    return out;
  };
  const size_t dot = name.rfind('.');
  const std::string base = squeeze(name.substr(0, dot), 6);
  const std::string ext = dot == std::string::npos ? "" : squeeze(name.substr(dot + 1), 3);
  for (int n = 1;; ++n) {
    std::string candidate = base + "~" + std::to_string(n) + (ext.empty() ? "" : "." + ext);
    bool free = true;
    for (const std::string& t : taken) free = free && !EqualNoCase(t, candidate);
    if (free) return candidate;
  }
}


}  // namespace

FileSystem::FileSystem() {
  MakeDirectory(windowsDirectory);
  MakeDirectory(currentDirectory);
}

std::string FileSystem::FullPath(const std::string& input) const {
  // The current directory as an absolute path ("C:\\" when it is not one).
  auto current = [this] {
    const std::string& c = currentDirectory;
    bool absolute = (c.size() >= 3 && c[1] == ':' && (c[2] == '\\' || c[2] == '/')) ||
                    (c.size() >= 2 && (c[0] == '\\' || c[0] == '/') &&
                     (c[1] == '\\' || c[1] == '/'));
    return FullPath(absolute ? c : "C:\\" + c);
  };
  std::string p = input;
  for (char& c : p)
    if (c == '/') c = '\\';
  std::string prefix;  // "C:" or "\\server\share"
  std::string rest;
  if (p.size() >= 2 && p[1] == ':') {
    prefix = std::string(1, Upper(p[0])) + ":";
    rest = p.substr(2);
    if (rest.empty() || rest[0] != '\\') {
      // Drive-relative: from the current directory when on its drive.
      std::string cur = current();
      if (Upper(cur[0]) == prefix[0]) return FullPath(cur + "\\" + rest);
      rest = "\\" + rest;
    }
  } else if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    size_t server = p.find('\\', 2);
    size_t share = server == std::string::npos ? server : p.find('\\', server + 1);
    prefix = p.substr(0, share);
    rest = share == std::string::npos ? "" : p.substr(share);
  } else if (!p.empty() && p[0] == '\\') {
    std::string cur = current();
    prefix = cur.substr(0, 2);
    rest = p;
  } else {
    return FullPath(current() + "\\" + p);
  }
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find('\\', i);
    if (j == std::string::npos) j = rest.size();
    std::string part = rest.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    // Trailing dots and spaces of a name are dropped, as Windows does.
    while (!part.empty() && (part.back() == '.' || part.back() == ' '))
      part.pop_back();
    if (!part.empty()) parts.push_back(part);
  }
  std::string out = prefix;
  for (auto& part : parts) out += "\\" + part;
  if (parts.empty()) out += "\\";
  return out;
}

std::string FileSystem::Key(const std::string& full) {
  std::string k = full;
  for (char& c : k) c = Upper(c);
  return k;
}

std::string FileSystem::Parent(const std::string& full) {
  if (IsDriveRoot(full)) return "";
  size_t slash = full.rfind('\\');
  if (slash == std::string::npos) return "";
  if (slash == 2 && full[1] == ':') return full.substr(0, 3);
  return full.substr(0, slash);
}

void FileSystem::MakeDirectory(const std::string& path) {
  std::string full = FullPath(path);
  std::vector<std::string> chain;
  for (std::string p = full; !p.empty(); p = Parent(p)) chain.push_back(p);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) NodeFor(*it).directory = true;
}

FileSystem::Node& FileSystem::NodeFor(const std::string& full) {
  Node& n = nodes_[Key(full)];
  if (!n.originalName.empty()) return n;
  n.originalName = full;
  const std::string name = LastName(full);
  if (!IsDriveRoot(full) && !Valid83(name)) {
    std::vector<std::string> taken;
    const std::string parent = Key(Parent(full));
    for (const auto& [key, other] : nodes_)
      if (&other != &n && !other.shortName.empty() && Key(Parent(other.originalName)) == parent)
        taken.push_back(other.shortName);
    n.shortName = MakeShortName(name, taken);
  }
  return n;
}

std::optional<std::vector<FileSystem::Entry>> FileSystem::List(const std::string& directory) const {
  if (!IsDirectory(directory)) return std::nullopt;
  const std::string key = Key(FullPath(directory));
  std::vector<Entry> entries;
  for (const auto& [k, n] : nodes_)
    if (!IsDriveRoot(n.originalName) && Key(Parent(n.originalName)) == key)
      entries.push_back({LastName(n.originalName), n.shortName, Attributes(n.originalName),
                         n.directory ? 0 : n.contents.size()});
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return SortKey(a.name) < SortKey(b.name); });
  return entries;
}

void FileSystem::WriteFile(const std::string& path, const std::string& contents) {
  std::string full = FullPath(path);
  std::string parent = Parent(full);
  if (!parent.empty()) MakeDirectory(parent);
  Node& n = NodeFor(full);
  n.directory = false;
  n.contents = contents;
}

std::optional<std::string> FileSystem::ReadFile(const std::string& path) const {
  auto it = nodes_.find(Key(FullPath(path)));
  if (it == nodes_.end() || it->second.directory) return std::nullopt;
  return it->second.contents;
}

void FileSystem::Remove(const std::string& path) {
  std::string key = Key(FullPath(path));
  std::string below = key.back() == '\\' ? key : key + "\\";
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->first == key || it->first.compare(0, below.size(), below) == 0)
      it = nodes_.erase(it);
    else
      ++it;
  }
}

bool FileSystem::Exists(const std::string& path) const {
  std::string full = FullPath(path);
  return IsDriveRoot(full) || nodes_.count(Key(full)) != 0;
}

bool FileSystem::IsDirectory(const std::string& path) const {
  std::string full = FullPath(path);
  if (IsDriveRoot(full)) return true;
  auto it = nodes_.find(Key(full));
  return it != nodes_.end() && it->second.directory;
}

uint32_t FileSystem::Attributes(const std::string& path) const {
  std::string full = FullPath(path);
  if (IsDriveRoot(full)) return 0x10;
  auto it = nodes_.find(Key(full));
  if (it == nodes_.end()) return 0xFFFFFFFFu;
  uint32_t a = it->second.directory ? 0x10 : 0x20;  // DIRECTORY : ARCHIVE
  if (it->second.readOnly) a |= 0x01;
  return a;
}

void FileSystem::SetReadOnly(const std::string& path, bool readOnly) {
  auto it = nodes_.find(Key(FullPath(path)));
  if (it == nodes_.end())
    throw std::invalid_argument("SetReadOnly: no file " + path);
  it->second.readOnly = readOnly;
}

void FileSystem::SetHeldOpen(const std::string& path, bool held) {
  auto it = nodes_.find(Key(FullPath(path)));
  if (it == nodes_.end())
    throw std::invalid_argument("SetHeldOpen: no file " + path);
  it->second.heldOpen = held;
}

bool FileSystem::CanOpenForAppend(const std::string& path) const {
  std::string full = FullPath(path);
  if (IsDriveRoot(full)) return false;
  auto it = nodes_.find(Key(full));
  if (it != nodes_.end())
    return !it->second.directory && !it->second.readOnly && !it->second.heldOpen;
  return IsDirectory(Parent(full));
}

void FileSystem::Append(const std::string& path, const std::string& bytes) {
  std::string full = FullPath(path);
  auto it = nodes_.find(Key(full));
  if (it == nodes_.end()) {
    WriteFile(full, bytes);
    return;
  }
  if (it->second.directory)
    throw std::invalid_argument("Append: " + path + " is a directory");
  it->second.contents += bytes;
}

}  // namespace emu

namespace emu {

bool FileSystem::IsReadOnly(const std::string& path) const {
  auto it = nodes_.find(Key(FullPath(path)));
  return it != nodes_.end() && it->second.readOnly;
}

bool FileSystem::CanOpenForRead(const std::string& path) const {
  auto it = nodes_.find(Key(FullPath(path)));
  return it != nodes_.end() && !it->second.directory && !it->second.heldOpen;
}

}  // namespace emu
