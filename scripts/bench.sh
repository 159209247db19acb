#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one. Extra arguments go to every program
# (for example --benchmark_filter=String).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLIM_BENCH=ON -DPLIM_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
for program in "$build"/bench_*; do
	[ -x "$program" ] || continue
	echo "== $(basename "$program")"
	"$program" "$@"
done
