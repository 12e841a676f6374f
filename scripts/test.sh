#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the C++
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the interface's
# unit tests and lint, the end-to-end tests in headless Chromium against
# quillmoor-api, and the desktop window under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
build="${QM_TEST_BUILD_DIR:-$root/build-test}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
step() { echo; echo "=== $*"; }

step "build (sanitizers on)"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=ON -DQM_BUILD_BENCH=ON

if [ -f "$root/frontend/package.json" ]; then
  step "interface: lint and unit tests"
  (cd "$root/frontend" && npm run --silent lint && npm run --silent test) || status=1
fi

step "C++ tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 || status=1

if [ -f "$root/frontend/package.json" ] && grep -q '"e2e"' "$root/frontend/package.json"; then
  step "end-to-end tests (headless Chromium)"
  (cd "$root/frontend" && QUILLMOOR_API_BIN="$build/quillmoor-api" npm run --silent e2e) || status=1
fi

if [ -x "$root/tests/desktop/run.sh" ]; then
  step "desktop window under Xvfb"
  "$root/tests/desktop/run.sh" "$build" || status=1
fi

if [ "$status" -eq 0 ]; then echo; echo "All tests passed."; else echo; echo "Some tests failed."; fi
exit "$status"
