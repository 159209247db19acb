#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds the library and its tests with AddressSanitizer
# and UBSan (or ThreadSanitizer with --tsan) and runs every test suite through ctest.
#   ./scripts/test.sh           ASan + UBSan build in build/asan, all suites
#   ./scripts/test.sh --tsan    ThreadSanitizer build in build/tsan, the task and fibre suites
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode=asan
for arg in "$@"; do
	case "$arg" in
		--tsan) mode=tsan ;;
		*) echo "usage: $0 [--tsan]" >&2; exit 2 ;;
	esac
done

"$root/scripts/deps.sh"

jobs="$(nproc)"
build="$root/build/$mode"
if [ "$mode" = tsan ]; then
	flags=(-DPLIM_TSAN=ON -DPLIM_SANITIZE=OFF)
else
	flags=(-DPLIM_SANITIZE=ON -DPLIM_TSAN=OFF)
fi

# Unoptimised with debug information: the sanitizers catch the same faults and the build is
# about three times faster than with optimisation.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g" "${flags[@]}"
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
cd "$build"
if [ "$mode" = tsan ]; then
	ctest --output-on-failure -j "$jobs" -R '^(tasks|fibers)$'
else
	ctest --output-on-failure -j "$jobs"
fi
