#!/usr/bin/env bash
# Fuzzes the readers of outside text (CSV, .tb0, .rvi, .rvp, .rvh, .rvt,
# JSON, multipart, the table reader on CSV, xlsx, ods and xls, and the
# readers of the upload routes: source detection, normalisation, scenario
# replacement files) with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer. Not part of the normal build or CI.
#
#   scripts/fuzz.sh build                 builds the targets into build-fuzz/
#   scripts/fuzz.sh run [reader...]       fuzzes each reader (all by default)
#
# Settings (environment): QM_FUZZ_SECONDS per reader (600), QM_FUZZ_PARALLEL
# readers at once (3), QM_FUZZ_JOBS for the build (3), QM_FUZZ_BUILD_DIR
# (build-fuzz). Each reader's corpus is build-fuzz/corpus/<reader> (seeded
# from ../shared/fixtures and tests/data/fuzz), its log build-fuzz/logs/ and
# every input that broke it build-fuzz/found/<reader>/: copy those into
# tests/data/fuzz/<reader>/, where the regression test feeds them again.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${QM_FUZZ_SECONDS:-600}"
parallel="${QM_FUZZ_PARALLEL:-3}"
jobs="${QM_FUZZ_JOBS:-3}"
shared="${QM_SHARED_DIR:-$root/../shared}"
readers_all=(csv tb0 rvi rvp rvh rvt json multipart table source normalize replacement)

build_targets() {
  command -v clang++ >/dev/null || { echo "clang++ is needed (Debian package clang)" >&2; exit 1; }
  # The sanitizers are set here rather than by QM_SANITIZE: clang 14 cannot
  # compile Asio's coroutines with UBSan's "function" check.
  local san="-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $san -Wno-unknown-warning-option" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DQM_SANITIZE=OFF -DQM_BUILD_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_DESKTOP=OFF >/dev/null
  local targets=()
  for r in "${readers_all[@]}"; do targets+=("fuzz_$r"); done
  ninja -C "$build" -j "$jobs" "${targets[@]}"
}

# seed <reader> <dir>: the fixtures and saved inputs that suit the reader.
seed() {
  local reader="$1" dir="$2" fx="$shared/fixtures/raven"
  mkdir -p "$dir"
  if [ -d "$root/tests/data/fuzz/$reader" ]; then cp -f "$root/tests/data/fuzz/$reader"/* "$dir"/ 2>/dev/null || true; fi
  case "$reader" in
    csv) [ -d "$fx" ] && for f in "$fx"/outputs/*/*.csv "$fx"/outputs/*/Raven_errors.txt; do
           [ "$(stat -c %s "$f")" -lt 200000 ] && cp -f "$f" "$dir/$(basename "$(dirname "$f")")_$(basename "$f")"
         done ;;
    tb0) for f in "$root"/tests/data/tb0/*/*.tb0; do [ -f "$f" ] && cp -f "$f" "$dir/"; done ;;
    replacement) [ -d "$fx" ] && for f in "$fx"/models/*/*.rvt "$fx"/models/*/*/*.rvt; do
        [ -f "$f" ] && [ "$(stat -c %s "$f")" -lt 200000 ] && cp -f "$f" "$dir/"
      done ;;
    rvi|rvp|rvh|rvt)
      [ -d "$fx" ] && for f in "$fx"/models/*/*."$reader" "$fx"/models/*/*/*."$reader"; do
        [ -f "$f" ] && [ "$(stat -c %s "$f")" -lt 200000 ] && cp -f "$f" "$dir/"
      done ;;
    json) printf '{"a":[1,2.5e3,"x\\u00e9"],"b":{"c":null,"d":true}}' >"$dir/object.json"
          [ -d "$root/resources" ] && find "$root/resources" -name '*.json' -size -64k -exec cp -f {} "$dir/" \; ;;
    table|source|normalize) for f in "$root"/tests/data/import/* "$shared"/fixtures/data/eccc/* "$shared"/fixtures/data/wsc/* \
                 "$shared"/fixtures/data/xlsx/*; do
             [ -f "$f" ] && [ "$(stat -c %s "$f")" -lt 65536 ] && cp -f "$f" "$dir/"
           done ;;
    multipart) printf 'multipart/form-data; boundary=XyZ\n--XyZ\r\nContent-Disposition: form-data; name="files"; filename="m.rvi"\r\nContent-Type: text/plain\r\n\r\n:StartDate 2000-01-01\r\n--XyZ--\r\n' >"$dir/one-part" ;;
  esac
  # An empty corpus still needs one input.
  [ -n "$(ls -A "$dir")" ] || printf 'x' >"$dir/x"
}

run_one() {
  local reader="$1" exe="$build/bench/fuzz/fuzz_$1"
  [ -x "$exe" ] || { echo "missing $exe: run scripts/fuzz.sh build" >&2; return 1; }
  local corpus="$build/corpus/$reader" found="$build/found/$reader" log="$build/logs/$reader.log"
  mkdir -p "$found" "$build/logs"
  seed "$reader" "$corpus"
  echo "fuzzing $reader for ${seconds}s (log $log)"
  # -fork keeps fuzzing after a crash, so one run finds more than one fault.
  # The file readers write their inputs into a scratch folder: keep it in memory.
  local scratch="${TMPDIR:-/tmp}"
  [ -d /dev/shm ] && scratch=/dev/shm
  ( cd "$found" && SPDLOG_LEVEL=off TMPDIR="$scratch" \
      ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1" \
      UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
      "$exe" -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$found/" "$corpus" ) >"$log" 2>&1 || true
  local n
  n="$(find "$found" -maxdepth 1 -type f | wc -l)"
  # The last status line: "#<runs>: cov: ... exec/s <rate> ...".
  echo "$reader: $(grep -aE '^#[0-9]+: cov' "$log" | tail -n1 | grep -oE '^#[0-9]+|exec/s [0-9]+' | tr '\n' ' ')inputs that broke it: $n"
}

case "${1:-}" in
  build) build_targets ;;
  run)
    shift
    readers=("$@")
    [ ${#readers[@]} -gt 0 ] || readers=("${readers_all[@]}")
    running=0
    for r in "${readers[@]}"; do
      run_one "$r" &
      running=$((running + 1))
      if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
    done
    wait
    ;;
  *) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
