#!/usr/bin/env bash
# Builds the interface and the programs into a build folder, saying what it
# does; ninja shows its progress, and the end says what the compiler cache
# gave.
#   scripts/build.sh <build-dir> [extra cmake options...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?build folder}"
shift
if [ -f "$root/frontend/package.json" ]; then
  echo "build: the interface (type check and vite, a minute or two)"
  (cd "$root/frontend" && npm run --silent build)
fi
jobs="${QM_BUILD_JOBS:-$(nproc)}"
echo "build: configuring $build"
cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
# The compiler cache's counts before and after (the cache is the machine's:
# its counts are read, never reset).
cache_counts() {
  ccache --print-stats 2>/dev/null |
    awk -F'\t' '$1=="direct_cache_hit"||$1=="preprocessed_cache_hit"{h+=$2} $1=="cache_miss"{m+=$2} END{print h+0, m+0}'
}
have_ccache=""
command -v ccache >/dev/null 2>&1 && have_ccache=1
[ -n "$have_ccache" ] && read -r hits0 misses0 < <(cache_counts)
echo "build: compiling with $jobs jobs"
ninja -C "$build" -j "$jobs"
if [ -n "$have_ccache" ]; then
  read -r hits1 misses1 < <(cache_counts)
  echo "build: compiler cache: $((hits1 - hits0)) hits, $((misses1 - misses0)) misses (this machine, during the build)"
fi
