#!/usr/bin/env bash
# Prepares 32-bit Wine under qemu's user-mode i386 emulation on Debian 12
# (as root), from Debian's own packages unpacked into a folder of the
# project's: nothing is installed on the machine and no architecture is
# added to its dpkg. Idempotent; the result is cached outside the
# repository, in a folder keyed by the resolved package versions, so a
# second run only checks the key.
#   wine/setup.sh      prints the path of the ready set-up's env file
# CORVANTHELMIX_WINE_CACHE moves the cache (default below); removing the
# cache folder refreshes the package lists on the next run. A line per step
# with its time, the download's progress; apt's and Wine's output only when
# a step fails, or with CORVANTHELMIX_VERBOSE=1 (see scripts/steps.sh).
set -euo pipefail
step_name=wine/setup.sh
. "$(dirname "$0")/../scripts/steps.sh"

cache=${CORVANTHELMIX_WINE_CACHE:-/var/cache/corvanthelmix-wine}
# Raised when the steps below change what a ready set-up holds.
recipe=3

say() { echo "wine/setup.sh: $*" >&2; }
die() { say "$*"; exit 1; }

[ "$(id -u)" = 0 ] || die "must run as root (binfmt_misc, the cache in /var/cache)"
command -v dpkg-deb >/dev/null && command -v apt-get >/dev/null || die "needs Debian's apt and dpkg"
. /etc/os-release
codename=${VERSION_CODENAME:?}

# --- a private apt: its own lists, cache and an empty dpkg status -----------
apt_dir=$cache/apt
mkdir -p "$apt_dir"/{etc/sources.list.d,etc/preferences.d,lists/partial,cache/archives/partial,state}
[ -e "$apt_dir/state/status" ] || : >"$apt_dir/state/status"
cat >"$apt_dir/apt.conf" <<EOF
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
Dir::Etc::sourcelist "$apt_dir/etc/sources.list";
Dir::Etc::sourceparts "$apt_dir/etc/sources.list.d";
Dir::Etc::preferences "$apt_dir/etc/preferences";
Dir::Etc::preferencesparts "$apt_dir/etc/preferences.d";
APT::Architecture "amd64";
APT::Architectures { "amd64"; "i386"; };
APT::Install-Recommends "false";
APT::Install-Suggests "false";
EOF
# The machine's apt.conf.d parts (proxies, validity rules) still apply, and
# so do its keyrings: signatures are checked as for the machine's own apt.
papt() { APT_CONFIG=$apt_dir/apt.conf "$@"; }

# The lists are fetched again after a week: a point release moves versions,
# and with them the key.
if [ ! -e "$apt_dir/lists/ready" ] || [ -n "$(find "$apt_dir/lists/ready" -mtime +6)" ]; then
  # The machine's sources as they are, and the backports suite of the
  # archive that serves its main suite.
  rm -f "$apt_dir"/etc/sources.list.d/*
  [ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$apt_dir/etc/sources.list"
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && cp "$f" "$apt_dir/etc/sources.list.d/"
  done
  archive=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' |
            awk -v s="$codename" '$2 == s { print $1; exit }')
  [ -n "$archive" ] || die "no apt source for the $codename suite in the machine's configuration"
  cat >"$apt_dir/etc/sources.list.d/zz-backports.sources" <<EOF
Types: deb
URIs: $archive
Suites: $codename-backports
Components: main
EOF
  step "package lists for Wine: the machine's sources and $codename-backports" papt apt-get update
  touch "$apt_dir/lists/ready"
fi

# --- what the set-up holds, and its key -------------------------------------
# Resolved once per fetch of the lists, so that a second run asks apt
# nothing.
closure=(wine32:i386 libz-mingw-w64)
resolution=$apt_dir/resolution
# A step's command runs without errexit: each failure returns.
resolve() {
  local simulated resolved wine_version qemu_version
  simulated=$(papt apt-get install -s -q "${closure[@]}") || return
  resolved=$(awk '$1 == "Inst" && match($0, /\[[a-z0-9]+\]/) {
                    print $2, substr($3, 2), substr($0, RSTART + 1, RLENGTH - 2) }' <<<"$simulated" | sort)
  [ -n "$resolved" ] || { echo "the closure of ${closure[*]} does not resolve"; return 1; }
  wine_version=$(awk '$1 == "wine32:i386" { print $2 }' <<<"$resolved")
  [ -n "$wine_version" ] || { echo "wine32:i386 is not in the resolved closure"; return 1; }
  qemu_version=$(papt apt-cache madison qemu-user | awk -F'|' -v s="$codename-backports" \
                 '$3 ~ s { gsub(/ /, "", $2); print $2; exit }')
  [ -n "$qemu_version" ] || { echo "qemu-user is not in $codename-backports"; return 1; }
  { echo "$resolved"; echo "extra wine64 $wine_version"; echo "extra qemu-user $qemu_version"; } >"$resolution"
}
if [ ! -s "$resolution" ] || [ "$apt_dir/lists/ready" -nt "$resolution" ]; then
  step "resolving ${closure[*]} and what they depend on" resolve
fi
resolved=$(grep -v '^extra ' "$resolution")
wine_version=$(awk '$2 == "wine64" { print $3 }' "$resolution")
qemu_version=$(awk '$2 == "qemu-user" { print $3 }' "$resolution")
key=$( (echo "recipe $recipe"; cat "$resolution") | sha256sum | cut -c1-16)
dir=$cache/$key
root=$dir/root

if [ -e "$dir/ready" ]; then
  echo "$dir/env.sh"
  exit 0
fi

started=$(step_now)
echo "$step_name: setting up Wine $wine_version with qemu-user $qemu_version in $dir" >&2
rm -rf "$dir"
mkdir -p "$root" "$dir/extra"
# What is fetched, as "PATH SIZE" lines: the closure's packages not yet in
# the archive folder, and the two extra ones.
archives=$apt_dir/cache/archives
extras=("wine64=$wine_version" "qemu-user=$qemu_version")
step_logs
downloads=$step_log_dir/downloads
{ papt apt-get install -d -y --print-uris -qq "${closure[@]}" &&
  papt apt-get download --print-uris -qq "${extras[@]}"; } |
  awk -v dir="$archives" '$2 != "" { print dir "/" $2, $3 }' | sort -u >"$downloads" ||
  die "apt cannot say what the Wine set-up downloads"
fetch() {
  papt apt-get install -d -y -q "${closure[@]}" || return
  (cd "$archives" && papt apt-get download -q "${extras[@]}")
}
size=$(step_mb "$(awk '{ n += $2 } END { print n + 0 }' "$downloads")")
step_download "downloading $(wc -l <"$downloads") packages for Wine and qemu-i386, $size" "$downloads" fetch

# Unpack exactly the resolved closure (the archive folder may hold others).
unpack() {
  local name version arch file
  while read -r name version arch; do
    file=$archives/${name%%:*}_${version//:/%3a}_$arch.deb
    # apt names an architecture-independent package by the native one.
    [ -f "$file" ] || file=${file%_*}_all.deb
    [ -f "$file" ] || { echo "no downloaded package for $name $version ($file)"; return 1; }
    dpkg-deb -x "$file" "$root" || return
  done <<<"$resolved"
  # wine64 for its native wineserver (the same version speaks the same
  # protocol), qemu-user for its qemu-i386 only.
  dpkg-deb -x "$archives/wine64_${wine_version//:/%3a}_amd64.deb" "$dir/extra" &&
    dpkg-deb -x "$archives/qemu-user_${qemu_version//:/%3a}_amd64.deb" "$dir/extra"
}
step "unpacking $(wc -l <<<"$resolved") packages and the two extra ones" unpack
qemu=$dir/qemu-i386
cp "$dir/extra/usr/bin/qemu-i386" "$qemu"
cp "$dir/extra/usr/lib/wine/wineserver64" "$root/usr/lib/wine/wineserver64"
rm -rf "$dir/extra"
"$qemu" --version >/dev/null || die "qemu-i386 does not run here (missing libraries?)"

# Wine's user32 imports zlib1.dll, which Debian ships for mingw only, where
# Wine does not look.
zlib=$(find "$root/usr" -path '*i686-w64-mingw32*' -name zlib1.dll | head -n1)
[ -n "$zlib" ] || die "zlib1.dll missing from libz-mingw-w64"
windows_dlls=$root/usr/lib/i386-linux-gnu/wine/i386-windows
[ -d "$windows_dlls" ] || die "no $windows_dlls in the unpacked Wine"
cp "$zlib" "$windows_dlls/zlib1.dll"
# The root's own library cache, else Wine's libraries are not found by name.
mkdir -p "$root/etc"
echo 'include /etc/ld.so.conf.d/*.conf' >"$root/etc/ld.so.conf"
ldconfig -r "$root"
# The wineserver the 32-bit Wine starts: the native one.
rm -f "$root/usr/lib/wine/wineserver"
printf '#!/bin/sh\nexec "%s" "$@"\n' "$root/usr/lib/wine/wineserver64" >"$root/usr/lib/wine/wineserver"
chmod +x "$root/usr/lib/wine/wineserver"

cat >"$dir/env.sh" <<EOF
# Written by wine/setup.sh: the environment of the project's 32-bit Wine.
export CORVANTHELMIX_WINE_DIR='$dir'
export CORVANTHELMIX_QEMU='$qemu'
export QEMU_LD_PREFIX='$root'
export WINEARCH=win32
export WINEPREFIX='$dir/prefix'
export WINEDEBUG=-all
# No Mono or Gecko set-up, no menu entries; what Wine would put in the
# user's folders stays here.
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export XDG_CONFIG_HOME='$dir/xdg' XDG_DATA_HOME='$dir/xdg' XDG_CACHE_HOME='$dir/xdg'
export WINELOADER='$root/usr/lib/wine/wine'
export WINESERVER='$root/usr/lib/wine/wineserver'
EOF

# The prefix needs the i386 binfmt entry, as every Wine run does.
. "$dir/env.sh"
. "$(dirname "$0")/binfmt.sh"
binfmt_register
trap 'binfmt_remove; step_exit' EXIT
prefix() {
  local status
  "$WINELOADER" wineboot -u && status=0 || status=$?
  # wineboot -u exits 53 when it worked.
  [ "$status" = 0 ] || [ "$status" = 53 ] || { echo "wineboot -u failed with $status"; return 1; }
  [ -d "$WINEPREFIX/drive_c/windows/system32" ] || { echo "wineboot made no prefix"; return 1; }
}
step "creating the Wine prefix (wineboot, under qemu-i386)" prefix
cp "$zlib" "$WINEPREFIX/drive_c/windows/system32/zlib1.dll"
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
touch "$dir/ready"
# Set-ups of earlier versions go.
for other in "$cache"/*/; do
  name=$(basename "$other")
  [[ $name =~ ^[0-9a-f]{16}$ ]] && [ "$name" != "$key" ] && rm -rf "$other"
done
echo "$step_name: Wine is ready, $(step_since "$started") in all" >&2
echo "$dir/env.sh"
