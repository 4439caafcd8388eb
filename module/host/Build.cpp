#include "host/Build.h"

namespace {

const char* const kBuildNames[] = {
    "1.0 US", "1.0 EU", "1.01 US", "1.01 EU", "3.0 Steam", "newer Steam",
    "launcher"};

}  // namespace

const char* BuildName(Build build) { return kBuildNames[build]; }
