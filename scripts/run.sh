#!/usr/bin/env bash
# Installs everything, builds, and starts the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./scripts/install-deps.sh
./scripts/build.sh "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x "$root/build/src/shell/corvanta" ]; then
  exec "$root/build/src/shell/corvanta" "$@"
fi
echo "The desktop program is not built yet; the core and its tests are: run scripts/test.sh." >&2
