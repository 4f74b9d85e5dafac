#!/usr/bin/env bash
# Installs everything, builds, and starts the client.
#
# By default the client starts in unmanaged mode (USE_DOWNLOADED_BINARY=disabled): the
# supervisor idles until a restart request, then starts the orchestrator copy in the build's
# resources folder (a stand-in program, see README). Set USE_DOWNLOADED_BINARY=enabled for
# managed mode. Without a display, the client runs in a private Xvfb display with its own
# D-Bus session and keyring.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
./scripts/build.sh "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

export CORVANTA_RESOURCES_DIR="${CORVANTA_RESOURCES_DIR:-$root/build/resources}"
export USE_DOWNLOADED_BINARY="${USE_DOWNLOADED_BINARY:-disabled}"
program="$root/build/src/shell/corvanta"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting the client in a private Xvfb display (tests/support/with-display.sh)." >&2
  exec "$root/tests/support/with-display.sh" "$program" "$@"
fi
exec "$program" "$@"
