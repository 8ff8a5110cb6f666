#!/usr/bin/env bash
# Builds every C++ target with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan
# (-O1, no benchmarks; warnings are the plain build's concern) and runs every test there but the
# window's, which need the real window, and one whose first scan of 2500 documents outlasts the
# database's busy timeout at this speed; those run in the plain build. Any sanitizer report
# fails the run: a report ends its process with a failure, and every report is also written to a
# folder that must stay empty, so a report from a child whose exit status a test does not check
# still counts. Arguments are extra CMake settings for a new build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
if [ ! -f "$ASAN_BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$ASAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g" \
    -DVELMORA_SANITIZE=address,undefined -DVELMORA_BUILD_BENCH=OFF \
    "$@" >/dev/null
fi
cmake --build "$ASAN_BUILD_DIR" -j "$(nproc)"

reports=$(mktemp -d)
chmod 1777 "$reports"  # children run as nobody write here too
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan"
status=0
ctest --test-dir "$ASAN_BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600 \
  -E '^(e2e\.window\.|layering\.|FirstScan\.ConcurrentRequestsWaitForItAndAnswerFromIt$)' || status=$?
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/*
  echo "sanitizer reports above" >&2
  status=1
fi
exit "$status"
