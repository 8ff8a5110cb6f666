#!/usr/bin/env bash
# The page benchmark: typing into a 200 KB document, opening a 1 MB document and drawing a 4000-entry
# folder, each with the preview shown and without it. Prints its figures; asserts no speed.
#   PAGE_BENCH_KEYS (150) keystrokes, PAGE_BENCH_INTERVAL_MS (60) between them.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/npm_ci.sh web
cd web
NODE_ENV=production exec npx vitest run --config bench/vitest.config.ts --silent=false
