#!/usr/bin/env bash
# Builds one benchmark, bench/<name>.cpp, in build/ (BUILD_DIR), with the executable some of them
# start, and runs it with the arguments given; it prints its figures.
#   bash bench/run.sh <name> [arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:?usage: bench/run.sh <name> [arguments...]}
shift
export BUILD_DIR=${BUILD_DIR:-build}
bash scripts/build.sh "bench_$name" velmora >&2
exec "$BUILD_DIR/bench/bench_$name" "$@"
