#!/usr/bin/env bash
# The playground against the regenerate tool, on the same edit of quine.cpp
# (a comment line above the literal, so that the offset moves too), side by
# side in one run, for each browser engine installed (Chromium, Firefox
# ESR over WebDriver BiDi and WebKitGTK over WebDriver, each where
# tests/lib/browsers.mjs finds it; one missing is named as not measured):
#   - the page, cold: the first regenerate in a fresh browser profile, the
#     compiler (@yowasp/clang) fetched from the page's server and compiled,
#     nothing warmed;
#   - the warm-up that opening the editor starts (every compiler loaded
#     and warmed, the standards' headers precompiled), timed, with how
#     many compilers the page found it could run at once;
#   - the page, warm: the same edit again, three times (the median);
#   each timed until the new program runs (the bootstrap and C++11 passed,
#   the result unchecked) and until every standard is checked, and each
#   as a ratio to
#   - the native tool's whole run, built from tools/regenerate/ with the
#     host's c++ and run with that compiler, as `regenerate --cxx c++` runs
#     (the median of five);
# and the memory: what performance.measureUserAgentSpecificMemory() counts
# once warm (the page and its workers, Chromium alone), and the peak
# resident size of all of the browser's processes over the run. Needs the wasi build's page (cmake
# --build --preset wasi); the page is served by web/serve.mjs on 127.0.0.1.
#
#   bench/playground.sh [BUILD]     BUILD: build/wasi unless named
set -euo pipefail
usage() {
	echo "usage: bench/playground.sh [BUILD]"
	echo "Prints a cold and a warm Regenerate in the page of BUILD (build/wasi) beside the native tool."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 1 "$@"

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

for _ in 1 2 3 4 5; do
	cp "$work/edit.cpp" "$work/quine.cpp"
	start=$EPOCHREALTIME
	"$out/regenerate" --cxx c++ -- "$work/quine.cpp" >/dev/null
	awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f\n", b - a }'
done >"$work/native"
native=$(sort -n "$work/native" | sed -n 3p)
printf '%-44s %10s   (%s)\n' "native tool (c++), its whole run, median" "$native" "$(sort -n "$work/native" | paste -sd ' ')"

ratio() { awk -v a="$1" -v b="$native" 'BEGIN { printf "%.1f×", a / b }'; }
# measure ENGINE NAME: the page in ENGINE (chromium, firefox, webkit), its figures.
measure() {
	local engine=$1 name=$2 run until what
	QUINE_PLAYGROUND_ENGINE=$engine QUINE_NODE_MODULES=$build/web-npm \
		node bench/playground.mjs "$url" "$work/edit.cpp" >"$work/$engine"
	figure() { awk -v name="$1" '$1 == name { print $2 }' "$work/$engine"; }
	echo
	printf '%-44s %10s %12s\n' "$name: regenerate, the same edit" "seconds" "over native"
	for run in cold warm; do
		for until in running checked; do
			case $until in
			running) what="page, $run, until the new program runs" ;;
			checked) what="page, $run, until every standard is checked" ;;
			esac
			printf '%-44s %10s %12s\n' "$what" "$(figure "$run-$until")" "$(ratio "$(figure "$run-$until")")"
		done
	done
	printf '%-44s %10s\n' "warm-up once the editor opens" "$(figure warm-up)"
	printf '%-44s %10s\n' "compilers at once (spin: alone, together ms)" "$(awk '$1 == "compilers" { print $2 " (" $3 "; " $4 ")" }' "$work/$engine")"
	printf '%-44s %s\n' "page, warm, each run (running/checked)" "$(awk '$1 == "warm-all" { $1 = ""; print substr($0, 2) }' "$work/$engine")"
	if grep -q '^memory ' "$work/$engine"; then
		printf '%-44s %10s\n' "page's memory (measureUserAgentSpecific)" "$(awk '$1 == "memory" { printf "%.0f MB", $2 / 1e6 }' "$work/$engine")"
	fi
	printf '%-44s %10s\n' "$name's processes, resident, at the end" "$(awk '$1 == "rss" { printf "%.0f MB", $2 / 1e6 }' "$work/$engine")"
	printf '%-44s %10s\n' "$name's processes, resident, peak" "$(awk '$1 == "peak" { printf "%.0f MB", $2 / 1e6 }' "$work/$engine")"
}
# missing ENGINE: why ENGINE cannot run here, or nothing.
missing() {
	QUINE_NODE_MODULES=$build/web-npm node tests/bin/browser-missing.mjs "$1"
}
measure chromium Chromium
versions="$(chromium --version 2>/dev/null | head -1)"
why=$(missing firefox)
if [[ -z $why ]]; then
	measure firefox "Firefox ESR"
	versions+=", $(firefox-esr --version 2>/dev/null | head -1)"
else
	echo "(Firefox ESR not measured: $why)"
fi
why=$(missing webkit)
if [[ -z $why ]]; then
	measure webkit WebKitGTK
	versions+=", WebKitGTK $(dpkg-query -W -f '${Version}' webkit2gtk-driver 2>/dev/null || echo '(version unknown)')"
else
	echo "(WebKitGTK not measured: $why)"
fi
echo "($versions, $(c++ --version | head -1), $(nproc) processors)"
