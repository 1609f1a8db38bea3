#!/usr/bin/env bash
# The page's terminal under a program that writes without end: how fast it
# draws, the page's memory meanwhile, and how long Ctrl-C takes to end the
# program (bench/page-flood.mjs). The page runs tests/fixtures/flood.cpp's
# module. Prints the figures. Builds the wasi leg and its page first; needs
# Node and Chromium.
#
#   bench/page-flood.sh [SECONDS]     (default: 10, how long it floods)
set -euo pipefail
usage() {
	echo "usage: bench/page-flood.sh [SECONDS]"
	echo "Prints how fast the page's terminal draws a flood for SECONDS (10), its memory and Ctrl-C's time; builds the wasi leg first."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 1 "$@"
bench_positive SECONDS "${1-1}"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
seconds=${1:-10}
out=$root/build/bench/page-flood
command -v node >/dev/null || { echo "page-flood.sh: needs node" >&2; exit 1; }
[[ -n ${QUINE_CHROMIUM:-} ]] || command -v chromium >/dev/null || { echo "page-flood.sh: needs chromium" >&2; exit 1; }

cmake --preset wasi --log-level=WARNING >/dev/null
cmake --build --preset wasi --target web >/dev/null
# The leg's own compiler and flags, as CMake found them.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' build/wasi/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1)
read -r -a flags <<<"$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' build/wasi/CMakeCache.txt)"
rm -rf "$out"
mkdir -p "$out"
cp -r build/wasi/web "$out/page"
"$compiler" --target=wasm32-wasi -Os "${flags[@]}" -s -o "$out/page/quine.wasm" tests/fixtures/flood.cpp

# Made first: the job below opens it in its own time.
: >"$out/server"
node web/serve.mjs "$out/page" >"$out/server" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
tries=0
until grep -q '^http://' "$out/server"; do
	((++tries < 600)) || { echo "page-flood.sh: the server did not start" >&2; cat "$out/server" >&2; exit 1; }
	sleep 0.1
done

echo "page-flood.sh: commit $(git rev-parse --short HEAD), $(chromium --version 2>/dev/null || echo "$QUINE_CHROMIUM")"
QUINE_CHROMIUM=${QUINE_CHROMIUM:-$(command -v chromium)} QUINE_NODE_MODULES=$root/build/wasi/web-npm \
	node bench/page-flood.mjs "$(head -1 "$out/server")" "$seconds"
