#!/usr/bin/env bash
# Builds the program and runs its main job. With arguments they go to `velmora` unchanged.
# Without any, and until the desktop window exists, the main job is the command line on the
# sample workspace kept in the repository: a search, then a Markdown context pack.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
if (($#)); then
  exec "$BUILD_DIR/velmora" "$@"
fi
workspace=samples/workspace
query=${VELMORA_QUERY:-how do agents read the workspace}
echo "\$ velmora search \"context pack\" --workspace $workspace --limit 3"
"$BUILD_DIR/velmora" search "context pack" --workspace "$workspace" --limit 3
echo
echo "\$ velmora context \"$query\" --workspace $workspace --format markdown"
exec "$BUILD_DIR/velmora" context "$query" --workspace "$workspace" --format markdown
