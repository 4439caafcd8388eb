// The module's configuration: read once while attaching, read-only after.
#pragma once

#include <stdint.h>

#include "config/SettingsLayout.h"

struct SettingsRecord {
  int32_t Enabled;
  int32_t Resolution;
  int32_t BlurResolution;
  int32_t BlurPasses;
  int32_t WeaponShadow;
  int32_t AllPedsShadows;
  int32_t AlwaysEnableOnAnyQuality;
};

static_assert(__builtin_offsetof(SettingsRecord, WeaponShadow) ==
                  SETTINGS_WEAPON_SHADOW_OFFSET,
              "the hooks read WeaponShadow at this offset");

extern "C" SettingsRecord Settings;
