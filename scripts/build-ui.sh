#!/usr/bin/env bash
# Builds the web interface (ui/) into ui/dist, which the program embeds: installs its packages
# when they are missing or stale, then runs its type check, lint and unit tests and the build.
# Does nothing when neither the sources nor the packages changed since the last good build.
set -euo pipefail
ui=$(cd "$(dirname "$0")/../ui" && pwd)
cd "$ui"

command -v npm >/dev/null || { echo "build-ui: npm is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }

lock_hash=$(sha256sum package.json package-lock.json | sha256sum | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat node_modules/.corvanta-lock 2>/dev/null)" != "$lock_hash" ]; then
  echo "build-ui: installing packages"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > node_modules/.corvanta-lock
fi

# Everything the build reads besides the packages.
inputs_hash=$( {
  echo "$lock_hash"
  sources=(index.html src ./*.config.* ./tsconfig*.json)
  [ -d public ] && sources+=(public)
  find "${sources[@]}" -type f | LC_ALL=C sort | xargs sha256sum
} | sha256sum | cut -d' ' -f1)
if [ -f dist/index.html ] && [ -f dist-licences/interface.txt ] && [ "$(cat dist/.build-stamp 2>/dev/null)" = "$inputs_hash" ]; then
  echo "build-ui: ui/dist is up to date"
  exit 0
fi

rm -f dist/.build-stamp
npm run --silent typecheck
npm run --silent lint
npm run --silent test
npm run --silent build
echo "$inputs_hash" > dist/.build-stamp
echo "build-ui: built ui/dist"
