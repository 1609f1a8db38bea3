#!/usr/bin/env bash
# The playground against the regenerate tool, on the same edit of quine.cpp
# (a comment line above the literal, so that the offset moves too), side by
# side in one run:
#   - the page, cold: the first regenerate in a fresh browser profile, the
#     compiler (@yowasp/clang) fetched from the page's server and compiled;
#   - the page, warm: the same edit again, the compiler loaded;
#   - the native tool, built from tools/regenerate/ with the host's c++ and
#     run with that compiler, as `regenerate --cxx c++` runs;
# and the memory the page holds once it is warm: what
# performance.measureUserAgentSpecificMemory() counts (the page and its
# workers), and the resident size of all of Chromium's processes. Needs the
# wasi build's page (cmake --build --preset wasi) and Chromium; the page is
# served by web/serve.mjs on 127.0.0.1.
#
#   bench/playground.sh [BUILD]     BUILD: build/wasi unless named
set -euo pipefail
usage() {
	echo "usage: bench/playground.sh [BUILD]"
	echo "Prints a cold and a warm Regenerate in the page of BUILD (build/wasi) beside the native tool."
}
# refuse MESSAGE: says what is wrong with the command line, then the usage,
# and exits 2, before anything is built or written.
refuse() {
	echo "playground.sh: $*" >&2
	usage >&2
	exit 2
}
for arg in "$@"; do
	case $arg in
	--help | -h)
		usage
		exit 0
		;;
	-*) refuse "no such option: $arg" ;;
	esac
done
(($# <= 1)) || refuse "one argument at most, not $#"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
build=$(realpath "${1:-build/wasi}")
web=$build/web
[[ -f $web/playground/splice.wasm ]] || { echo "playground.sh: no playground in $web (cmake --build --preset wasi)" >&2; exit 1; }
for tool in node chromium c++; do
	command -v "$tool" >/dev/null || { echo "playground.sh: needs $tool" >&2; exit 1; }
done
out=$root/build/bench/playground
mkdir -p "$out"

work=$(mktemp -d)
server=
clean_up() {
	[[ -z $server ]] || kill "$server" 2>/dev/null || true
	rm -rf "$work"
}
trap clean_up EXIT

sed '1a // an edit, for the benchmark' "$web/quine.cpp" >"$work/edit.cpp"
c++ -std=c++17 -O2 -o "$out/regenerate" tools/regenerate/*.cpp

node web/serve.mjs "$web" >"$work/server" 2>&1 &
server=$!
for _ in $(seq 100); do
	grep -q '^http://' "$work/server" && break
	kill -0 "$server" 2>/dev/null || { cat "$work/server" >&2; exit 1; }
	sleep 0.1
done
url=$(head -1 "$work/server")

QUINE_NODE_MODULES=$build/web-npm node bench/playground.mjs "$url" "$work/edit.cpp" >"$work/page"
cp "$work/edit.cpp" "$work/quine.cpp"
start=$EPOCHREALTIME
"$out/regenerate" --cxx c++ -- "$work/quine.cpp" >/dev/null
native=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')

figure() { awk -v name="$1" '$1 == name { print $2 }' "$work/page"; }
printf '%-40s %10s\n' "regenerate, the same edit" "seconds"
printf '%-40s %10s\n' "page, cold (compiler fetched, compiled)" "$(figure cold)"
printf '%-40s %10s\n' "page, warm" "$(figure warm)"
printf '%-40s %10s\n' "native tool (c++)" "$native"
printf '%-40s %10s\n' "page's memory (measureUserAgentSpecific)" "$(awk '$1 == "memory" { printf "%.0f MB", $2 / 1e6 }' "$work/page")"
printf '%-40s %10s\n' "Chromium's processes, resident" "$(awk '$1 == "rss" { printf "%.0f MB", $2 / 1e6 }' "$work/page")"
echo "($(chromium --version 2>/dev/null | head -1), $(c++ --version | head -1), $(nproc) processors)"
