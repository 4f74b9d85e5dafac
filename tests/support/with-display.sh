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

display_start() {
  keyring_start || return 1
  local fifo="$keyring_tmp/displayfd" number=""
  mkfifo "$fifo" || { display_stop; return 1; }
  # Xvfb names the display it took on the descriptor once it accepts clients.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset \
    >"$keyring_tmp/xvfb.log" 2>&1 3>"$fifo" &
  display_xvfb_pid=$!
  read -r -t 20 number <"$fifo" || true
  if [ -z "$number" ]; then
    echo "with-display: Xvfb named no display" >&2
    cat "$keyring_tmp/xvfb.log" >&2
    display_stop
    return 1
  fi
  export DISPLAY=":$number"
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
