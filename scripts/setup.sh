#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (as root), then configures
# build/ and builds into it.
#   scripts/setup.sh [--package NAME]... [TARGET]...
# --package also installs NAME; TARGETs are built with what they need, and
# everything is built when none is named.
set -euo pipefail
cd "$(dirname "$0")/.."

extra=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --package) extra+=("$2"); shift 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev
          g++-mingw-w64-i686 binutils-mingw-w64-i686 libunicorn-dev librsvg2-bin libpng-dev)
missing=()
for p in "${packages[@]}" "${extra[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build ${targets[@]:+--target "${targets[@]}"}
