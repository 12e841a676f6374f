#!/usr/bin/env bash
# Builds the interface and the programs into a build folder.
#   scripts/build.sh <build-dir> [extra cmake options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?build folder}"
shift
if [ -f "$root/frontend/package.json" ]; then
  (cd "$root/frontend" && npm run --silent build)
fi
jobs="$(nproc)"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
ninja -C "$build" -j "$jobs"
