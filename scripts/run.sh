#!/usr/bin/env bash
# Installs what is needed, builds Quillmoor and starts it: the window when a
# display is available, otherwise the API alone (quillmoor-api).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-release"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/quillmoor" ]; then
  exec "$build/quillmoor"
fi
echo "No display found: starting the API alone (quillmoor-api)."
exec "$build/quillmoor-api"
