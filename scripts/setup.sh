#!/usr/bin/env bash
# Installs what the build needs on Debian 12 (as root), then configures
# build/ and builds into it.
#   scripts/setup.sh [--package NAME]... [TARGET]...
# --package also installs NAME; TARGETs are built with what they need, and
# everything is built when none is named. A line per step; apt's and
# CMake's configure output only when a step fails, or with
# CORVANTHELMIX_VERBOSE=1 (see scripts/steps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
step_name=setup
. scripts/steps.sh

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

# What installing the missing packages takes: how many packages in all,
# and the files apt fetches with their sizes, as "PATH SIZE" lines. (A
# step's command runs without errexit: each failure returns.)
plan_install() {
  local archives uris
  archives=$(apt-config shell d Dir::Cache::archives/d | sed "s/^d='\(.*\)'$/\1/") || return
  apt-get install -s --no-install-recommends "${missing[@]}" >"$plan" || return
  cat "$plan"
  uris=$(apt-get install -y --no-install-recommends --print-uris -qq "${missing[@]}") || return
  awk -v dir="${archives%/}" '$2 != "" { print dir "/" $2, $3 }' <<<"$uris" >"$downloads"
}

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  install=(apt-get install -y --no-install-recommends "${missing[@]}")
  step "apt's package lists" apt-get update
  step_logs
  plan=$step_log_dir/plan downloads=$step_log_dir/downloads
  step "resolving ${missing[*]}" plan_install
  count=$(grep -c '^Inst ' "$plan" || true)
  files=$(wc -l <"$downloads")
  if [ "$files" -gt 0 ]; then
    size=$(step_mb "$(awk '{ n += $2 } END { print n + 0 }' "$downloads")")
    step_download "downloading $files packages, $size" "$downloads" "${install[@]}" -d
  fi
  step "installing ${missing[*]} ($count packages in all)" "${install[@]}"
fi

step "configuring build/" cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
echo "$step_name: building ${targets[*]:-everything} in build/ ..." >&2
start=$(step_now)
cmake --build build ${targets[@]:+--target "${targets[@]}"} ||
  { status=$?; echo "$step_name: building ... failed after $(step_since "$start")" >&2; exit "$status"; }
echo "$step_name: building ${targets[*]:-everything} in build/ ... $(step_since "$start")" >&2
