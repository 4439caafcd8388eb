/* Byte offsets into the Settings record, shared with the assembly hooks. */
#ifndef CORVANTHELMIX_SETTINGS_LAYOUT_H
#define CORVANTHELMIX_SETTINGS_LAYOUT_H
#define SETTINGS_WEAPON_SHADOW_OFFSET 16
#endif
