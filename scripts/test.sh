#!/usr/bin/env bash
# Builds everything and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
# The MCP end-to-end suite drives the binary with the official SDK client from npm.
bash scripts/npm_ci.sh tests/e2e/mcp
# The C++ as clang-format writes it (the page's formatting is checked by its own tests).
bash scripts/format_check.sh cpp
bash scripts/web_test.sh
# CI treats a compiler warning as an error.
bash scripts/build.sh -DVELMORA_WERROR=ON
BUILD_DIR=${BUILD_DIR:-build}
# Every module header compiled on its own against its module's declared dependencies.
cmake --build "$BUILD_DIR" -j "$(nproc)" --target all_verify_interface_header_sets
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" --timeout 600
# Every fuzz target for 30 s, all at once: any finding fails the run.
bash fuzz/run.sh 30
# The same code under AddressSanitizer and UndefinedBehaviorSanitizer.
bash scripts/sanitized_test.sh
