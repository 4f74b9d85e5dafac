#!/usr/bin/env bash
# Configures and builds one build tree: scripts/build.sh <build-dir> [cmake options...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build"}
shift || true

# The web interface is built first when it exists: its output is compiled into the program.
if [ -x "$root/scripts/build-ui.sh" ]; then
  "$root/scripts/build-ui.sh"
fi

# Trees built here are development builds: the tests hand the program fixture servers' addresses
# and their CA through the environment. A release build passes -DCORVANTA_ALLOW_ENV_OVERRIDES=OFF.
# CORVANTA_JOBS caps the parallel compile jobs (default: every processor).
cmake -S "$root" -B "$dir" -G Ninja -DCORVANTA_ALLOW_ENV_OVERRIDES=ON "$@"
cmake --build "$dir" -j "${CORVANTA_JOBS:-$(nproc)}"
