#!/usr/bin/env bash
# Prints the module graph as a Mermaid flowchart, read from the CMake targets of a configured
# build folder (cmake --graphviz): every module library and the libraries it links. The
# executable's edges are its own link (cli) and the window module it opens; it also holds every
# module library whole, which is left out of the picture.
#   bash scripts/module_graph.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${1:-build}")
out=$(mktemp -d)
trap 'rm -rf "$out"; rm -f "$BUILD_DIR/CMakeGraphVizOptions.cmake"' EXIT
cat > "$BUILD_DIR/CMakeGraphVizOptions.cmake" <<'EOF'
set(GRAPHVIZ_EXTERNAL_LIBS OFF)
set(GRAPHVIZ_GENERATE_PER_TARGET OFF)
set(GRAPHVIZ_GENERATE_DEPENDERS OFF)
set(GRAPHVIZ_IGNORE_TARGETS "_tests$;_verify_interface_header_sets$;^velmora_test_support$;^velmora_layering_probe$;^bench_;^embed_assets$;^gtest;^gmock")
EOF
cmake --graphviz="$out/modules.dot" "$BUILD_DIR" >/dev/null
awk '
  /\[ label = "/ {
    match($0, /"node[0-9]+"/); id = substr($0, RSTART, RLENGTH)
    match($0, /label = "[^"]+"/); name = substr($0, RSTART + 9, RLENGTH - 10)
    sub(/^velmora_/, "", name)
    label[id] = name; nodes[name] = 1
  }
  / -> / && !/legendNode/ {
    split($0, part, "\"")
    from = label["\"" part[2] "\""]; to = label["\"" part[4] "\""]
    if (from == "velmora" && $0 ~ /dotted/ && to != "cli") next
    edge[from, to] = 1; order[++n] = from SUBSEP to
  }
  END {
    # What a module reaches through others is left out: an edge is drawn only when no longer
    # path joins the same two modules.
    for (a in nodes) for (b in nodes) reach[a, b] = edge[a, b]
    for (k in nodes) for (a in nodes) for (b in nodes)
      if (reach[a, k] && reach[k, b]) reach[a, b] = 1
    print "flowchart TD"
    print "  platform[\"platform (velmora_desktop.so)\"]"
    for (i = 1; i <= n; i++) {
      split(order[i], e, SUBSEP)
      implied = 0
      for (c in nodes) if (c != e[2] && edge[e[1], c] && reach[c, e[2]]) implied = 1
      if (!implied) print "  " e[1] " --> " e[2]
    }
    # The window module links no module library (the executable holds them): it compiles
    # against the headers of desktop and those below (src/platform/CMakeLists.txt).
    print "  platform -. headers .-> desktop"
  }
' "$out/modules.dot"
