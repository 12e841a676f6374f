#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the C++
# tests under AddressSanitizer and UndefinedBehaviorSanitizer, the interface's
# unit tests and lint, the end-to-end tests in headless Chromium against
# quillmoor-api, and the desktop window under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Each step's line gives the clock and the minutes since the start.
started="$(date +%s)"
step() {
  local t=$(($(date +%s) - started))
  echo
  echo "=== $* [$(date -u +%H:%M:%S) UTC, $((t / 60))m$(printf %02d $((t % 60)))s since the start]"
}
step "setup (Debian and npm packages)"
"$root/scripts/setup.sh"
build="${QM_TEST_BUILD_DIR:-$root/build-test}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

status=0
passed=0
failed=0
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
# count <log> <pass-regex> <fail-regex> <exit-code>: adds a suite's counts to
# the totals (the suite counts as one test when its numbers cannot be read).
count() {
  local p f
  sed -i 's/\x1b\[[0-9;]*m//g' "$1"
  p="$(grep -aoE "$2" "$1" | tail -n1 | grep -oE '[0-9]+' | head -n1 || true)"
  f="$(grep -aoE "$3" "$1" | tail -n1 | grep -oE '[0-9]+' | head -n1 || true)"
  if [ -z "$p" ] && [ -z "$f" ]; then
    if [ "$4" -eq 0 ]; then p=1; f=0; else p=0; f=1; fi
  fi
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  if [ "$4" -ne 0 ] && [ "${f:-0}" -eq 0 ]; then failed=$((failed + 1)); fi
}
run_suite() {  # run_suite <name> <pass-regex> <fail-regex> command...
  local name="$1" pre="$2" fre="$3" rc=0
  shift 3
  "$@" 2>&1 | tee "$logs/$name.log" || rc=$?
  [ "$rc" -eq 0 ] || status=1
  count "$logs/$name.log" "$pre" "$fre" "$rc"
}

step "formatting (clang-format and prettier)"
# The tree is kept formatted: a change that leaves a line unformatted fails here.
run_suite format '^$' '^$' bash -c "cd '$root' && git ls-files -z -- 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' | xargs -0 clang-format --dry-run --Werror && cd frontend && npm run --silent format:check"

step "build (sanitizers on)"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE=ON -DQM_BUILD_BENCH=ON -DQM_SHARED_CORE=ON -DQM_UNITY_BUILD=ON

if [ -f "$root/frontend/package.json" ]; then
  step "interface: lint and unit tests"
  run_suite lint '^$' '^$' bash -c "cd '$root/frontend' && npm run --silent lint"
  run_suite vitest 'Tests +[0-9]+ passed' 'Tests +[0-9]+ failed|[0-9]+ failed' bash -c "cd '$root/frontend' && npm run --silent test"
fi

step "the real Raven and Ostrich (built once per machine)"
# Tests that need ../shared skip without it; QM_REQUIRE_SHARED=1 (CI) makes
# that a failure.
engines_rc=0
engines="$("$root/scripts/build-engines.sh" --env)" || engines_rc=$?
if [ "$engines_rc" -eq 0 ]; then
  eval "$engines"
  echo "Raven: $QM_REAL_RAVEN"
  echo "Ostrich: $QM_REAL_OSTRICH"
elif [ "$engines_rc" -eq 3 ]; then
  echo "no ../shared beside this clone: the tests that need it are skipped"
else
  echo "building Raven or Ostrich failed"
  status=1
fi

# The end-to-end tests spend most of their time waiting on the browser and
# the server (about 600 CPU seconds in a run of 15 to 19 minutes): with 4
# cores or more they run beside the C++ tests, their output kept and printed
# when both have ended. On fewer, ctest would keep both cores busy and
# stretch the browser's waits past their limits (two of 109 timed out in two
# runs on 2 cores), so they run after it.
e2e_pid=""
e2e_after=""
have_e2e=""
[ -f "$root/frontend/package.json" ] && grep -q '"e2e"' "$root/frontend/package.json" && have_e2e=1
if [ -n "$have_e2e" ] && [ "$(nproc)" -lt 4 ]; then
  e2e_after=1
elif [ -n "$have_e2e" ]; then
  step "end-to-end tests (headless Chromium) started beside the C++ tests"
  (cd "$root/frontend" && QUILLMOOR_API_BIN="$build/quillmoor-api" QUILLMOOR_RAVEN_STANDIN="$build/tests/standins/raven_standin" \
    timeout --kill-after=30 2100 npm run --silent e2e) > "$logs/e2e.log" 2>&1 &
  e2e_pid=$!
fi

step "C++ tests"
rc=0
# Beside the end-to-end tests ctest runs at a lower priority: the browser's
# steps take the CPU when they need it, and ctest takes what they leave.
nice_ctest=()
[ -n "$e2e_pid" ] && nice_ctest=(nice -n 10)
"${nice_ctest[@]}" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 2>&1 | tee "$logs/ctest.log" || rc=$?
[ "$rc" -eq 0 ] || status=1
ctest_summary="$(grep -aE 'tests passed, [0-9]+ tests failed out of [0-9]+' "$logs/ctest.log" | tail -n1 || true)"
if [ -n "$ctest_summary" ]; then
  c_failed="$(echo "$ctest_summary" | sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/')"
  c_total="$(echo "$ctest_summary" | sed -E 's/.* tests failed out of ([0-9]+).*/\1/')"
  passed=$((passed + c_total - c_failed))
  failed=$((failed + c_failed))
else
  count "$logs/ctest.log" '^$' '^$' "$rc"
fi

if [ -n "$e2e_pid" ]; then
  step "end-to-end tests (headless Chromium): waiting for them to end"
  rc=0
  wait "$e2e_pid" || rc=$?
  cat "$logs/e2e.log"
  [ "$rc" -eq 0 ] || status=1
  count "$logs/e2e.log" '# pass [0-9]+|[0-9]+ passed' '# fail [0-9]+|[0-9]+ failed' "$rc"
fi

if [ -n "$e2e_after" ]; then
  # Alone on the machine, one file at a time leaves the cores idle while the
  # browser and the server wait on each other: two files run at once
  # (QM_E2E_CONCURRENCY sets another number).
  e2e_env="QUILLMOOR_API_BIN='$build/quillmoor-api' QUILLMOOR_RAVEN_STANDIN='$build/tests/standins/raven_standin'"
  step "end-to-end tests (headless Chromium)"
  run_suite e2e '# pass [0-9]+|[0-9]+ passed' '# fail [0-9]+|[0-9]+ failed' \
    timeout --kill-after=30 2100 bash -c "cd '$root/frontend' && QM_E2E_CONCURRENCY='${QM_E2E_CONCURRENCY:-2}' $e2e_env npm run --silent e2e"
fi

# The desktop window under Xvfb runs inside ctest (desktop_window).

step "done"
[ -n "${ctest_summary:-}" ] && echo "C++ (ctest): $ctest_summary"
echo "$passed passed, $failed failed"
exit "$status"
