#!/usr/bin/env bash
# Runs the Wine lane alone: sets up 32-bit Wine (wine/setup.sh, cached),
# registers the binfmt entry for this run only, keeps one wineserver up
# across the scenarios, and compares every scenario on both platforms.
set -euo pipefail
cd "$(dirname "$0")/.."

env_file=$(wine/setup.sh)
. "$env_file"
. wine/binfmt.sh
cleanup() {
  "$WINESERVER" -k 2>/dev/null || true
  binfmt_remove
}
trap cleanup EXIT
binfmt_register
"$WINESERVER" -p

[ -d build ] || scripts/setup.sh lane_tests
cmake --build build --target lane_tests
build/wine/lane_tests --gtest_filter='Platforms.*'
