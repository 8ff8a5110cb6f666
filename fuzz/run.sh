#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan, UBSan) into build-fuzz/ and runs each one
# for the given number of seconds, all at once, from its seed corpus in fuzz/corpus/<target>/.
# Prints one line per target (executions, executions per second, coverage: edges and features)
# and fails when any target reports a finding: a sanitizer error, a failed check, a time bound
# exceeded, a hang or running out of memory. The inputs it finds stay in the build folder; the
# repository's seeds are never changed.
#
#   bash fuzz/run.sh <seconds> [target...]     (a target is a fuzz/<target>.cpp; default all)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh <seconds> [target...]}
shift

source scripts/stage.sh
bash scripts/deps.sh
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
# -O1 and line tables, as fuzzing builds commonly use: a fifth less compile time than -O2 with
# full debug information, and a finding's stack needs only the lines.
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DVELMORA_FUZZ=ON >/dev/null
fi
targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in fuzz/*.cpp; do
    name=$(basename "$src" .cpp)
    [ "$name" = checks ] || targets+=("$name")
  done
fi
stage "fuzz build" cmake --build "$BUILD_DIR" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

out="$BUILD_DIR/runs"
rm -rf "$out"
mkdir -p "$out"
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
# Use-after-return checks make every thrown exception (the JSON reader's refusals) clear a
# fake stack: they cost more than half the speed and find little here.
export ASAN_OPTIONS=detect_stack_use_after_return=0:${ASAN_OPTIONS:-}
export UBSAN_OPTIONS=print_stacktrace=1:${UBSAN_OPTIONS:-}
if [ -n "$symbolizer" ]; then
  export ASAN_SYMBOLIZER_PATH=$(readlink -f "$symbolizer")
fi

# Every target at once; the table, then any finding in detail.
run_targets() {
  pids=()
  for t in "${targets[@]}"; do
    mkdir -p "$out/$t/corpus"
    # A hang or a path far past its time bound ends the input after 25 s (or the whole run, when
    # shorter), so it is reported within the run instead of stopping it.
    per_input=$(( seconds < 25 ? seconds + 5 : 25 ))
    (
      start=$SECONDS
      status=0
      "$BUILD_DIR/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout="$per_input" \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$out/$t/" \
        "$out/$t/corpus" "fuzz/corpus/$t" >"$out/$t/log" 2>&1 || status=$?
      echo $((SECONDS - start)) >"$out/$t/seconds"
      exit $status
    ) &
    pids+=($!)
  done

  failed=0
  printf '%-14s %12s %10s %8s %9s %8s %s\n' target executions exec/s edges features seconds result
  for i in "${!targets[@]}"; do
    t=${targets[$i]}
    status=0
    wait "${pids[$i]}" || status=$?
    log="$out/$t/log"
    final_stat() { sed -n "s/^stat::$1: *//p" "$log" | tail -1; }
    last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
    cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$last")
    ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$last")
    result=ok
    ((status == 0)) || { result=FINDING; failed=1; }
    printf '%-14s %12s %10s %8s %9s %8s %s\n' "$t" "$(final_stat number_of_executed_units)" \
      "$(final_stat average_exec_per_sec)" "${cov:-?}" "${ft:-?}" "$(cat "$out/$t/seconds")" \
      "$result"
  done

  if ((failed)); then
    for t in "${targets[@]}"; do
      log="$out/$t/log"
      grep -qE '^(finding:|==[0-9]+==ERROR|SUMMARY:)|runtime error:|Test unit written' "$log" ||
        continue
      echo
      echo "== $t ($log)"
      # The finding and its first lines of detail, then where libFuzzer saved the input.
      grep -m1 -A12 -E '^finding:|==[0-9]+==ERROR|runtime error:' "$log" || true
      grep -E 'Test unit written|SUMMARY:' "$log" || true
    done
    return 1
  fi
}
stage "fuzz runs, ${seconds} s each" run_targets
