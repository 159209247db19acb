#!/usr/bin/env bash
# Installs what is missing (Debian 12), then one of:
#   ./scripts/test.sh            AddressSanitizer + UBSan build in build/asan, every suite
#   ./scripts/test.sh --tsan     ThreadSanitizer build in build/tsan, every suite that starts
#                                tasks or threads (the areas of tests/ holding a file TSAN)
#   ./scripts/test.sh --release  optimised build (Release, no sanitizer) in build/release of
#                                everything, bench/ included, warnings as errors; every suite
# PLIM_JOBS sets the build parallelism (default: the processors this process may use); one suite
# more than that runs at a time.
# The builds combine sources into unity units (PLIM_UNITY, half the compile time); PLIM_UNITY=OFF
# compiles file by file.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=asan
for arg in "$@"; do
	case "$arg" in
		--tsan) mode=tsan ;;
		--release) mode=release ;;
		*) echo "usage: $0 [--tsan | --release]" >&2; exit 2 ;;
	esac
done

"$root/scripts/deps.sh"

jobs="${PLIM_JOBS:-$(nproc)}"
unity="${PLIM_UNITY:-ON}"
build="$root/build/$mode"
targets=()
case "$mode" in
	asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DPLIM_SANITIZE=ON -DPLIM_TSAN=OFF -DPLIM_TESTS=ON) ;;
	tsan)
		flags=(-DCMAKE_BUILD_TYPE=Debug -DPLIM_SANITIZE=OFF -DPLIM_TSAN=ON -DPLIM_TESTS=ON)
		# Only the suites that run under ThreadSanitizer are built.
		for marker in "$root"/tests/*/TSAN; do
			[ -e "$marker" ] || continue
			targets+=(--target "plim_test_$(basename "$(dirname "$marker")")")
		done
		if [ "${#targets[@]}" -eq 0 ]; then
			echo "no area of tests/ is marked TSAN" >&2
			exit 1
		fi
		;;
	release)
		flags=(-DCMAKE_BUILD_TYPE=Release -DPLIM_SANITIZE=OFF -DPLIM_TSAN=OFF -DPLIM_TESTS=ON -DPLIM_BENCH=ON
			-DPLIM_WERROR=ON)
		;;
esac

# The sanitizer builds are unoptimised (about three times faster to build than optimised, the
# same faults caught) with line tables only (-g1): enough for the reports' files and lines, and
# cheaper to build than full debug information.
begun=$SECONDS
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DPLIM_UNITY="$unity" "${flags[@]}"
cmake --build "$build" -j "$jobs" "${targets[@]}"
echo "test.sh ($mode): the build took $((SECONDS - begun)) s"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
# ThreadSanitizer sleeps a second at every exit by default (for threads still running to be
# checked): the suites start hundreds of child programs, so that is cut to 20 ms.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=20:${TSAN_OPTIONS:-}"
cd "$build"
# One suite more than the processors: the suites spend part of their time waiting for the child
# programs they start, which another suite fills.
tests=$((jobs + 1))
begun=$SECONDS
if [ "$mode" = tsan ]; then
	ctest --output-on-failure -j "$tests" -L '^tasks$'
else
	ctest --output-on-failure -j "$tests"
fi
echo "test.sh ($mode): the suites took $((SECONDS - begun)) s"
