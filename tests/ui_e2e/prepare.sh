#!/usr/bin/env bash
# Readies the browser cases: the harness's packages (playwright-core) and the interface built
# with doubles (ui/dist-e2e). Each step is skipped when its inputs did not change since it last
# succeeded. ui/node_modules comes from scripts/build-ui.sh, which every build runs first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
ui=$(cd "$here/../../ui" && pwd)

cd "$here"
lock_hash=$(sha256sum package.json package-lock.json | sha256sum | cut -d' ' -f1)
if [ ! -d node_modules ] || [ "$(cat node_modules/.corvanta-lock 2>/dev/null)" != "$lock_hash" ]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > node_modules/.corvanta-lock
fi

cd "$ui"
if ! grep -q '"build:e2e"' package.json; then
  echo "prepare: ui/package.json has no build:e2e script (the build with doubles)" >&2
  exit 1
fi
[ -d node_modules ] || { echo "prepare: ui/node_modules is missing: run scripts/build-ui.sh" >&2; exit 1; }
inputs_hash=$( {
  sha256sum package.json package-lock.json
  sources=(index.html src ./*.config.* ./tsconfig*.json)
  [ -d public ] && sources+=(public)
  find "${sources[@]}" -type f | LC_ALL=C sort | xargs sha256sum
} | sha256sum | cut -d' ' -f1)
if [ -f dist-e2e/index.html ] && [ "$(cat dist-e2e/.build-stamp 2>/dev/null)" = "$inputs_hash" ]; then
  exit 0
fi
rm -f dist-e2e/.build-stamp
npm run --silent build:e2e
echo "$inputs_hash" > dist-e2e/.build-stamp
