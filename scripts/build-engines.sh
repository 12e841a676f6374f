#!/usr/bin/env bash
# Builds the real Raven and the serial Ostrich from the sources in ../shared
# into a cache outside the work tree, once per machine, and prints where the
# executables are:
#   RAVEN=<path>
#   OSTRICH=<path>
# With --env the lines are printed as `export QM_REAL_RAVEN=...` and
# `export QM_REAL_OSTRICH=...` for `eval`.
#
# The cache folder is ${XDG_CACHE_HOME:-~/.cache}/quillmoor-engines/<program>-<hash>/
# where <hash> is a hash of the program's source files, so a changed source
# is built anew and an unchanged one is taken from the cache. The sources are
# read where they are and never copied into the work tree.
#
# Exit status 0 when both were built or found, 3 when ../shared (or one of the
# sources) is absent, other non-zero on a build failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
shared="${QM_SHARED_DIR:-$root/../shared}"
raven_src="$shared/raven-4.12"
ostrich_src="$shared/ostrich"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quillmoor-engines"
jobs="${QM_ENGINE_JOBS:-$(nproc)}"
mode="plain"
[ "${1:-}" = "--env" ] && mode="env"

log() { echo "build-engines: $*" >&2; }

if [ ! -f "$raven_src/CMakeLists.txt" ] || [ ! -d "$ostrich_src/src" ]; then
  log "no Raven or Ostrich source under $shared; nothing built"
  exit 3
fi

# hash_tree <dir>: one hash over every file's path and content.
hash_tree() {
  (cd "$1" && find . -type f ! -name ORIGIN.md -print0 | LC_ALL=C sort -z |
    xargs -0 sha256sum | sha256sum | cut -c1-16)
}

mkdir -p "$cache"
raven_dir="$cache/raven-$(hash_tree "$raven_src")"
ostrich_dir="$cache/ostrich-$(hash_tree "$ostrich_src")"

build_raven() {
  local tmp
  tmp="$(mktemp -d "$cache/.raven-build.XXXXXX")"
  log "building Raven into $raven_dir"
  cmake -S "$raven_src" -B "$tmp/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_DISABLE_FIND_PACKAGE_HDF5=ON >"$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log" >&2; return 1; }
  cmake --build "$tmp/build" --target Raven -j "$jobs" >"$tmp/build.log" 2>&1 ||
    { tail -n 50 "$tmp/build.log" >&2; return 1; }
  mkdir -p "$tmp/out"
  cp "$tmp/build/Raven" "$tmp/out/Raven"
  "$tmp/out/Raven" -v </dev/null >"$tmp/out/version.txt" 2>&1 || true
  rm -rf "$raven_dir"
  mv "$tmp/out" "$raven_dir"
  rm -rf "$tmp"
}

build_ostrich() {
  local tmp
  tmp="$(mktemp -d "$cache/.ostrich-build.XXXXXX")"
  log "building Ostrich into $ostrich_dir"
  mkdir -p "$tmp/obj" "$tmp/out"
  # One compile per file, in parallel; the same flags as its own `make GCC`.
  find "$ostrich_src/src" -maxdepth 1 -name '*.cpp' -print0 |
    xargs -0 -P "$jobs" -I{} sh -c \
      'g++ -std=c++17 -O2 -w -I"$1/include" -I"$1/extern/stubs/memory" -c "$2" -o "$3/$(basename "$2").o"' \
      _ "$ostrich_src" {} "$tmp/obj" >"$tmp/build.log" 2>&1 ||
    { tail -n 50 "$tmp/build.log" >&2; return 1; }
  find "$ostrich_src/extern/stubs/memory" -maxdepth 1 -name '*.c' -print0 |
    xargs -0 -P "$jobs" -I{} sh -c \
      'gcc -O2 -w -I"$1/include" -I"$1/extern/stubs/memory" -c "$2" -o "$3/$(basename "$2").o"' \
      _ "$ostrich_src" {} "$tmp/obj" >>"$tmp/build.log" 2>&1 ||
    { tail -n 50 "$tmp/build.log" >&2; return 1; }
  g++ "$tmp"/obj/*.o -ldl -lstdc++fs -o "$tmp/out/Ostrich" >>"$tmp/build.log" 2>&1 ||
    { tail -n 50 "$tmp/build.log" >&2; return 1; }
  rm -rf "$ostrich_dir"
  mv "$tmp/out" "$ostrich_dir"
  rm -rf "$tmp"
}

# One build at a time per machine; a second caller waits and then finds the
# cache filled.
exec 9>"$cache/.lock"
flock 9
pids=()
if [ ! -x "$raven_dir/Raven" ]; then build_raven & pids+=("$!"); fi
if [ ! -x "$ostrich_dir/Ostrich" ]; then build_ostrich & pids+=("$!"); fi
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=1; done
flock -u 9
[ "$rc" -eq 0 ] || { log "build failed"; exit 1; }

if [ "$mode" = "env" ]; then
  printf 'export QM_REAL_RAVEN=%q\nexport QM_REAL_OSTRICH=%q\n' "$raven_dir/Raven" "$ostrich_dir/Ostrich"
else
  echo "RAVEN=$raven_dir/Raven"
  echo "OSTRICH=$ostrich_dir/Ostrich"
fi
