// The files the command line names, read and checked before anything runs,
// and the emulated process's options made from them.
#pragma once

#include <memory>
#include <optional>

#include "Bytes.h"
#include "CommandLine.h"
#include "PeImage.h"
#include "Process.h"

namespace tools::simulate {

struct Inputs {
  Bytes module;
  std::optional<Bytes> ini;
  std::optional<Bytes> exeFile;  // --exe, byte for byte
  std::optional<emu::PeImage> exe;
  std::shared_ptr<emu::FileSystem> fs;
  emu::ProcessOptions options;
  std::string dir;  // the module's emulated folder, where its files go
};

// Throws InputError for a missing or malformed file.
Inputs ReadInputs(const Args& args);

}  // namespace tools::simulate
