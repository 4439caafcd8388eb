// Prints each GetPrivateProfileIntA call of the attach with its answer,
// and notes the file encodings the platform does not read as players expect.
#include "SettingsReport.h"

#include <cstdio>
#include <string>

#include "ProfileReader.h"

namespace tools::simulate {

void PrintSettingsRead(emu::Process& p, const std::optional<Bytes>& ini) {
  auto text = [&p](uint32_t address) {
    std::string s;
    while (s.size() < 64 && p.IsMapped(address) && p.Read8(address)) s += char(p.Read8(address++));
    return s;
  };
  const std::string file = ini ? std::string(ini->begin(), ini->end()) : std::string();
  bool any = false;
  for (const emu::ServiceCall& c : p.ServiceCalls()) {
    if (c.name != "GetPrivateProfileIntA" || c.args.size() < 4) continue;
    if (!any) std::printf("\nSettings read (GetPrivateProfileIntA, as the platform reads the file)\n");
    any = true;
    const std::string section = text(c.args[0]), key = text(c.args[1]);
    std::optional<std::string> value;
    if (ini) value = emu::ProfileValue(file, section, key);
    std::string from = !ini                     ? "default (no settings file)"
                       : !value                 ? "default (not in the file)"
                       : value->empty()         ? "default (empty in the file)"
                                                : "from the file: \"" + *value + "\"";
    std::printf("  %-26s %11d  %s\n", key.c_str(), int32_t(c.result), from.c_str());
  }
  if (file.rfind("\xEF\xBB\xBF", 0) == 0)
    std::printf("  note: the file starts with a UTF-8 byte-order mark, which the platform "
                "reads as part of the first line (save it as ANSI or UTF-16 LE)\n");
  if (file.rfind("\xFE\xFF", 0) == 0)
    std::printf("  note: the file is UTF-16 big-endian, which the platform does not read "
                "(save it as ANSI or UTF-16 LE)\n");
}

}  // namespace tools::simulate
