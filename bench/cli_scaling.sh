#!/usr/bin/env bash
# tracel-cli -j scaling on every core and on two (taskset -c 0,1):
# bench/cli_scaling.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
cmake --build "$build" --target bench_cli tracel-cli >/dev/null
echo "== every core ($(nproc))"
"$build/bench/bench_cli"
if [[ $(nproc) -ge 2 ]]; then
  echo "== two cores (taskset -c 0,1)"
  taskset -c 0,1 "$build/bench/bench_cli"
fi
