#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in build/fuzz, makes their seed
# corpus with the library's own writers, and runs each target for SECONDS (default 60).
#   ./scripts/fuzz.sh [SECONDS] [TARGET...]
# What a target finds is written to build/fuzz/findings/<target>/. Not part of CI.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
shift || true
case "$seconds" in
	''|*[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

build="$root/build/fuzz"
jobs="${FUZZ_BUILD_JOBS:-4}"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$build" -j "$jobs"

corpus="$build/corpus"
"$build/make_seeds" "$corpus"

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
	targets=(fuzz_bag_stream fuzz_packed_dictionary fuzz_text_converters fuzz_base64 fuzz_time_texts
		fuzz_decimal fuzz_value_kinds fuzz_plist fuzz_escapes_formats)
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
failed=()
for target in "${targets[@]}"; do
	findings="$build/findings/$target"
	mkdir -p "$findings" "$corpus/$target"
	echo "== $target for ${seconds}s"
	if ! "$build/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=65536 \
		-artifact_prefix="$findings/" -print_final_stats=1 "$corpus/$target" >"$findings/log.txt" 2>&1; then
		failed+=("$target")
		echo "   FOUND something: see $findings/ (log.txt and the crash input)"
	fi
	tail -n 3 "$findings/log.txt" | sed 's/^/   /'
done

if [ "${#failed[@]}" -gt 0 ]; then
	echo "targets with findings: ${failed[*]}"
	exit 1
fi
echo "no findings"
