#!/usr/bin/env bash
# Starts the client in managed mode against a local update server: builds the client and the
# stand-in orchestrator, signs stand-in versions 15.3.0 and 15.4.0 with a key made for this run,
# serves them over HTTPS on the loopback interface with a CA of its own
# (tests/managed_mode/managed_update_server.cpp), and starts the client against them. The client
# installs 15.3.0 per file and runs it; once background updates are switched on (the native
# command set_orchestrator_background_updates, which the web interface calls with the flag
# service's enableOrchestratorBackgroundUpdates for the signed-in user), the next background check
# (every minute here) stages 15.4.0, waits for the stand-in's update hold and restarts the
# orchestrator on it. With UPDATES_AT_START=1 the installer settings enable
# orchestrator updates (EnableOrchestratorUpdates), and the start itself follows the feed to 15.4.0.
#
# The stand-in listens on the orchestrator's port (29207). Set FIRST_CHECK_SECS / PERIOD_SECS to
# change the background check's delays. Without a display, the client runs in a private Xvfb
# display with its own D-Bus session, keyring and temporary HOME; with a display the client's
# data lives in a fresh HOME below the run folder printed at start. The server ends with the
# client.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
./scripts/build.sh "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "${CORVANTA_JOBS:-4}" --target corvanta fake_orchestrator managed_update_server

run=$(mktemp -d /tmp/corvanta-managed.XXXXXX)
echo "Run folder: $run" >&2
"$root/build/tests/managed_mode/managed_update_server" "$run/server" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  [ -f "$run/server/env" ] && break
  kill -0 "$server" 2>/dev/null || { echo "the update server did not start" >&2; exit 1; }
  sleep 0.1
done
[ -f "$run/server/env" ] || { echo "the update server did not start in time" >&2; exit 1; }
set -a
# shellcheck disable=SC1091
. "$run/server/env"
set +a

# The build's resources, with installer settings when the start is to follow the feed.
mkdir -p "$run/resources"
for entry in "$root/build/resources"/*; do ln -s "$entry" "$run/resources/"; done
if [ "${UPDATES_AT_START:-0}" = 1 ]; then
  printf 'EnableOrchestratorUpdates=1\n' >"$run/resources/corvanta.ini"
fi

export HOME="$run/home" XDG_DATA_HOME="$run/home/.local/share" XDG_CONFIG_HOME="$run/home/.config" \
  XDG_CACHE_HOME="$run/home/.cache"
mkdir -p "$HOME"
export CORVANTA_RESOURCES_DIR="$run/resources"
export USE_DOWNLOADED_BINARY=enabled
export CORVANTA_ORCHESTRATOR_UPDATE_FIRST_CHECK_SECS="${FIRST_CHECK_SECS:-60}"
export CORVANTA_ORCHESTRATOR_UPDATE_PERIOD_SECS="${PERIOD_SECS:-60}"
program="$root/build/src/shell/corvanta"

status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the client in a private Xvfb display (tests/support/with-display.sh)." >&2
  "$root/tests/support/with-display.sh" "$program" "$@" || status=$?
else
  "$program" "$@" || status=$?
fi
exit "$status"
