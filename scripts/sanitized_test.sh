#!/usr/bin/env bash
# Builds the product and every GoogleTest suite with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan (-O1, the suites' own files -O0, line tables only, warnings as errors, no
# benchmarks, executables position-dependent) and runs every test there but the window's, which
# need the real window and run in the plain build. The first-scan race runs alone after the
# others: its 2500-document scan must end within the database's busy timeout, which the
# instrumented code misses when every core is busy. Any sanitizer report fails the run: a report
# ends its process with a failure, and every report is also written to a folder that must stay
# empty, so a report from a child whose exit status a test does not check still counts.
# Arguments are extra CMake settings.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
bash scripts/deps.sh
ASAN_BUILD_DIR=${ASAN_BUILD_DIR:-build-asan}
cmake -S . -B "$ASAN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  -DVELMORA_SANITIZE=address,undefined -DVELMORA_WERROR=ON -DVELMORA_BUILD_BENCH=OFF \
  -DVELMORA_TEST_COMPILE_OPTIONS=-O0 \
  "$@" >/dev/null
stage "sanitized build" cmake --build "$ASAN_BUILD_DIR" -j "$(nproc)"

reports=$(mktemp -d)
chmod 1777 "$reports"  # children run as nobody write here too
trap 'rm -rf "$reports"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:log_path=$reports/ubsan"
status=0
alone='^FirstScan\.ConcurrentRequestsWaitForItAndAnswerFromIt$'
stage "sanitized tests" ctest --test-dir "$ASAN_BUILD_DIR" --output-on-failure -j "$(nproc)" \
  --timeout 600 -E "^(e2e\.window\.|layering\.)|$alone" || status=$?
stage "sanitized first-scan race" ctest --test-dir "$ASAN_BUILD_DIR" --output-on-failure \
  --timeout 600 -R "$alone" || status=$?
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/*
  echo "sanitizer reports above" >&2
  status=1
fi
exit "$status"
