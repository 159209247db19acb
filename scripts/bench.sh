#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one. Extra arguments go to every program
# (for example --benchmark_filter=String). Without any, each benchmark runs 7 times, interleaved
# in random order, and only the aggregates are printed: read ratios from the medians, as one run
# on a shared machine swings widely. PLIM_JOBS sets the build parallelism (default 3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# What the programs compare against: RapidJSON and nlohmann/json beside the JSON rows (header-only;
# without them bench_json has no comparison rows); cp and mv come with coreutils.
"$root/scripts/deps.sh" rapidjson-dev nlohmann-json3-dev
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLIM_BENCH=ON -DPLIM_TESTS=OFF
cmake --build "$build" -j "${PLIM_JOBS:-3}"
if [ "$#" -eq 0 ]; then
	set -- --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
		--benchmark_report_aggregates_only=true
fi
for program in "$build"/bench_*; do
	[ -x "$program" ] || continue
	echo "== $(basename "$program")"
	"$program" "$@"
done
