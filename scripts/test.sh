#!/usr/bin/env bash
# Installs everything, builds, and runs every test: the full build with all labels, then the
# unit tests again under the address and undefined-behaviour sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

./scripts/install-deps.sh

jobs=$(nproc)
./scripts/build.sh "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_WERROR=ON
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

# Sanitizer build: the core and its unit tests (no GUI tests; WebKit is not built for it).
./scripts/build.sh "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCORVANTA_SANITIZE=ON -DCORVANTA_BUILD_BENCH=OFF \
  -DCORVANTA_WERROR=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -LE 'gui|bench|ui_e2e'

if [ -x "$root/scripts/check-strays.sh" ]; then
  "$root/scripts/check-strays.sh"
fi
echo "All tests passed."
