#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing. As root it runs
# apt-get itself; as another user it goes through sudo, and without sudo it names the packages
# to install and stops. Packages named as arguments are wanted too (the benchmarks' comparisons).
set -euo pipefail

# The tool chain (lld: a faster linker; clang, which checks the headers and the libraries in
# scripts/example.sh and builds the fuzz programs), the test and benchmark frameworks, and the
# libraries the toolbox links: ICU (text), libplist (property lists), GMP and MPFR (decimals),
# libuuid (UUIDs), xerces-c (XML); spdlog only for the log-file benchmark's comparison row (it
# builds without it); python3, whose json module the JSON tests use as an outside reader and
# writer (and scripts/example.sh to read the compile commands); bindfs, a FUSE file system that
# gives no birth times, on which the updater's recovery tests run a kill.
packages=(cmake ninja-build g++ clang lld pkg-config libgtest-dev libbenchmark-dev
	libicu-dev libplist-dev libgmp-dev libmpfr-dev uuid-dev libxerces-c-dev libspdlog-dev python3 bindfs "$@")

missing=()
for p in "${packages[@]}"; do
	if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
		missing+=("$p")
	fi
done
[ "${#missing[@]}" -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
	as_root=(env)
elif command -v sudo >/dev/null 2>&1; then
	# sudo does not pass the caller's environment on, so the setting goes through env.
	as_root=(sudo env)
else
	echo "deps.sh: these Debian packages are missing and there is no sudo to install them:" >&2
	echo "  ${missing[*]}" >&2
	echo "Install them as root: apt-get install ${missing[*]}" >&2
	exit 1
fi
echo "installing: ${missing[*]}"
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
