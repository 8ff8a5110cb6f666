#!/usr/bin/env bash
# Installs what the build needs, then configures and builds everything into build/, and links
# compile_commands.json at the root to that folder's. Arguments are CMake settings
# (-DNAME=VALUE), applied to a new or an existing build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
elif (($#)); then
  cmake -S . -B "$BUILD_DIR" "$@" >/dev/null
fi
# Editors find the compile commands at the root.
ln -sfn "$BUILD_DIR/compile_commands.json" compile_commands.json
cmake --build "$BUILD_DIR" -j "$(nproc)"
