// Which executable the module was loaded into: the build its fingerprint
// names, and whether the two signature bytes are the 1.0 US ones.
#pragma once

#include <stdint.h>

#include "host/Host.h"
#include "host/Readable.h"

enum Build : uint8_t {
  kBuild10Us, kBuild10Eu, kBuild101Us, kBuild101Eu, kBuild30Steam,
  kBuildSteamNewer, kBuildLauncher, kBuildUnknown
};

// As the log names it ("1.0 EU"); not for kBuildUnknown.
const char* BuildName(Build build);

struct Fingerprint {
  uint32_t address;
  uint32_t value;
  Build build;
};

// Checked in this order, the first match deciding.
inline constexpr Fingerprint kFingerprints[] = {
    {FINGERPRINT_10_US, FINGERPRINT_RETAIL_VALUE, kBuild10Us},
    {FINGERPRINT_10_EU, FINGERPRINT_RETAIL_VALUE, kBuild10Eu},
    {FINGERPRINT_101_US, FINGERPRINT_RETAIL_VALUE, kBuild101Us},
    {FINGERPRINT_101_EU, FINGERPRINT_RETAIL_VALUE, kBuild101Eu},
    {FINGERPRINT_30_STEAM, FINGERPRINT_RETAIL_VALUE, kBuild30Steam},
    {FINGERPRINT_STEAM_A, FINGERPRINT_STEAM_VALUE, kBuildSteamNewer},
    {FINGERPRINT_STEAM_B, FINGERPRINT_STEAM_VALUE, kBuildSteamNewer},
    {FINGERPRINT_STEAM_C, FINGERPRINT_STEAM_VALUE, kBuildSteamNewer},
    {FINGERPRINT_LAUNCHER, FINGERPRINT_STEAM_VALUE, kBuildLauncher},
};

inline constexpr bool EachFingerprintWithinOnePage() {
  for (const Fingerprint& f : kFingerprints)
    if ((f.address & 0xFFF) > 0x1000 - 4) return false;
  return true;
}
// One query for the page of its first byte covers a fingerprint.
static_assert(EachFingerprintWithinOnePage(), "a fingerprint straddles two pages");

// The build of the first fingerprint that matches; an unreadable
// fingerprint does not match. known: a span already found readable.
inline Build IdentifyBuild(Span known) {
  for (const Fingerprint& f : kFingerprints)
    if (IsReadable(f.address, known) &&
        *reinterpret_cast<const volatile uint32_t*>(f.address) == f.value)
      return f.build;
  return kBuildUnknown;
}

// The signature address that does not hold its byte, or 0. The second byte
// is read only when the first one matches.
inline uintptr_t SignatureMismatch(Span known) {
  if (!IsReadable(HOST_SIGNATURE_1, known) || ByteAt(HOST_SIGNATURE_1) != HOST_SIGNATURE_BYTE)
    return HOST_SIGNATURE_1;
  if (!IsReadable(HOST_SIGNATURE_2, known) ||
      ByteAt(HOST_SIGNATURE_2) != HOST_SIGNATURE_BYTE)
    return HOST_SIGNATURE_2;
  return 0;
}
