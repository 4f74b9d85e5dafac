#!/usr/bin/env bash
# Fails when a fake orchestrator built in this checkout is still running after the tests: every
# test must end the processes it started. Only programs of this checkout's build trees count,
# so other checkouts testing on the same machine are left out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

strays() {
  local exe
  for proc in /proc/[0-9]*; do
    exe=$(readlink "$proc/exe" 2>/dev/null) || continue
    exe=${exe% (deleted)}
    case "$exe" in
      "$root"/*/fake_orchestrator | "$root"/*/corvanta_orchestrator)
        # A zombie has exited; only its parent's collection is missing.
        if [ "$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "$proc/status" 2>/dev/null)" != Z ]; then
          echo "${proc#/proc/} $exe"
        fi
        ;;
    esac
  done
}

# Processes killed by the last test may take a moment to go.
for _ in $(seq 20); do
  found=$(strays)
  [ -z "$found" ] && exit 0
  sleep 0.1
done
echo "Fake orchestrators still running after the tests (pid, program):" >&2
echo "$found" >&2
exit 1
