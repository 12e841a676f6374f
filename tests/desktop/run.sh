#!/usr/bin/env bash
# The desktop window under Xvfb: starts `quillmoor` with its self-check
# (TARNLIGHT_SELFTEST=1), which loads the embedded interface, calls the
# desktop commands over the page's message channel, toggles maximize and waits
# for "window-maximized-changed", saves a screenshot and closes its window.
# Short checks follow on the same storage, each finding that the window
# before it said it was going (closed by window_close, by SIGTERM, by
# app_quit); the last one's page hangs as it is asked to go, and its window
# closes all the same. Last, a window sent SIGTERM as it starts closes as
# one sent it later.
# Passes when the checks pass, each process ends by itself and none is left
# behind.
#
#   tests/desktop/run.sh [build-dir]
#
# Without a build folder it builds the interface and the program first (into
# build-desktop-test). Set QM_DESKTOP_SCREENSHOT=<file.png> to keep the
# screenshot. Needs xvfb-run (xvfb, xauth), dbus-run-session (dbus) and a
# window manager for maximize (openbox).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-}"

if [ -z "$build" ]; then
  build="$root/build-desktop-test"
  if [ -f "$root/frontend/package.json" ] && [ -d "$root/frontend/node_modules" ]; then
    (cd "$root/frontend" && npm run --silent build)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >/dev/null
  ninja -C "$build" -j "${QM_JOBS:-4}" quillmoor
fi
exe="$build/quillmoor"
[ -x "$exe" ] || { echo "desktop test: no program at $exe" >&2; exit 1; }

missing=()
for tool in xvfb-run xauth dbus-run-session openbox xprop; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "desktop test: missing ${missing[*]} (Debian packages xvfb, xauth, dbus, openbox, x11-utils)" >&2
  exit 1
fi

tmp="$(mktemp -d)"
cleanup() { rm -rf "$tmp"; }
trap cleanup EXIT

# A private home, data and runtime folder: the test touches nothing of the user.
mkdir -p "$tmp/home" "$tmp/data" "$tmp/cache" "$tmp/config" "$tmp/runtime" "$tmp/store"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache" XDG_CONFIG_HOME="$tmp/config"
export XDG_RUNTIME_DIR="$tmp/runtime"
export TARNLIGHT_PROJECT_STORE_DIR="$tmp/store" TARNLIGHT_SETTINGS_FILE="$tmp/store/settings.json"
export TARNLIGHT_API_PORT=0
# Software rendering, no accessibility bus.
export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 GDK_BACKEND=x11 NO_AT_BRIDGE=1
export TARNLIGHT_SELFTEST=1
export TARNLIGHT_SELFTEST_SCREENSHOT="${QM_DESKTOP_SCREENSHOT:-$tmp/window.png}"
# GTK and WebKit keep caches for the process's life; leak reports of a
# sanitizer build are about them, not about us.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# Every process started for this run carries the mark, so that any left
# behind can be found.
mark="quillmoor-desktop-test-$$-$RANDOM"

cat > "$tmp/session.sh" <<'INNER'
#!/usr/bin/env bash
set -u
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# The window manager owns the screen once it answers on the root window.
for _ in $(seq 1 100); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then break; fi
  sleep 0.05
done
status=0
for mode in 1 reopen-signal reopen-quit reopen-hang; do
  TARNLIGHT_SELFTEST=$mode timeout -k 5 150 "$@" || { status=$?; break; }
done
# A SIGTERM while the window is still being made (sent as soon as the
# toolkit is up, well before the window exists) closes it as a later one
# does: the program ends by itself with status 0.
if [ "$status" -eq 0 ]; then
  marks="$(mktemp)"
  TARNLIGHT_SELFTEST= TARNLIGHT_START_MARKS=1 "$@" >"$marks" 2>&1 &
  pid=$!
  for _ in $(seq 1 1000); do
    grep -q "start mark: toolkit ready" "$marks" && break
    sleep 0.01
  done
  kill -TERM "$pid"
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "desktop test: an early SIGTERM did not close the window in 30 s" >&2
    kill -KILL "$pid"
  fi
  wait "$pid"
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "desktop test: after an early SIGTERM the program ended with status $code" >&2
    cat "$marks" >&2
    status=1
  fi
  rm -f "$marks"
fi
kill "$wm" 2>/dev/null
wait "$wm" 2>/dev/null
exit "$status"
INNER
chmod +x "$tmp/session.sh"

status=0
QM_DESKTOP_TEST_MARK="$mark" xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$tmp/session.sh" "$exe" || status=$?

# Nothing of the run may be left: no shell process, no web process.
left=""
for _ in $(seq 1 50); do
  left="$(grep -l -a -F "QM_DESKTOP_TEST_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null || true)"
  [ -z "$left" ] && break
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "desktop test: processes left behind:" >&2
  for f in $left; do pid="${f#/proc/}"; pid="${pid%%/*}"; ps -o pid=,comm= -p "$pid" >&2 || true; done
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "desktop test: passed"
else
  echo "desktop test: FAILED (status $status)" >&2
fi
exit "$status"
