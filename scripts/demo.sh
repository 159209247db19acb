#!/usr/bin/env bash
# The updater's main job, end to end: builds the updater bundle, lays out two versions of a
# sample application in a temporary folder, starts the old one, which launches the updater with
# its own pid and the two bundle paths and quits; the updater waits for it, swaps the bundles
# (the old one goes to a Trash inside the temporary folder), and restarts the new one, which
# proves it ran by writing its version and arguments. Prints the log and the outcome and exits with the
# updater's exit code. Runs headless, as root or not.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${PLIM_DEMO_BUILD:-$root/build/demo}"
jobs="${PLIM_JOBS:-3}"

if [ ! -f "$build/build.ninja" ]; then
	"$root/scripts/deps.sh" >/dev/null
	cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPLIM_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target PlimUpdaterProgram PlimUpdaterOpen >/dev/null
updater="$build/Updater.app/Contents/MacOS/Updater"

demo="$(mktemp -d "${TMPDIR:-/tmp}/plim-demo-XXXXXX")"
trap 'rm -rf "$demo"' EXIT
export XDG_DATA_HOME="$demo/data"
export PLIM_NO_DIALOGS=1

# make_app <bundle> <version>: a bundle whose program, started without arguments, launches the
# updater against the newer bundle and quits; started by the updater, it writes its proof.
make_app() {
	local bundle="$1" version="$2"
	mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
	cat > "$bundle/Contents/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>sample</string>
<key>CFBundleShortVersionString</key><string>$version</string>
</dict></plist>
PLIST
	cat > "$bundle/Contents/MacOS/sample" <<SCRIPT
#!/bin/sh
if [ "\$1" = "--update" ]; then
	# The out-of-date application: start the updater with our pid, then quit.
	# Its exit code is kept in a file for the demo to read.
	caller=\$\$
	( "$updater" --pid=\$caller --caller-log=1 --restart-params="$demo/restart params.7Jlink" --restart-headless \\
		--log-dir="$demo/logs" "$demo/Sample.app" "$demo/download/Sample.app" > "$demo/caller.txt" 2> "$demo/updater-stderr.txt"
	  echo \$? > "$demo/updater.code.tmp"; mv "$demo/updater.code.tmp" "$demo/updater.code" ) &
	sleep 1
	exit 0
fi
printf 'version %s, arguments:' "$version" > "$demo/proof.tmp"
for a in "\$@"; do printf ' [%s]' "\$a" >> "$demo/proof.tmp"; done
echo >> "$demo/proof.tmp"
mv "$demo/proof.tmp" "$demo/proof.txt"
SCRIPT
	chmod 755 "$bundle/Contents/MacOS/sample"
	echo "resources of $version" > "$bundle/Contents/Resources/data.txt"
}

make_app "$demo/Sample.app" 1.0
make_app "$demo/download/Sample.app" 2.0
echo "link" > "$demo/restart params.7Jlink"

echo "== starting Sample.app 1.0, which launches the updater and quits"
"$demo/Sample.app/Contents/MacOS/sample" --update

# The updater is not our child: wait for the exit code it leaves behind (the wait for its caller
# is at most 60 s, the copy and the restart take moments).
for _ in $(seq 1 1200); do
	[ -f "$demo/updater.code" ] && break
	sleep 0.1
done
code="$(cat "$demo/updater.code" 2>/dev/null || echo 2)"
for _ in $(seq 1 50); do [ -f "$demo/proof.txt" ] && break; sleep 0.1; done

echo "== the updater's log"
cat "$demo"/logs/*.txt 2>/dev/null || echo "(no log)"
echo "== what the updater told its caller"
cat "$demo/caller.txt"
if [ -s "$demo/updater-stderr.txt" ]; then echo "== updater stderr"; cat "$demo/updater-stderr.txt"; fi
echo "== installed bundle"
cat "$demo/Sample.app/Contents/Resources/data.txt"
echo "== backup in the Trash"
ls "$XDG_DATA_HOME/Trash/files" 2>/dev/null || echo "(none)"
echo "== proof written by the restarted application"
cat "$demo/proof.txt" 2>/dev/null || echo "(the new version did not run)"
echo "== outcome: $([ "$code" = 0 ] && echo "update successful" || echo "update failed") (updater exit code $code)"
exit "$code"
