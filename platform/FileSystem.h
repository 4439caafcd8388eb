// A file system of Windows paths, shared by emulated processes: names are
// case-insensitive, "\" and "/" both separate, and a relative path is taken
// from the current directory. Names are kept in UTF-8 (the services convert:
// CodePage.h); each name that is no valid 8.3 name also gets a short one,
// as NTFS makes them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace emu {

// Windows compares file, DLL, section and key names without case (ASCII
// letters only).
char Upper(char c);
bool EqualNoCase(const std::string& a, const std::string& b);

class FileSystem {
 public:
  FileSystem();

  std::string windowsDirectory = "C:\\WINDOWS";
  std::string currentDirectory = "C:\\Games\\GTA San Andreas";

  // Full, normalised form of a path ("c:/a/../B" -> "C:\B"), for lookups.
  std::string FullPath(const std::string& path) const;

  // Creates or replaces a file; missing parent directories are created.
  void WriteFile(const std::string& path, const std::string& contents);
  std::optional<std::string> ReadFile(const std::string& path) const;
  void MakeDirectory(const std::string& path);
  void Remove(const std::string& path);
  bool Exists(const std::string& path) const;
  bool IsDirectory(const std::string& path) const;
  // Attribute bits as GetFileAttributesA gives them, or 0xFFFFFFFF.
  uint32_t Attributes(const std::string& path) const;

  void SetReadOnly(const std::string& path, bool readOnly);
  // Another program holds the file open without sharing: opens fail.
  void SetHeldOpen(const std::string& path, bool held);

  // Opening for append, as fopen(path, "a") does: false when the file is
  // read-only, held open, a directory, or its directory does not exist.
  bool CanOpenForAppend(const std::string& path) const;
  void Append(const std::string& path, const std::string& bytes);

  bool IsReadOnly(const std::string& path) const;

  // One name in a directory.
  struct Entry {
    std::string name;       // long name
    std::string shortName;  // empty when the long name is a valid 8.3 name
    uint32_t attributes;
    uint64_t size;
  };
  // A directory's entries ("." and ".." not among them), in the order Wine
  // lists them (by name without regard to case; Windows promises no
  // order); nothing when there is no such directory.
  std::optional<std::vector<Entry>> List(const std::string& directory) const;
  // Opening an existing file for reading: false when it is missing, a
  // directory, or held open.
  bool CanOpenForRead(const std::string& path) const;

 private:
  struct Node {
    bool directory = false;
    bool readOnly = false;
    bool heldOpen = false;
    std::string originalName;
    std::string shortName;
    std::string contents;
  };
  // The node of a full path, named (and given its short name) when new.
  Node& NodeFor(const std::string& fullPath);
  static std::string Key(const std::string& fullPath);
  static std::string Parent(const std::string& fullPath);
  std::map<std::string, Node> nodes_;  // key: upper-cased full path
};

}  // namespace emu
