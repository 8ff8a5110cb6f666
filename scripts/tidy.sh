#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the plain build's sources, or over the files the
# arguments match (regular expressions, as run-clang-tidy takes them). Not part of the test
# command: a full run takes many CPU-minutes. Needs clang-tidy 16 and the compile commands of a
# configured build folder (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if ! command -v run-clang-tidy-16 >/dev/null; then
  echo "clang-tidy 16 is missing (apt-get install clang-tidy-16)" >&2
  exit 1
fi
# By default the sources, tests and benchmarks, but the layering probe, which must not compile.
if (($# == 0)); then set -- "^$PWD/(src|bench|tools)/" "^$PWD/tests/(?!layering/)"; fi
exec run-clang-tidy-16 -p "$BUILD_DIR" -j "$(nproc)" -quiet "$@"
