#!/usr/bin/env bash
# Builds and runs the benchmarks; prints their tables.
#   bench/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target pump_benchmark memory_benchmark fidelity_benchmark \
  window_limits_benchmark
"$build/bench/pump_benchmark"
"$build/bench/memory_benchmark"
"$build/bench/fidelity_benchmark"
"$build/bench/window_limits_benchmark"
bash "$root/bench/live_cpu.sh" "$build"
