#!/usr/bin/env bash
# The set-up's steps: a step that fails names itself, shows the tail of its
# output and stops the set-up; apt's output shows only then, or with
# CORVANTHELMIX_VERBOSE=1; a download shows how far it has got.
#   tests/SetupTest.sh SOURCE_DIR
# apt runs with a private configuration (no sources, its own lists), so the
# machine's lists are neither needed nor touched, and no network is used.
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A copy of the scripts alone: should a step not stop the set-up, the build
# that follows finds no project instead of the real build/.
mkdir -p "$work/tree/scripts"
cp "$source_dir/scripts/setup.sh" "$source_dir/scripts/steps.sh" "$work/tree/scripts/"
apt=$work/apt
mkdir -p "$apt"/{lists/partial,cache/archives/partial,sources.list.d}
: >"$apt/status"
cat >"$apt/apt.conf" <<CONF
Dir::State "$apt";
Dir::State::status "$apt/status";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Etc::sourcelist "$apt/sources.list";
Dir::Etc::sourceparts "$apt/sources.list.d";
CONF

unknown=corvanthelmix-no-such-package
for verbose in 0 1; do
  APT_CONFIG=$apt/apt.conf CORVANTHELMIX_VERBOSE=$verbose \
    "$work/tree/scripts/setup.sh" --package "$unknown" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  case=" (CORVANTHELMIX_VERBOSE=$verbose)"
  [ "$status" != 0 ] || fail "an unknown package left the set-up's status 0$case"
  grep -qx "setup: resolving .*$unknown ... failed after .* s (exit status $status)" "$work/err" ||
    fail "no line names the failed step and its status$case"
  ! grep -q "configuring\|building" "$work/err" || fail "the set-up went on after the failed step$case"
  if [ "$verbose" = 0 ]; then
    # Every line is the set-up's own, or the indented tail of the failed step.
    if grep -v '^setup: \|^    ' "$work/err" >"$work/stray"; then
      fail "lines of another program's output outside the failed step's tail:"; cat "$work/stray"
    fi
    grep -qx "    E: Unable to locate package $unknown" "$work/err" ||
      fail "the tail does not show apt's reason"
    log=$(sed -n 's/^setup: the last lines of its output (all of it in \(.*\)):$/\1/p' "$work/err")
    if [ -z "$log" ] || ! grep -q "Unable to locate package $unknown" "$log"; then
      fail "the named log does not hold the step's output"
    fi
    [ -z "$log" ] || rm -rf "$(dirname "$log")"
  else
    grep -qx "E: Unable to locate package $unknown" "$work/err" ||
      fail "apt's output does not show as it runs$case"
    ! grep -q "the last lines of its output" "$work/err" || fail "the tail is repeated$case"
  fi
  [ "$failures" = 0 ] || { echo "--- stderr$case"; cat "$work/err"; }
done

# A download in a log: a line per quarter reached, not one per poll, then
# the step's line with its time.
cat >"$work/download.sh" <<'SCRIPT'
set -euo pipefail
step_name=fetch
. "$1/scripts/steps.sh"
dir=$2
mkdir -p "$dir/partial"
printf '%s 3000000\n%s 1000000\n' "$dir/a.deb" "$dir/b.deb" >"$dir/list"
step_download "fetching 2 files, 4.0 MB" "$dir/list" bash -c '
  head -c 1500000 /dev/zero >"$0/partial/a.deb"; sleep 2
  mv "$0/partial/a.deb" "$0/a.deb"; head -c 1500000 /dev/zero >>"$0/a.deb"; sleep 2
  head -c 1000000 /dev/zero >"$0/b.deb"; sleep 2' "$dir"
SCRIPT
bash "$work/download.sh" "$work/tree" "$work/files" >"$work/out" 2>"$work/err" </dev/null ||
  fail "the download step failed"
expected='fetch: fetching 2 files, 4.0 MB ...
fetch:   25% (1.5 MB of 4.0 MB)
fetch:   75% (3.0 MB of 4.0 MB)
fetch: fetching 2 files, 4.0 MB ...'
actual=$(sed 's/ after [0-9.]* s$//; s/ [0-9.]* s$//' "$work/err")
[ "$actual" = "$expected" ] || { fail "the download's lines differ:"; cat "$work/err"; }

[ "$failures" = 0 ] && echo "ok"
exit $((failures > 0))
