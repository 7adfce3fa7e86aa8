#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# tracel-cli -j scaling on every core and on two:
#   bench/cli_scaling.sh [BUILD_DIR]   (default build/release)
# TRACEL_BENCH_TWO_CORES picks the two cores (default 0,1, for taskset -c);
# TRACEL_BENCH_ITERATIONS the runs per -j (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
two="${TRACEL_BENCH_TWO_CORES:-0,1}"
cmake --build "$build" --target bench_cli tracel-cli >/dev/null
echo "== every core ($(nproc))"
"$build/bench/bench_cli" --benchmark_color=false
if [[ $(nproc) -ge 2 ]]; then
  echo "== two cores (taskset -c $two)"
  taskset -c "$two" "$build/bench/bench_cli" --benchmark_color=false
fi
