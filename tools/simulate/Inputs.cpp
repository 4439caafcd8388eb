// Reads the module, the settings file and the executable the command line
// names, and lays the emulated process's files out from them.
#include "Inputs.h"

#include "Errors.h"
#include "InputFile.h"
#include "ModuleFolder.h"
#include "Text.h"

namespace tools::simulate {

namespace {

// Turns an emu::Fault raised while parsing into an InputError that carries the fault text on one
// line. 0x14C is the PE machine value for 32-bit x86.
emu::PeImage ParsePe(const Bytes& file, const std::string& what,
                     const std::string& path) {
  try {
    emu::PeImage image(file);
    if (image.machine != 0x14C)
      throw InputError(what + " " + path + ": not a 32-bit x86 PE file");
    return image;
  } catch (const emu::Fault& e) {
    throw InputError(what + " " + path + ": not a valid PE32 file (" +
                     OneLine(e.what()) + ")");
  }
}

}  // namespace

Inputs ReadInputs(const Args& args) {
  Inputs in;
  in.module = ReadInputFile(args.module, "module");
  // The module is parsed only to reject a file that is not a PE32 x86 image. The parsed image is
  // discarded.
  ParsePe(in.module, "module", args.module);
  if (args.ini) in.ini = ReadInputFile(*args.ini, "settings file");
  if (args.exe) {
    in.exeFile = ReadInputFile(*args.exe, "executable");
    in.exe = ParsePe(*in.exeFile, "executable", *args.exe);
    // This check comes after ParsePe, so a DLL passed as --exe is reported as a DLL rather than as
    // a malformed file.
    if (in.exe->IsDll())
      throw InputError("executable " + *args.exe + ": a DLL, not a game executable");
  }

  // moduleFile and fileSystem are set before ModuleDirectory receives these options.
  in.fs = std::make_shared<emu::FileSystem>();
  in.options.moduleFile = in.module;
  in.options.fileSystem = in.fs;
  in.dir = ModuleDirectory(in.options);
  // The settings file is placed only when --ini was given. It is written as text into the module's
  // emulated folder.
  if (in.ini)
    in.fs->WriteFile(in.dir + "\\Corvanthelmix.ini", std::string(in.ini->begin(), in.ini->end()));
  emu::game::ImageOptions image;
  // --unexpected-host builds the substitute image with its first signature wrong. The build itself
  // comes from --build in every case.
  if (args.unexpectedHost) image.signature = emu::HostSignature::FirstWrong;
  image.build = args.build;
  in.options.host = emu::game::BuildSubstituteImage(image);
  // hostExecutable is filled only for --exe. Without it, the substitute image is the only host.
  if (in.exeFile) in.options.hostExecutable = *in.exeFile;
  return in;
}

}  // namespace tools::simulate
