#!/usr/bin/env bash
# Runs a command inside a private desktop session: the D-Bus session with an unlocked keyring of
# with-keyring.sh (temporary HOME and XDG folders), then a private X display of its own:
#
#   tests/support/with-display.sh COMMAND [ARGS...]
#
# or, sourced:  display_start  ...  display_stop   (exports DISPLAY; ends exactly what it started)
#
# The bus comes first: a locked keyring whose prompt could reach a display would hang the run.

display_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$display_here/with-keyring.sh"

display_xvfb_pid=""
display_ready=""

# Starts Xvfb on display NUMBER and waits until it accepts clients. Xvfb tells its parent so with
# SIGUSR1 when it inherits that signal ignored. Fails when the server ends first (its lock file
# shows that another server holds the number) or is not ready in 20 s.
display_try() {
  local number=$1 i
  display_ready=""
  trap 'display_ready=1' USR1
  (trap '' USR1; exec Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset \
    >"$keyring_tmp/xvfb.log" 2>&1) &
  display_xvfb_pid=$!
  for i in $(seq 1 2000); do
    [ -n "$display_ready" ] && break
    kill -0 "$display_xvfb_pid" 2>/dev/null || break
    sleep 0.01
  done
  trap - USR1
  if [ -n "$display_ready" ]; then
    export DISPLAY=":$number"
    return 0
  fi
  kill "$display_xvfb_pid" 2>/dev/null || true
  wait "$display_xvfb_pid" 2>/dev/null || true
  display_xvfb_pid=""
  return 1
}

display_start() {
  keyring_start || return 1
  # The number is always named: Xvfb's own choice (-displayfd) goes by the sockets it can bind,
  # and runs in network namespaces of their own each see every abstract socket free, so they all
  # took the same number and raced on its lock and keymap files. A named number takes the
  # server's lock file, which every namespace shares; a taken number is passed over.
  local first=$((100 + RANDOM % 800)) k number
  for k in $(seq 0 99); do
    number=$(( (first + k - 100) % 800 + 100 ))
    [ -e "/tmp/.X$number-lock" ] && continue
    display_try "$number" && return 0
    grep -q "already active" "$keyring_tmp/xvfb.log" 2>/dev/null && continue
    echo "with-display: Xvfb did not start on display :$number" >&2
    cat "$keyring_tmp/xvfb.log" >&2
    display_stop
    return 1
  done
  echo "with-display: no free display number" >&2
  display_stop
  return 1
}

display_stop() {
  if [ -n "$display_xvfb_pid" ]; then
    kill "$display_xvfb_pid" 2>/dev/null || true
    wait "$display_xvfb_pid" 2>/dev/null || true
  fi
  display_xvfb_pid=""
  keyring_stop
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
  fi
  trap 'display_stop; exit 130' INT
  trap 'display_stop; exit 143' TERM
  display_start || exit 1
  status=0
  "$@" || status=$?
  display_stop
  exit "$status"
fi
