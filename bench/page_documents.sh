#!/usr/bin/env bash
# The page's document flows with 1 MB documents: opening, switching and auto-saving in the whole
# page under jsdom (web/bench/documents.bench.tsx), then the native half of a save and an open
# (bench_document_io, taken from the build folder given, default ./build).
#
#   bash bench/page_documents.sh [build-folder]      ROUNDS=n sets the page's rounds (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/npm_ci.sh web
(cd web && npm run bench --silent 2>&1) | sed -n '/^page documents/,/^$/p'
if [ -x "$build/bench/bench_document_io" ]; then
  "$build/bench/bench_document_io"
else
  echo "bench_document_io is not built in $build: cmake --build $build --target bench_document_io"
fi
