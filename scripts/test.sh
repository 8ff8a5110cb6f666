#!/usr/bin/env bash
# Builds what the tests need, each piece once, and runs every test, printing each stage's time:
#   - the C++ formatting check, the page's checks (type check, ESLint, Prettier) and Vitest suites;
#   - the plain build (build-plain/, warnings as errors): the product and what its end-to-end and
#     window tests run, its header sets each compiled alone, then those tests (the real window
#     under Xvfb among them);
#   - the sanitized build (build-asan/, scripts/sanitized_test.sh): the product and every
#     GoogleTest suite under AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
#     then every test but the window's;
#   - the fuzz build (build-fuzz/, fuzz/run.sh): every fuzz target for 30 s.
# No benchmark is built. Compiles go through ccache (CMakeLists.txt), so a second run in the
# same folder compiles only what changed (a clone in another folder recompiles the one-unit
# modules and test folders: CMake names their files by absolute path). A developer's build/ is
# left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage.sh
export BUILD_DIR=${PLAIN_BUILD_DIR:-build-plain}
TIMEFORMAT="== all stages: %0R s, CPU %0U s user + %0S s system"
time {
  stage "packages" bash -c 'bash scripts/deps.sh && bash scripts/npm_ci.sh web &&
    bash scripts/npm_ci.sh tests/e2e/mcp'
  # The C++ as clang-format writes it (the page's formatting is checked by its own tests).
  stage "format check" bash scripts/format_check.sh cpp
  stage "page checks and tests" bash scripts/web_test.sh
  # Line tables are debug information enough for a test build's backtraces.
  stage "plain build" bash scripts/build.sh -DVELMORA_WERROR=ON -DVELMORA_UNIT_TESTS=OFF \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  # Every module header compiled on its own against its module's declared dependencies.
  stage "header sets" cmake --build "$BUILD_DIR" -j "$(nproc)" \
    --target all_verify_interface_header_sets
  stage "plain tests" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600
  bash scripts/sanitized_test.sh
  bash fuzz/run.sh 30
}
