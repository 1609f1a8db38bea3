#!/usr/bin/env bash
# The page's terminal under a long paste: how long it takes to draw it, to
# take back a character and the whole line, and to hand the line to the
# program in pieces (bench/page-typing.mjs). The page runs
# tests/fixtures/reads.cpp's module, which writes back what it reads.
# Prints the figures. Builds the wasi leg and its page first; needs Node
# and Chromium.
#
#   bench/page-typing.sh [BYTES]     (default: 1048576)
set -euo pipefail
usage() {
	echo "usage: bench/page-typing.sh [BYTES]"
	echo "Prints how long the page's terminal takes over a paste of BYTES bytes (1048576); builds the wasi leg first."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 1 "$@"
bench_positive BYTES "${1-1}"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
bytes=${1:-1048576}
out=$root/build/bench/page-typing
command -v node >/dev/null || { echo "page-typing.sh: needs node" >&2; exit 1; }
[[ -n ${QUINE_CHROMIUM:-} ]] || command -v chromium >/dev/null || { echo "page-typing.sh: needs chromium" >&2; exit 1; }

cmake --preset wasi --log-level=WARNING >/dev/null
cmake --build --preset wasi --target web >/dev/null
# The leg's own compiler and flags, as CMake found them.
compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' build/wasi/CMakeFiles/*/CMakeCXXCompiler.cmake | head -1)
read -r -a flags <<<"$(sed -n 's/^CMAKE_CXX_FLAGS:STRING=//p' build/wasi/CMakeCache.txt)"
rm -rf "$out"
mkdir -p "$out"
cp -r build/wasi/web "$out/page"
"$compiler" --target=wasm32-wasi -Os "${flags[@]}" -s -o "$out/page/quine.wasm" tests/fixtures/reads.cpp

# Made first: the job below opens it in its own time.
: >"$out/server"
node web/serve.mjs "$out/page" >"$out/server" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
tries=0
until grep -q '^http://' "$out/server"; do
	((++tries < 600)) || { echo "page-typing.sh: the server did not start" >&2; cat "$out/server" >&2; exit 1; }
	sleep 0.1
done

echo "page-typing.sh: commit $(git rev-parse --short HEAD), $(chromium --version 2>/dev/null || echo "$QUINE_CHROMIUM")"
QUINE_CHROMIUM=${QUINE_CHROMIUM:-$(command -v chromium)} QUINE_NODE_MODULES=$root/build/wasi/web-npm \
	node bench/page-typing.mjs "$(head -1 "$out/server")" "$bytes"
