#!/usr/bin/env bash
# Formats the code: clang-format over the tracked C and C++ files (.clang-format), Prettier over
# the page (web/.prettierrc.json). With --check, changes nothing and fails listing what differs
# (scripts/format_check.sh). Further arguments pick one side: cpp or web (both by default).
set -euo pipefail
cd "$(dirname "$0")/.."
check=false
if [ "${1:-}" = --check ]; then
  check=true
  shift
fi
sides=(cpp web)
if (($#)); then sides=("$@"); fi

for side in "${sides[@]}"; do
  case $side in
  cpp)
    bash scripts/deps.sh
    mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.c' '*.cc')
    # clang-format-14 by name (Debian 12's): another version lays out some lines otherwise.
    if $check; then
      # Files in batches: most of a lone clang-format's time is its start. Each line it would
      # change is a warning naming the file.
      status=0
      out=$(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P "$(nproc)" \
        clang-format-14 --dry-run --Werror 2>&1) || status=$?
      differ=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/  \1/p' \
        <<<"$out" | sort -u)
      if [ -n "$differ" ]; then
        echo "C and C++ files not formatted (bash scripts/format.sh cpp):" >&2
        echo "$differ" >&2
        exit 1
      elif ((status)); then
        echo "$out" >&2
        exit 1
      fi
    else
      printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" clang-format-14 -i
    fi
    ;;
  web)
    bash scripts/npm_ci.sh web
    if $check; then
      (cd web && npm run --silent format:check)
    else
      (cd web && npm run --silent format)
    fi
    ;;
  *)
    echo "usage: $0 [--check] [cpp] [web]" >&2
    exit 2
    ;;
  esac
done
