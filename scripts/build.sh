#!/usr/bin/env bash
# Installs what the build needs, then configures and builds into build/ (BUILD_DIR), and links
# compile_commands.json at the root to that folder's. Arguments of the form -DNAME=VALUE are
# CMake settings, applied to a new or an existing build folder; the others name the targets to
# build (default: everything but the benchmarks).
#   bash scripts/build.sh [-DNAME=VALUE...] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
BUILD_DIR=${BUILD_DIR:-build}
settings=() targets=()
for arg in "$@"; do
  if [[ $arg == -D* ]]; then settings+=("$arg"); else targets+=(--target "$arg"); fi
done
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${settings[@]}" >/dev/null
elif ((${#settings[@]})); then
  cmake -S . -B "$BUILD_DIR" "${settings[@]}" >/dev/null
fi
# Editors find the compile commands at the root.
ln -sfn "$BUILD_DIR/compile_commands.json" compile_commands.json
cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
