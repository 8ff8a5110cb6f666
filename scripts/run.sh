#!/usr/bin/env bash
# Builds what the main job needs and runs it. With arguments they go to `velmora` unchanged.
# Without any: the desktop window on the sample workspace kept in the repository when a
# display is there (DISPLAY or WAYLAND_DISPLAY); otherwise the command line on the same
# workspace: a search, then a Markdown context pack.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${BUILD_DIR:-build}
# The executable, its window module and the page; not the test suites.
bash scripts/build.sh velmora
if (($#)); then
  exec "$BUILD_DIR/velmora" "$@"
fi
workspace=samples/workspace
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$BUILD_DIR/velmora" "$PWD/$workspace"
fi
echo "(no display: the desktop window needs DISPLAY or WAYLAND_DISPLAY; showing the command line instead)"
query=${VELMORA_QUERY:-how do agents read the workspace}
echo "\$ velmora search \"context pack\" --workspace $workspace --limit 3"
"$BUILD_DIR/velmora" search "context pack" --workspace "$workspace" --limit 3
echo
echo "\$ velmora context \"$query\" --workspace $workspace --format markdown"
exec "$BUILD_DIR/velmora" context "$query" --workspace "$workspace" --format markdown
