#!/usr/bin/env bash
# Runs every fuzz target for as long as asked (default 300 s each, all at once) and prints
# executions, executions per second and coverage per target; fails on a finding.
#   bash bench/fuzz.sh [seconds] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
exec bash fuzz/run.sh "$seconds" "$@"
