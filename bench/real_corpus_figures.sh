#!/usr/bin/env bash
# The engine figures on the real Markdown corpus of bench/real_corpus.sh, at 1x, 6x and 12x: first
# scan beside bare FTS5 loads of the same chunks and of the documents whole, database size and
# peak memory (bench_scan);
# rescans with nothing and 1% changed, the freshness check and MCP edit-to-answer
# (bench_freshness);
# whole-process searches beside `rg -l -i` and 500 MCP calls per term (bench_cli); the document
# API under wrk at 1, 8 and 64 connections beside the server's floor, and searches while files
# change (bench_gateway_requests); the ranking compared with ORDER BY bm25 (bench_search).
#
#   bench/real_corpus_figures.sh [BUILD_DIR] [CORPUS_DIR] [SIZES]   (SIZES default "1x 6x 12x")
#
# The corpus is assembled first when CORPUS_DIR holds none.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
corpus=${2:-${TMPDIR:-/tmp}/velmora-real-corpus}
rare=${RARE_TERM:-idempotent}
common=${COMMON_TERM:-function}
sizes=${3:-1x 6x 12x}
[ -d "$corpus/12x" ] || bash "$here/real_corpus.sh" "$corpus"
BUILD_DIR=$build bash "$here/../scripts/build.sh" bench_scan bench_freshness bench_cli \
  bench_gateway_requests bench_search velmora >&2
# Other work on the machine weighs on each figure and its baseline alike; the load says how much.
run() {
  echo "-- $(basename "$1"), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  "$@"
}
for size in $sizes; do
  echo "== $size corpus: $corpus/$size (rare term: $rare, common term: $common)"
  run "$build/bench/bench_scan" --folder "$corpus/$size" --runs 3
  run "$build/bench/bench_freshness" --folder "$corpus/$size"
  run "$build/bench/bench_cli" --folder "$corpus/$size" --rare "$rare" --common "$common" --runs 11
  run "$build/bench/bench_gateway_requests" --folder "$corpus/$size" --rare "$rare" \
    --common "$common" --seconds 3
  run "$build/bench/bench_search" --folder "$corpus/$size" --compare 300
done
