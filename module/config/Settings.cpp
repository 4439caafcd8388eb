// The settings' defaults, here below everything that reads them (the
// entry fills them from the file, the render hook reads WeaponShadow).
#include "config/Settings.h"

SettingsRecord Settings = {1, 512, 256, 2, 1, 1, 1};
