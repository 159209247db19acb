#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz, makes their seed
# corpus with the library's own writers, and runs each target for SECONDS (default 60), FUZZ_JOBS
# targets at a time (default 2).
#   ./scripts/fuzz.sh [SECONDS] [TARGET...]
# What a target finds is written to build/fuzz/findings/<target>/ (log.txt and the crash input);
# the corpus grows in build/fuzz/corpus/<target>/. With FUZZ_KEEP_GOING=1 a target goes on after
# a finding (libFuzzer's fork mode), so one run collects every fault it meets. Not part of CI: CI
# replays the seeds and the kept regression inputs (fuzz/regressions/) in the ordinary build.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
case "$seconds" in
	''|*[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac
parallel="${FUZZ_JOBS:-2}"
case "$parallel" in
	''|*[!0-9]*|0) echo "FUZZ_JOBS must be a positive number" >&2; exit 2 ;;
esac

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
	# Every target the build knows, in the order of its list.
	read -r -a targets <<<"$(sed -n '/^set(PLIM_FUZZ_TARGETS/,/)/p' "$root/fuzz/Targets.cmake" |
		sed 's/set(PLIM_FUZZ_TARGETS//; s/)//' | tr '\n' ' ')"
fi

build="$root/build/fuzz"
jobs="${FUZZ_BUILD_JOBS:-4}"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j "$jobs" --target make_seeds "${targets[@]}"

corpus="$build/corpus"
"$build/make_seeds" "$corpus"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

# One target's run; its status file says whether it found something.
run_one() {
	local target="$1"
	local findings="$build/findings/$target"
	local extra=()
	mkdir -p "$findings" "$corpus/$target"
	rm -f "$findings/status"
	# The command-line parser prints every error it meets: its output is not kept.
	[ "$target" = fuzz_command_line ] && extra+=(-close_fd_mask=3)
	[ "${FUZZ_KEEP_GOING:-0}" = 1 ] && extra+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
	touch "$findings/.start"
	local result=0
	"$build/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
		-artifact_prefix="$findings/" -print_final_stats=1 "${extra[@]}" "$corpus/$target" \
		>"$findings/log.txt" 2>&1 || result=$?
	# In fork mode the run ends well after a finding: the inputs it wrote tell.
	if [ "$result" -eq 0 ] && [ -z "$(find "$findings" -newer "$findings/.start" \
		\( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) -print -quit)" ]; then
		echo ok >"$findings/status"
	else
		echo found >"$findings/status"
	fi
}

running=0
for target in "${targets[@]}"; do
	echo "== $target for ${seconds}s"
	run_one "$target" &
	running=$((running + 1))
	if [ "$running" -ge "$parallel" ]; then
		wait -n || true
		running=$((running - 1))
	fi
done
wait || true

failed=()
for target in "${targets[@]}"; do
	findings="$build/findings/$target"
	status="$(cat "$findings/status" 2>/dev/null || echo found)"
	# Fork mode prints no final stats: its last progress line tells the executions instead.
	stats="$({ grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$findings/log.txt" ||
		grep -E '^#[0-9]+: cov:' "$findings/log.txt" | tail -n 1 || true; } | tr '\n' ' ')"
	echo "$target: $status $stats"
	if [ "$status" != ok ]; then
		failed+=("$target")
		echo "   FOUND something: see $findings/ (log.txt and the crash input)"
		grep -m 3 -E 'ERROR: |broken promise|deadly signal|timeout|out-of-memory' "$findings/log.txt" | sed 's/^/   /' || true
	fi
done

if [ "${#failed[@]}" -gt 0 ]; then
	echo "targets with findings: ${failed[*]}"
	exit 1
fi
echo "no findings"
