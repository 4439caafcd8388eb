#!/usr/bin/env bash
# Builds the module and writes the release into dist/:
#   Corvanthelmix-<version>.zip  Corvanthelmix.asi, Corvanthelmix.ini and
#                                README.txt, what a player downloads
#   Corvanthelmix.asi            the module as in the zip
#   SHA256SUMS                   checksums of the zip and of the module
# The same commit gives the same bytes, so the checksums can be compared
# with anyone else's build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --package zip module

version=$(sed -n '1s/^Corvanthelmix v\([0-9][0-9.]*\) .*/\1/p' package/README.txt)
if [ -z "$version" ]; then
  echo "package.sh: no version in the first line of package/README.txt" >&2
  exit 1
fi
zipfile="Corvanthelmix-$version.zip"

# Every file gets the commit's time (or SOURCE_DATE_EPOCH), so the zip does
# not depend on when or where it was built.
stamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}

stage=build/package
rm -rf "$stage" dist
mkdir -p "$stage" dist
cp build/module/Corvanthelmix.asi "$stage/"
# Windows line ends, so that every editor a player has shows the lines.
for f in Corvanthelmix.ini README.txt; do
  sed 's/\r$//; s/$/\r/' "package/$f" > "$stage/$f"
done
chmod 644 "$stage"/*
touch -d "@$stamp" "$stage"/*

# Fixed order, no owner or extended time fields; zip stores local time, so
# the zone is fixed too.
(cd "$stage" && TZ=UTC zip -q -X -D -9 "../../dist/$zipfile" \
  Corvanthelmix.asi Corvanthelmix.ini README.txt)
cp -p "$stage/Corvanthelmix.asi" dist/
(cd dist && sha256sum "$zipfile" Corvanthelmix.asi > SHA256SUMS)

ls -l dist
cat dist/SHA256SUMS
