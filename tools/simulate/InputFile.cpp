/*
 * Reads a named input file whole into memory, refusing paths that are missing or are not regular
 * files, and throws InputError with `what` and the path in every failure message.
 */
#include "InputFile.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tools {

Bytes ReadInputFile(const std::string& path, const std::string& what) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The error_code overloads do not throw, and exists() returns false when the status cannot be
  // read, so such a path is reported as "no such file".
  if (!fs::exists(path, ec)) throw InputError(what + " " + path + ": no such file");
  if (!fs::is_regular_file(path, ec))
    throw InputError(what + " " + path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError(what + " " + path + ": cannot be read");
  Bytes bytes((std::istreambuf_iterator<char>(in)),
              std::istreambuf_iterator<char>());
  // Only bad() counts as a failure here, because reading up to end of file sets eofbit and
  // failbit, which is expected.
  if (in.bad()) throw InputError(what + " " + path + ": read error");
  return bytes;
}

}  // namespace tools
