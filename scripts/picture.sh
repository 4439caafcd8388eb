#!/usr/bin/env bash
# Draws the crowd scene into docs/pictures/crowd.svg, the picture the README
# shows (builds the simulator first).
#   scripts/picture.sh [FOLDER]
# FOLDER: write crowd.svg there instead. SIMULATE names a simulator already
# built, and skips the build.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/pictures}"
if [ -z "${SIMULATE:-}" ]; then
  scripts/setup.sh simulate >/dev/null
  SIMULATE=build/tools/simulate
fi
mkdir -p "$out"
"$SIMULATE" --scene crowd --frames 600 --picture "$out/crowd.svg" >/dev/null
echo "$out/crowd.svg"
