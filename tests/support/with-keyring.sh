#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring:
#
#   tests/support/with-keyring.sh COMMAND [ARGS...]
#
# or, sourced by another launcher that needs more around the command (a display, say):
#
#   . tests/support/with-keyring.sh
#   keyring_start            # exports HOME, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS
#   ...                      # start the display only now: a keyring prompt must never reach one
#   keyring_stop             # ends exactly the processes keyring_start started
#
# The session gets a temporary HOME and XDG_RUNTIME_DIR, so the keyring files and every cache a
# test writes live in a folder that is removed afterwards. CORVANTA_TEST_KEYRING=1 tells the tests
# that a real keyring is there (they fail rather than skip their live cases when it is set).

keyring_tmp=""
keyring_bus_pid=""
keyring_daemon_pid=""

keyring_fail() {
  echo "with-keyring: $*" >&2
  keyring_stop
  return 1
}

keyring_start() {
  local i
  keyring_tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvanta-keyring.XXXXXX") || return 1
  mkdir -p "$keyring_tmp/home" "$keyring_tmp/runtime"
  chmod 700 "$keyring_tmp/runtime"
  export HOME="$keyring_tmp/home"
  export XDG_RUNTIME_DIR="$keyring_tmp/runtime"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_CACHE_HOME="$HOME/.cache"
  # GLib must never autolaunch a bus of its own through X11.
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  # GTK programs would otherwise have the bus start an accessibility bus that outlives the test.
  export NO_AT_BRIDGE=1

  # The bus stays our child (no --fork): we reap it ourselves, and a runner that ends this
  # script's process tree (a test time-out) ends the bus with it.
  dbus-daemon --session --nofork --print-address=3 3>"$keyring_tmp/bus-address" &
  keyring_bus_pid=$!
  for i in $(seq 1 500); do
    [ "$(wc -l <"$keyring_tmp/bus-address")" -ge 1 ] && break
    kill -0 "$keyring_bus_pid" 2>/dev/null || break
    sleep 0.01
  done
  DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$keyring_tmp/bus-address" 2>/dev/null)
  export DBUS_SESSION_BUS_ADDRESS
  [ -n "$DBUS_SESSION_BUS_ADDRESS" ] || keyring_fail "dbus-daemon printed no address" || return 1

  # In the foreground, so that $! is the daemon itself and it is the one process to end.
  printf 'pw' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    --control-directory="$XDG_RUNTIME_DIR/keyring" >"$keyring_tmp/keyring.log" 2>&1 &
  keyring_daemon_pid=$!

  for i in $(seq 1 500); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null \
         | grep -q 'boolean true'; then
      export CORVANTA_TEST_KEYRING=1
      return 0
    fi
    if ! kill -0 "$keyring_daemon_pid" 2>/dev/null; then
      cat "$keyring_tmp/keyring.log" >&2
      keyring_fail "gnome-keyring-daemon ended before it owned org.freedesktop.secrets"
      return 1
    fi
    sleep 0.02
  done
  cat "$keyring_tmp/keyring.log" >&2
  keyring_fail "org.freedesktop.secrets did not appear on the bus"
}

keyring_stop() {
  local pid
  if [ -n "$keyring_daemon_pid" ]; then kill "$keyring_daemon_pid" 2>/dev/null || true; fi
  # Services the bus started on demand (D-Bus activation) are the bus's children: end them with it.
  if [ -n "$keyring_bus_pid" ]; then
    for pid in $(ps -o pid= --ppid "$keyring_bus_pid" 2>/dev/null); do
      kill "$pid" 2>/dev/null || true
    done
    kill "$keyring_bus_pid" 2>/dev/null || true
  fi
  # Both are our children: reap them.
  for pid in $keyring_daemon_pid $keyring_bus_pid; do
    wait "$pid" 2>/dev/null || true
  done
  keyring_daemon_pid=""
  keyring_bus_pid=""
  if [ -n "$keyring_tmp" ]; then rm -rf "$keyring_tmp"; fi
  keyring_tmp=""
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
  fi
  trap 'keyring_stop; exit 130' INT
  trap 'keyring_stop; exit 143' TERM
  keyring_start || exit 1
  status=0
  "$@" || status=$?
  keyring_stop
  exit "$status"
fi
