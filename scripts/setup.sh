#!/usr/bin/env bash
# Installs what Quillmoor needs: the Debian packages of
# scripts/debian-packages.txt and the interface's npm packages (npm ci from
# the committed package-lock.json). Quick when everything is present.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

mapfile -t wanted < <(grep -v '^\s*#' "$root/scripts/debian-packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js 20 or newer with npm (the machine usually has them; Debian's own
# nodejs is the fallback).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# npm packages, reinstalled only when the lock file changed.
if [ -f "$root/frontend/package-lock.json" ]; then
  stamp="$root/frontend/node_modules/.quillmoor-lock-stamp"
  sum="$(sha256sum "$root/frontend/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    echo "setup: npm ci"
    (cd "$root/frontend" && npm ci --no-audit --no-fund)
    echo "$sum" > "$stamp"
  fi
fi
echo "setup: done"
