#!/usr/bin/env bash
# Runs today's fuzz targets against commits from before two fixed defects and prints how long
# each target took to report it:
#   json-string  75151a8  json       a JSON string holding a bad UTF-8 byte was read in
#                                    quadratic time (fixed by 88c391a)
#   crlf-blocks  77b6b40  bilingual  a bilingual document was not cut into blocks at "\r\n"
#                                    empty lines (fixed by fd656d0)
# Each commit is checked out in a temporary worktree (/tmp/old-<name>, removed afterwards), the
# fuzz folder and the few helpers the targets call that the old tree lacks are copied in, and
# fuzz/run.sh builds and runs the one target as the test command does. A line per case and
# seed set: the finding (or none) and the seconds to it; the logs stay in /tmp/old-fuzz-logs.
#
#   bash bench/fuzz_old_defects.sh [seconds] [name...]   (default 30 s, both cases)
#
# Every case runs twice: from the repository's seeds (as the test command runs) and from an
# empty corpus, which shows the target finds the defect without a seed written for it.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD
seconds=${1:-30}
shift || true

declare -A commit=([json-string]=75151a8 [crlf-blocks]=77b6b40)
declare -A target=([json-string]=json [crlf-blocks]=bilingual)
names=("$@")
((${#names[@]})) || names=(json-string crlf-blocks)

# What the targets call that came after the old commits: the translation memory's reset and
# the tests' percent-encoder. Both are additions; the code around them is unchanged. And the
# stage timer fuzz/run.sh prints with.
overlay=(fuzz src/translation/memory.cpp src/translation/memory.hpp tests/support/percent_encode.hpp
  scripts/stage.sh)

logs=/tmp/old-fuzz-logs
mkdir -p "$logs"
results=()
for name in "${names[@]}"; do
  tree=/tmp/old-$name
  t=${target[$name]}
  git worktree remove --force "$tree" 2>/dev/null || true
  git worktree add --detach "$tree" "${commit[$name]}" >/dev/null
  trap 'git -C "$here" worktree remove --force "$tree" 2>/dev/null || true' EXIT
  for path in "${overlay[@]}"; do
    rm -rf "${tree:?}/$path"
    mkdir -p "$(dirname "$tree/$path")"
    cp -r "$path" "$tree/$path"
  done
  # The checked form of the conversion back came with the CRLF fix: older trees check the
  # lenient form only.
  if ! grep -q convert_jp_to_en_checked "$tree/src/translation/bilingual.hpp"; then
    sed -i '/convert_jp_to_en_checked/,+1d' "$tree/fuzz/bilingual.cpp"
  fi
  # The updater came later: its targets and its library are left out of older trees.
  if [ ! -d "$tree/src/updater" ]; then
    rm "$tree/fuzz/update_package.cpp" "$tree/fuzz/minisign.cpp"
    sed -i 's/ velmora_updater)/)/; /fuzz_minisign/d' "$tree/fuzz/CMakeLists.txt"
  fi
  # The old build has no fuzz configuration: the same two hooks as today's CMakeLists.txt.
  sed -i '/^option(VELMORA_BUILD_BENCH/a\
option(VELMORA_FUZZ "fuzz build" OFF)\
if(VELMORA_FUZZ)\
  include(fuzz/sanitizers.cmake)\
endif()' "$tree/CMakeLists.txt"
  printf '\nif(VELMORA_FUZZ)\n  add_subdirectory(fuzz)\nendif()\n' >>"$tree/CMakeLists.txt"

  for seeds in repository none; do
    if [ "$seeds" = none ]; then
      rm -rf "${tree:?}/fuzz/corpus/$t"
      mkdir -p "$tree/fuzz/corpus/$t"
    fi
    log="$logs/$name-$seeds.log"
    status=0
    # The old build does not choose ccache itself.
    CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache \
      FUZZ_BUILD_DIR="$tree/build-fuzz" bash "$tree/fuzz/run.sh" "$seconds" "$t" >"$log" 2>&1 ||
      status=$?
    took=$(cat "$tree/build-fuzz/runs/$t/seconds" 2>/dev/null || echo '?')
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$tree/build-fuzz/runs/$t/log" |
      tail -1)
    finding=$(grep -m1 -A1 '^finding:' "$log" | tr '\n' ' ' | cut -c1-110 || true)
    if ((status == 0)); then
      finding="no finding"
    elif [ -z "$finding" ]; then
      finding="failed, see $log"
    fi
    results+=("$(printf '%-12s %-8s %-10s %8s %8s  %s' "$name" "${commit[$name]}" "$seeds" \
      "$took" "${execs:-?}" "$finding")")
  done
  git worktree remove --force "$tree"
  trap - EXIT
done

printf '%-12s %-8s %-10s %8s %8s  %s\n' case commit seeds seconds execs result
printf '%s\n' "${results[@]}"
