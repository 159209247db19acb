#!/usr/bin/env bash
# Builds and runs the programs of examples/ both ways a project takes the toolbox in: the first
# program, a shared library of the project's own built on the toolbox (examples/sharedlib) with a
# program that calls it, and the programs of docs/getting-started.md (json-edit, copy-tree,
# format-and-run, run-children, log-and-options), all from one build of examples/ each way:
#  0. a configure with BUILD_SHARED_LIBS=ON, at top level and as a subproject, stops with the
#     message that the toolbox builds static libraries only;
#  1. installed: installs the Release build's libraries (build/release, as ./scripts/test.sh
#     --release leaves it, or PLIM_RELEASE_BUILD; only the libraries are built when it is
#     missing) into a temporary prefix, builds examples/ with find_package(PlimBase) against it,
#     once more under LeakSanitizer (the programs but log-and-options, not the shared library;
#     it must find no leak), and the first program and the shared library once more with g++
#     and `pkg-config plimbase`, with no flag for the toolbox (not even -std); checks that a
#     C++17 build stops at once on the line that says the toolbox needs C++20, and that
#     <PlimBase/Version.h> says the version pkg-config and CMake say; compiles each installed public
#     header alone with g++ and with clang++, and checks that docs/reference.md lists exactly the
#     installed headers;
#  2. with clang: the four libraries' sources pass clang++ -fsyntax-only with the build's
#     warnings as errors (build/clang, a configure only: no code is generated);
#  3. as a subproject: examples/subproject adds the toolbox and examples/ with add_subdirectory
#     (build/subproject, unoptimised: only the libraries and the examples build).
# Each build of the first program runs on a sample JSON file, and the file it writes back is
# checked; each build of the shared library is loaded with dlopen, and its program counts up a
# JSON text through it; each build of the guide's programs runs them on sample files, and each
# program checks its own result too.
# PLIM_JOBS and PLIM_UNITY as for ./scripts/test.sh.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${PLIM_JOBS:-$(nproc)}"
unity="${PLIM_UNITY:-ON}"
release="${PLIM_RELEASE_BUILD:-$root/build/release}"
"$root/scripts/deps.sh"

# part <name>: ends the part of the script under way, saying how long it took, and starts the
# next one (none for an empty name).
part_name=""
part_begun=$SECONDS
part() {
	[ -z "$part_name" ] || echo "example.sh: $part_name took $((SECONDS - part_begun)) s"
	part_name="$1"
	part_begun=$SECONDS
	[ -z "$part_name" ] || echo "== $part_name"
}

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

# check_counter <program> <label>: the program hands a JSON text to its shared library, which
# counts up its member "count" with the toolbox, and prints the text it gets back; a text that is
# no JSON gives the error's text. The library (beside the program) loads with dlopen too, as a
# plug-in does: it needs no static thread-local storage.
check_counter() {
	local program="$1" label="$2"
	local library
	library="$(dirname "$program")/libplimcounter.so"
	local output
	output="$("$program" '{"name": "sample", "count": 41, "list": [1, 2]}')"
	if ! grep -Eq '"count": *42' <<< "$output" || ! grep -Eq '"name": *"sample"' <<< "$output" ||
		! grep -q '"list"' <<< "$output"; then
		echo "example ($label): the shared library gave back a text not the one expected:" >&2
		echo "$output" >&2
		exit 1
	fi
	local code=0
	"$program" '{"count": ' 2> "$work/error.txt" || code=$?
	if [ "$code" -ne 1 ] || ! grep -q "count: ." "$work/error.txt"; then
		echo "example ($label): a text without JSON gave exit code $code and:" >&2
		cat "$work/error.txt" >&2
		exit 1
	fi
	if readelf -d "$library" | grep -q STATIC_TLS ||
		! python3 -c 'import ctypes, sys; ctypes.CDLL(sys.argv[1])' "$library"; then
		echo "example ($label): $library does not load with dlopen or needs static thread-local storage" >&2
		exit 1
	fi
	echo "example ($label): ok ($output)"
}

# guide <build folder> <label> [no-logger]: the programs of docs/getting-started.md, each on its
# sample. Each checks its own result and ends with a non-zero exit code when it is wrong; the
# script checks from outside what a reader of the guide would look at. With no-logger,
# log-and-options is not run: under LeakSanitizer the process logger's reader task, whose stack
# is 64,000 bytes, is too small for the sanitizer's own start of a thread.
guide() {
	local bin="$1" label="$2" logger="${3:-}"
	local dir="$work/guide-$label"
	rm -rf "$dir"
	mkdir -p "$dir"
	run() {
		local code=0
		"$@" || code=$?
		if [ "$code" -ne 0 ]; then
			echo "example ($label): $(basename "$1") ended with exit code $code" >&2
			exit 1
		fi
	}

	# json-edit: the file written back and the line printed are JSON that python reads.
	printf '{"name": "sample", "count": 41, "list": [1, 2]}\n' > "$dir/settings.json"
	run "$bin/json-edit/json-edit" "$dir/settings.json" theme dark > "$dir/json-edit.txt"
	python3 - "$dir/settings.json" "$dir/json-edit.txt" "$label" <<'EOF'
import json, sys
with open(sys.argv[1], encoding="utf-8-sig") as f:
	written = json.load(f)
with open(sys.argv[2]) as f:
	printed = json.loads(f.read())
expected = {"name": "sample", "count": 41, "list": [1, 2], "theme": "dark"}
if written != expected or printed != expected:
	sys.exit(f"example ({sys.argv[3]}): json-edit wrote {written} and printed {printed}")
EOF
	printf '{"count": ' > "$dir/broken.json"
	local code=0
	"$bin/json-edit/json-edit" "$dir/broken.json" theme dark 2> "$dir/error.txt" || code=$?
	if [ "$code" -ne 1 ] || ! grep -q "json-edit: ." "$dir/error.txt"; then
		echo "example ($label): json-edit on a file without JSON gave exit code $code and:" >&2
		cat "$dir/error.txt" >&2
		exit 1
	fi

	# copy-tree: a tree with an invisible file, a link and a FIFO (which no copy takes).
	mkdir -p "$dir/tree/a/b"
	printf 'hello\n' > "$dir/tree/a/b/c.txt"
	printf 'top\n' > "$dir/tree/top.txt"
	printf 'h\n' > "$dir/tree/.hidden"
	ln -s top.txt "$dir/tree/link"
	mkfifo "$dir/tree/fifo"
	run "$bin/copy-tree/copy-tree" "$dir/tree" "$dir/copy" > "$dir/copy-tree.txt"
	if [ "$(tr '\n' '|' < "$dir/copy-tree.txt")" != ".hidden 2|a/|a/b/|a/b/c.txt 6|link -> top.txt|top.txt 4|" ] ||
		[ "$(readlink "$dir/copy/link")" != top.txt ] || [ -e "$dir/copy/fifo" ]; then
		echo "example ($label): copy-tree listed:" >&2
		cat "$dir/copy-tree.txt" >&2
		exit 1
	fi

	# format-and-run checks its texts and its children's output itself.
	run "$bin/format-and-run/format-and-run" > "$dir/format-and-run.txt"

	# run-children checks its children's outputs and statuses itself; the child past its limit
	# was killed, and the time-out's error reached the main task.
	run "$bin/run-children/run-children" > "$dir/run-children.txt"
	if ! grep -q "sleep 30' (limit 1500 ms): started 0, status -127" "$dir/run-children.txt" ||
		! grep -q "the time-out's error 'plim' 8" "$dir/run-children.txt"; then
		echo "example ($label): run-children printed:" >&2
		cat "$dir/run-children.txt" >&2
		exit 1
	fi

	if [ "$logger" = no-logger ]; then
		echo "example ($label): the guide's programs ok (log-and-options not run)"
		return
	fi
	# log-and-options: the records reach the file; an unknown option ends the program.
	mkdir "$dir/logs"
	run "$bin/log-and-options/log-and-options" --log-folder "$dir/logs" --count 5 -v > "$dir/log.txt"
	if [ "$(grep -c ' \[example\] INFO - run ' "$dir/logs/log-and-options_1.txt")" -ne 5 ]; then
		echo "example ($label): log-and-options wrote:" >&2
		cat "$dir/logs/log-and-options_1.txt" >&2
		exit 1
	fi
	code=0
	"$bin/log-and-options/log-and-options" --log-folder "$dir/logs" --bogus 2> "$dir/error.txt" || code=$?
	if [ "$code" -ne 1 ] || ! grep -q "bogus" "$dir/error.txt"; then
		echo "example ($label): log-and-options --bogus gave exit code $code and:" >&2
		cat "$dir/error.txt" >&2
		exit 1
	fi
	echo "example ($label): the guide's programs ok"
}

part "shared libraries"
# configure_shared <label> <source folder>: the configure must stop and say why.
configure_shared() {
	local label="$1" source="$2" code=0
	cmake -S "$source" -B "$work/shared-$label" -G Ninja -DBUILD_SHARED_LIBS=ON > "$work/shared.txt" 2>&1 || code=$?
	if [ "$code" -eq 0 ] || ! grep -q "BUILD_SHARED_LIBS" "$work/shared.txt" ||
		! grep -q "static libraries only" "$work/shared.txt"; then
		echo "example ($label): a configure with BUILD_SHARED_LIBS=ON gave exit code $code and:" >&2
		cat "$work/shared.txt" >&2
		exit 1
	fi
	echo "example ($label): BUILD_SHARED_LIBS=ON stops the configure"
}
configure_shared top-level "$root"
configure_shared subproject "$root/examples/subproject"

part "installed"
if [ ! -f "$release/build.ninja" ]; then
	cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLIM_UNITY="$unity" -DPLIM_TESTS=OFF \
		-DPLIM_UPDATER=OFF -DPLIM_WERROR=ON >/dev/null
fi
cmake --build "$release" -j "$jobs" --target PlimPlatform PlimKernel PlimKernelIPC PlimXML
cmake --install "$release" --prefix "$prefix" >/dev/null
cmake -S "$root/examples" -B "$work/examples" -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/examples" -j "$jobs"
check "$work/examples/first/first" find_package
check_counter "$work/examples/sharedlib/count" shared-library
guide "$work/examples" find_package

# The programs under LeakSanitizer: whatever the toolbox keeps for the whole process is reachable,
# so a report is a leak of the program's own (the checker's exit code stops the checks).
cmake -S "$root/examples" -B "$work/examples-lsan" -G Ninja -DCMAKE_BUILD_TYPE=Release \
	-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="-fsanitize=leak" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=leak" >/dev/null
cmake --build "$work/examples-lsan" -j "$jobs" --target first json-edit copy-tree format-and-run run-children
check "$work/examples-lsan/first/first" leak-checker
guide "$work/examples-lsan" leak-checker no-logger

export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name plimbase.pc)")${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
# No -std flag of the program's own: pkg-config gives C++20 (g++ 12 defaults to C++17).
# shellcheck disable=SC2046 # the flags are words
g++ -O1 "$root/examples/first/first.cpp" -o "$work/first-pkg-config" $(pkg-config --cflags --libs plimbase)
check "$work/first-pkg-config" pkg-config

# Under C++17 a program that includes the toolbox stops at once, on the one line that says why
# (the second is the stop itself); none of the headers' own C++20 forms is reached.
code=0
g++ -std=c++17 -fsyntax-only -I"$prefix/include" "$root/examples/first/first.cpp" > "$work/cxx17.txt" 2>&1 || code=$?
if [ "$code" -eq 0 ] || [ "$(grep -c 'error:' "$work/cxx17.txt")" -ne 2 ] ||
	! grep -m 1 'error:' "$work/cxx17.txt" | grep -q 'needs C++20: compile with -std=c++20'; then
	echo "example: a C++17 build of the first program gave exit code $code and:" >&2
	cat "$work/cxx17.txt" >&2
	exit 1
fi
echo "example (C++17): the build stops with: $(grep -m 1 -o 'the PlimBase toolbox needs C++20[^"]*' "$work/cxx17.txt")"

# The installed headers carry the project's one version: the one pkg-config and CMake know.
cat > "$work/version.cpp" <<'EOF'
#include <PlimBase/Version.h>
#include <cstdio>
int main() { std::printf("%s %d.%d.%d %d\n", plim::kVersionText, PLIM_VERSION_MAJOR, PLIM_VERSION_MINOR, PLIM_VERSION_PATCH, PLIM_VERSION); }
EOF
# shellcheck disable=SC2046 # the flags are words
g++ "$work/version.cpp" -o "$work/version" $(pkg-config --cflags plimbase)
version="$(pkg-config --modversion plimbase)"
IFS=. read -r major minor patch <<< "$version"
expected="$version $version $((major * 10000 + minor * 100 + patch))"
if [ "$("$work/version")" != "$expected" ] ||
	! grep -q "PACKAGE_VERSION \"$version\"" "$prefix"/lib*/cmake/PlimBase/PlimBaseConfigVersion.cmake; then
	echo "example: <PlimBase/Version.h> says '$("$work/version")', pkg-config $version" >&2
	exit 1
fi
echo "example (version): <PlimBase/Version.h>, pkg-config and the CMake package all say $version"

# The shared library with the pkg-config flags: the toolbox's libraries are position-independent,
# so the project adds no flag for them.
mkdir -p "$work/sharedlib-pkg-config"
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++20 -O1 -shared -fPIC -fvisibility=hidden -Wl,--exclude-libs,ALL "$root/examples/sharedlib/counter.cpp" \
	-o "$work/sharedlib-pkg-config/libplimcounter.so" $(pkg-config --cflags --libs plimbase)
g++ -std=c++20 -O1 -I"$root/examples/sharedlib" "$root/examples/sharedlib/count.cpp" -o "$work/sharedlib-pkg-config/count" \
	-L"$work/sharedlib-pkg-config" -lplimcounter -Wl,-rpath,"$work/sharedlib-pkg-config"
check_counter "$work/sharedlib-pkg-config/count" shared-library-pkg-config

# Each public header compiles alone, with the installed folder only.
headers="$work/headers"
mkdir -p "$headers"
for header in "$prefix"/include/PlimBase/*.h; do
	name="$(basename "$header" .h)"
	printf '#include <PlimBase/%s.h>\n' "$name" > "$headers/$name.cpp"
done
for compiler in g++ clang++; do
	if ! find "$headers" -name '*.cpp' -print0 | xargs -0 -n 8 -P "$jobs" \
		"$compiler" -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$prefix/include"; then
		echo "example: an installed header does not compile alone with $compiler" >&2
		exit 1
	fi
done
echo "headers: $(find "$headers" -name '*.cpp' | wc -l) installed headers compile alone (g++, clang++)"

# The index of the headers names each installed header in a row of its own, and no other.
listed="$(grep -oE '^\| `[A-Za-z0-9_]+\.h`' "$root/docs/reference.md" | sed -E 's/^\| `(.*)`$/\1/' | sort)"
installed="$(find "$prefix/include/PlimBase" -name '*.h' -printf '%f\n' | sort)"
if [ "$listed" != "$installed" ]; then
	echo "example: docs/reference.md does not list the installed headers (< listed, > installed):" >&2
	diff <(echo "$listed") <(echo "$installed") >&2 || true
	exit 1
fi
echo "headers: docs/reference.md lists the $(wc -l <<< "$installed") installed headers"

part "clang"
# The libraries' own sources, checked (not compiled) by clang with the warnings of their build as
# errors, from the compile commands of a configure. File by file, as a user's build compiles
# them: combined units hide some of the warnings that a file gives alone (an unused file-local
# constant, an unused private field).
clang_build="$root/build/clang"
cmake -S "$root" -B "$clang_build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
	-DCMAKE_BUILD_TYPE= -DPLIM_UNITY=OFF -DPLIM_WERROR=ON -DPLIM_TESTS=OFF -DPLIM_UPDATER=OFF -DPLIM_INSTALL=OFF \
	-DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
python3 - "$clang_build/compile_commands.json" "$jobs" <<'EOF'
import concurrent.futures, json, shlex, subprocess, sys

# Each command without its output: clang only parses and checks the unit.
def check(entry):
	kept = []
	skip = False
	for word in shlex.split(entry["command"]):
		if skip:
			skip = False
		elif word == "-o":
			skip = True
		elif word != "-c":
			kept.append(word)
	done = subprocess.run(kept + ["-fsyntax-only"], cwd=entry["directory"], capture_output=True, text=True)
	return done.returncode, done.stdout + done.stderr

with open(sys.argv[1]) as f:
	entries = json.load(f)
with concurrent.futures.ThreadPoolExecutor(int(sys.argv[2])) as pool:
	results = list(pool.map(check, entries))
failed = [text for code, text in results if code != 0]
for text in failed:
	sys.stderr.write(text)
if failed:
	sys.exit(f"example: {len(failed)} of {len(entries)} units of the libraries do not pass clang++ with warnings as errors")
print(f"clang: the libraries' {len(entries)} units pass clang++ -fsyntax-only with warnings as errors")
EOF

part "subproject"
# Unoptimised and without debug information: the quickest build of the libraries once more.
subproject="$root/build/subproject"
cmake -S "$root/examples/subproject" -B "$subproject" -G Ninja -DCMAKE_BUILD_TYPE= -DPLIM_UNITY="$unity" >/dev/null
cmake --build "$subproject" -j "$jobs"
check "$subproject/examples/first/first" add_subdirectory
check_counter "$subproject/examples/sharedlib/count" shared-library-add_subdirectory
guide "$subproject/examples" add_subdirectory
part ""
