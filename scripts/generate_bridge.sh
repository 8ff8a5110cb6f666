#!/usr/bin/env bash
# Writes web/src/generated/bridge.ts, the page's typed bridge, from the native command table
# (tools/generate_bridge), building the tool in build/ (BUILD_DIR) first.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  bash scripts/deps.sh
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD_DIR" --target generate_bridge
mkdir -p web/src/generated
"$BUILD_DIR/tools/generate_bridge" web/src/generated/bridge.ts
