#!/usr/bin/env bash
# Builds the module and puts what a player installs into dist/:
# Corvanthelmix.asi, Corvanthelmix.ini and README.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

rm -rf dist
mkdir -p dist
cp build/module/Corvanthelmix.asi dist/
# Windows line ends, so that every editor a player has shows the lines.
for f in Corvanthelmix.ini README.txt; do
  sed 's/\r$//; s/$/\r/' "package/$f" > "dist/$f"
done
ls -l dist
