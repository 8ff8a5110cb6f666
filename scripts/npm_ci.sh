#!/usr/bin/env bash
# Installs one folder's npm packages exactly as its package-lock.json pins them. Idempotent and
# offline-safe: `npm ci` runs only when the lock file changed since the last install there.
set -euo pipefail
dir=$1
if ! command -v npm >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "npm is missing (run as root to install nodejs and npm)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
stamp="$dir/node_modules/.velmora-lock.sha256"
want=$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
(cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
echo "$want" >"$stamp"
