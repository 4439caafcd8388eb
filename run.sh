#!/usr/bin/env bash
# Builds the module and the simulator, and shows what the module does to the
# game.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh simulate
build/tools/simulate "$@"
