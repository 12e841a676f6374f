#!/usr/bin/env bash
# Installs what is needed, builds Quillmoor and starts it: the window when a
# display is available, otherwise the API alone (quillmoor-api).
#
# Raven (and Ostrich) come from the settings, from RAVEN_EXECUTABLE /
# OSTRICH_EXECUTABLE, or are built once per machine from the sources in
# ../shared (scripts/build-engines.sh); the ones built are handed to
# Quillmoor through those variables and written into its settings where
# these name none (a path already chosen there is kept), so the first Run
# works and the Settings dialog shows which engines it uses.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
started=$SECONDS
say() { echo "run: $* ($((SECONDS - started)) s)"; }

say "installing what is missing (Debian packages, the interface's npm packages)"
"$root/scripts/setup.sh"

# The engines build beside Quillmoor's own build: they take a few minutes
# the first time and are taken from the cache afterwards.
engines_log="$(mktemp "${TMPDIR:-/tmp}/quillmoor-engines.XXXXXX")"
engines_pid=""
if [ -z "${RAVEN_EXECUTABLE:-}${RAVEN_EXECUTABLE_PATH:-}" ]; then
  say "finding or building Raven and Ostrich from ../shared (log: $engines_log)"
  QM_ENGINE_JOBS="${QM_ENGINE_JOBS:-$(($(nproc) > 2 ? $(nproc) / 2 : 1))}" \
    "$root/scripts/build-engines.sh" >"$engines_log" 2>&1 &
  engines_pid=$!
fi

build="$root/build-release"
say "building Quillmoor into $build (the first time about 25 minutes on 4 cores; later builds only what changed)"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF

if [ -n "$engines_pid" ]; then
  say "waiting for Raven and Ostrich"
  if wait "$engines_pid"; then
    raven="$(sed -n 's/^RAVEN=//p' "$engines_log" | tail -n 1)"
    ostrich="$(sed -n 's/^OSTRICH=//p' "$engines_log" | tail -n 1)"
    if [ -x "$raven" ]; then
      export RAVEN_EXECUTABLE="$raven"
      say "Raven: $raven"
    fi
    if [ -z "${OSTRICH_EXECUTABLE:-}" ] && [ -x "$ostrich" ]; then
      export OSTRICH_EXECUTABLE="$ostrich"
      say "Ostrich: $ostrich"
    fi
    # Into the settings where they name none, so that the Settings dialog
    # shows them and a later start without this script finds them too.
    fill=()
    [ -x "$raven" ] && fill+=(--raven "$raven")
    [ -x "$ostrich" ] && fill+=(--ostrich "$ostrich")
    if [ ${#fill[@]} -gt 0 ]; then
      if command -v node >/dev/null 2>&1; then
        while IFS= read -r line; do say "$line"; done < <(node "$root/scripts/engine-settings.mjs" "${fill[@]}")
      else
        say "node is missing: Raven's path is not written into the settings"
      fi
    fi
  else
    say "Raven and Ostrich were not built (see $engines_log): set Raven's path in Settings"
  fi
fi

say "ready"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$build/quillmoor" ]; then
  exec "$build/quillmoor"
fi
echo "No display found: starting the API alone (quillmoor-api)."
exec "$build/quillmoor-api"
