// The module's configuration: read once while attaching, read-only after.
#pragma once

#include <stdint.h>

#include "entry/SettingsLayout.h"

struct SettingsRecord {
  int32_t Enabled;
  int32_t Resolution;
  int32_t BlurResolution;
  int32_t BlurPasses;
  int32_t WeaponShadow;
  int32_t AllPedsShadows;
  int32_t AlwaysEnableOnAnyQuality;
};

extern "C" SettingsRecord Settings;

// Full path of the log file, or empty: debugger output only.
constexpr unsigned kMaxPath = 260;
extern "C" char LogPath[kMaxPath];
