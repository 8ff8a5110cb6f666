#!/usr/bin/env bash
# The page benchmark: typing into a 200 KB document, opening a 1 MB document and drawing a 4000-entry
# folder (web/bench/page.bench.tsx); switching between two 1 MB documents and auto-saving one
# (web/bench/documents.bench.tsx); each with the preview shown and without it. Then, built in the
# build folder given (default ./build), the native half of a 1 MB save and open
# (bench_document_io), and the same page measures in the real window (bench/page/window.mjs, with
# the build's velmora under Xvfb). Prints its figures; asserts no speed.
#   PAGE_BENCH_KEYS (150) keystrokes, PAGE_BENCH_INTERVAL_MS (60) between them;
#   DOCUMENT_BENCH_ROUNDS (6) document switches and auto-saves.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
bash scripts/npm_ci.sh web
(cd web && NODE_ENV=production npx vitest run --config bench/vitest.config.ts --silent=false)
BUILD_DIR=$build bash scripts/build.sh bench_document_io velmora >&2
"$build/bench/bench_document_io"
if [ -x "$build/velmora" ] && command -v Xvfb >/dev/null && command -v WebKitWebDriver >/dev/null; then
  VELMORA_BINARY="$build/velmora" node bench/page/window.mjs
else
  echo "the window figures need $build/velmora, Xvfb and WebKitWebDriver"
fi
