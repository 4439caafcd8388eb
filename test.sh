#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
# Wine and the 64-bit cross compiler: the services are compared with Wine's.
scripts/setup.sh --package wine64 --package g++-mingw-w64-x86-64
# The real module under 32-bit Wine: the attach and hook scenarios on both
# platforms (sets up Wine on the first run; see the README).
wine/lane.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
