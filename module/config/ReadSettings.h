// The settings reader. Defined here, in the one file that includes it (the
// entry), so that it compiles into the attach as before: the attach's
// instruction count is measured against a budget.
#pragma once

#include <windows.h>

#include "config/Settings.h"

namespace {

const char kSection[] = "Settings";

// Reads every key of the settings file at `path`, section "Settings"; a key
// it does not find keeps its present value.
void ReadSettings(const char* path) {
  struct Key {
    const char* name;
    int32_t* field;
  };
  static const Key keys[] = {
      {"Enabled", &Settings.Enabled},
      {"Resolution", &Settings.Resolution},
      {"BlurResolution", &Settings.BlurResolution},
      {"BlurPasses", &Settings.BlurPasses},
      {"WeaponShadow", &Settings.WeaponShadow},
      {"AllPedsShadows", &Settings.AllPedsShadows},
      {"AlwaysEnableOnAnyQuality", &Settings.AlwaysEnableOnAnyQuality},
  };
  for (const Key& key : keys)
    *key.field = static_cast<int32_t>(
        GetPrivateProfileIntA(kSection, key.name, *key.field, path));
}

}  // namespace
