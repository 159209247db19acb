#!/usr/bin/env bash
# Builds and runs the first program of examples/ both ways a project takes the toolbox in:
#  1. installed: installs the Release build's libraries (build/release, as ./scripts/test.sh
#     --release leaves it, or PLIM_RELEASE_BUILD; only the libraries are built when it is
#     missing) into a temporary prefix, builds examples/first with find_package(PlimBase)
#     against it, and once more with g++ and `pkg-config plimbase`; compiles each installed
#     public header alone;
#  2. as a subproject: examples/subproject adds the toolbox and the example with add_subdirectory
#     (build/subproject, unoptimised: only the libraries and the example build).
# Each build of the program runs on a sample JSON file, and the file it writes back is checked.
# PLIM_JOBS and PLIM_UNITY as for ./scripts/test.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${PLIM_JOBS:-$(nproc)}"
unity="${PLIM_UNITY:-ON}"
release="${PLIM_RELEASE_BUILD:-$root/build/release}"
"$root/scripts/deps.sh"

work="$(mktemp -d "${TMPDIR:-/tmp}/plim-example-XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

# check <program> <label>: the program counts up the member of a sample file, keeps the other
# members, and reports a file that holds no JSON with the error's text.
check() {
	local program="$1" label="$2"
	local sample="$work/sample-$label.json"
	printf '{"name": "sample", "count": 41, "list": [1, 2]}\n' > "$sample"
	"$program" "$sample"
	"$program" "$sample"
	if ! grep -Eq '"count": *43' "$sample" || ! grep -Eq '"name": *"sample"' "$sample" ||
		! grep -q '"list"' "$sample"; then
		echo "example ($label): the file written back is not the one expected:" >&2
		cat "$sample" >&2
		exit 1
	fi
	printf '{"count": ' > "$sample"
	local code=0
	"$program" "$sample" 2> "$work/error.txt" || code=$?
	if [ "$code" -ne 1 ] || ! grep -q "first: ." "$work/error.txt"; then
		echo "example ($label): a file without JSON gave exit code $code and:" >&2
		cat "$work/error.txt" >&2
		exit 1
	fi
	echo "example ($label): ok ($(head -n 1 "$work/error.txt"))"
}

echo "== installed"
if [ ! -f "$release/build.ninja" ]; then
	cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLIM_UNITY="$unity" -DPLIM_TESTS=OFF \
		-DPLIM_UPDATER=OFF -DPLIM_WERROR=ON >/dev/null
fi
cmake --build "$release" -j "$jobs" --target PlimPlatform PlimKernel PlimKernelIPC PlimXML
cmake --install "$release" --prefix "$prefix" >/dev/null
cmake -S "$root/examples/first" -B "$work/first" -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/first"
check "$work/first/first" find_package

export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name plimbase.pc)")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -O1 "$root/examples/first/first.cpp" -o "$work/first-pkg-config" $(pkg-config --cflags --libs plimbase)
check "$work/first-pkg-config" pkg-config

# Each public header compiles alone, with the installed folder only.
headers="$work/headers"
mkdir -p "$headers"
for header in "$prefix"/include/PlimBase/*.h; do
	name="$(basename "$header" .h)"
	printf '#include <PlimBase/%s.h>\n' "$name" > "$headers/$name.cpp"
done
if ! find "$headers" -name '*.cpp' -print0 | xargs -0 -n 8 -P "$jobs" \
	g++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$prefix/include"; then
	echo "example: an installed header does not compile alone" >&2
	exit 1
fi
echo "headers: $(find "$headers" -name '*.cpp' | wc -l) installed headers compile alone"

echo "== subproject"
# Unoptimised and without debug information: the quickest build of the libraries once more.
subproject="$root/build/subproject"
cmake -S "$root/examples/subproject" -B "$subproject" -G Ninja -DCMAKE_BUILD_TYPE= -DPLIM_UNITY="$unity" >/dev/null
cmake --build "$subproject" -j "$jobs"
check "$subproject/first/first" add_subdirectory
