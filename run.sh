#!/usr/bin/env bash
# Builds the module and shows what it does to the game: the simulator.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
build/tools/simulate "$@"
