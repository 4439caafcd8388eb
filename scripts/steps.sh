# Sourced by the set-up scripts: each step prints one line, what it does and
# how long it took. What its commands print goes to a log, shown (its tail)
# only when the step fails; CORVANTHELMIX_VERBOSE=1 shows all of it as it
# runs instead.
#   step_name=NAME                 the script's name, opening each line
#   step "what" COMMAND...         runs COMMAND as one step
#   step_download "what" LIST COMMAND...
#                                  the same, with how far a download has got:
#                                  LIST holds "FILE SIZE" lines, the files
#                                  COMMAND fetches (a path each, its partial
#                                  download under the folder's partial/)
# A failed step names itself, prints the tail of its output and the log's
# path, and exits with the command's status.

step_name=${step_name:-setup}
step_verbose=${CORVANTHELMIX_VERBOSE:-0}
[ "$step_verbose" = 0 ] || step_verbose=1
step_tail_lines=${step_tail_lines:-25}
# Progress in place on a terminal, a line per quarter otherwise.
if [ -t 2 ]; then step_tty=1; else step_tty=0; fi

# The logs go with the script's exit, unless a step failed. A script with
# an EXIT trap of its own calls step_exit from it.
step_log_dir=
step_count=0
step_keep=0
step_logs() {
  if [ -z "$step_log_dir" ]; then
    step_log_dir=$(mktemp -d /tmp/corvanthelmix-setup.XXXXXX)
    trap step_exit EXIT
  fi
}
step_exit() {
  [ -z "$step_log_dir" ] || [ "$step_keep" = 1 ] || rm -rf "$step_log_dir"
}

step_now() { echo "${EPOCHREALTIME/,/.}"; }
step_since() { awk -v a="$1" -v b="$(step_now)" 'BEGIN { printf "%.1f s", b - a }'; }
step_mb() { awk -v n="$1" 'BEGIN { printf "%.1f MB", n / 1000000 }'; }

step_open=0
step_start() {
  local what=$1
  if [ "$step_verbose" = 1 ]; then
    echo "$step_name: $what ..." >&2
  else
    printf '%s: %s ...' "$step_name" "$what" >&2
    step_open=1
  fi
}

# Puts the step's line back in front of what follows: in place on a
# terminal, a new line otherwise.
step_line() {
  local what=$1
  if [ "$step_tty" = 1 ]; then
    printf '\r\033[K%s: %s ...' "$step_name" "$what" >&2
  elif [ "$step_open" = 0 ]; then
    printf '%s: %s ...' "$step_name" "$what" >&2
  fi
}

# Ends the step: the time on its line, or, when it failed, its tail and the
# script's exit with the command's status.
step_finish() {
  local what=$1 start=$2 status=$3 log=$4
  if [ "$step_verbose" = 1 ]; then
    printf '%s: %s ...' "$step_name" "$what" >&2
  else
    step_line "$what"
  fi
  step_open=0
  if [ "$status" = 0 ]; then
    echo " $(step_since "$start")" >&2
    rm -f "$log"
    return 0
  fi
  echo " failed after $(step_since "$start") (exit status $status)" >&2
  step_keep=1
  if [ "$step_verbose" = 0 ]; then
    echo "$step_name: the last lines of its output (all of it in $log):" >&2
    tail -n "$step_tail_lines" "$log" | sed 's/^/    /' >&2
  fi
  exit "$status"
}

# In a subshell, so that a command's exit ends the step, not the script.
step_run() {
  local log=$1
  shift
  if [ "$step_verbose" = 1 ]; then
    ("$@") 2>&1 </dev/null | tee "$log" >&2
    return "${PIPESTATUS[0]}"
  else
    ("$@") >"$log" 2>&1 </dev/null
  fi
}

step() {
  local what=$1 start status log
  shift
  step_logs
  log=$step_log_dir/step$((++step_count)).log
  start=$(step_now)
  step_start "$what"
  step_run "$log" "$@" && status=0 || status=$?
  step_finish "$what" "$start" "$status" "$log"
}

# Bytes so far of the files in LIST, whole or partial (apt moves a file
# from partial/ when it is complete).
step_downloaded() {
  local list=$1
  awk '{ print $1; base = $1; sub(/.*\//, "", base); dir = $1; sub(/[^\/]*$/, "", dir)
         print dir "partial/" base }' "$list" |
    { xargs -d '\n' stat -c '%n %s' 2>/dev/null || true; } |
    awk -v list="$list" '
      BEGIN { while ((getline line < list) > 0) {
                split(line, f, " "); size[f[1]] = f[2]; total += f[2]
                base = f[1]; sub(/.*\//, "", base); dir = f[1]; sub(/[^\/]*$/, "", dir)
                size[dir "partial/" base] = f[2] } }
      $1 in size { got += $2 < size[$1] ? $2 : size[$1] }
      END { print (got < total ? got : total) + 0 }'
}

step_download() {
  local what=$1 list=$2 start status log pid total got percent quarter shown=0
  shift 2
  step_logs
  log=$step_log_dir/step$((++step_count)).log
  total=$(awk '{ n += $2 } END { print n + 0 }' "$list")
  start=$(step_now)
  step_start "$what"
  if [ "$step_verbose" = 1 ] || [ "$total" = 0 ]; then
    step_run "$log" "$@" && status=0 || status=$?
  else
    step_run "$log" "$@" &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      sleep 0.5
      got=$(step_downloaded "$list")
      percent=$((got * 100 / total))
      if [ "$step_tty" = 1 ]; then
        printf '\r\033[K%s: %s ... %d%% (%s of %s)' "$step_name" "$what" "$percent" \
          "$(step_mb "$got")" "$(step_mb "$total")" >&2
      else
        quarter=$((percent / 25))
        if [ "$quarter" -gt "$shown" ] && [ "$quarter" -lt 4 ]; then
          shown=$quarter
          [ "$step_open" = 0 ] || echo >&2
          step_open=0
          echo "$step_name:   $((quarter * 25))% ($(step_mb "$got") of $(step_mb "$total")) after $(step_since "$start")" >&2
        fi
      fi
    done
    wait "$pid" && status=0 || status=$?
  fi
  step_finish "$what" "$start" "$status" "$log"
}
