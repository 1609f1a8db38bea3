#!/usr/bin/env bash
# The WebAssembly module against the native program: their sizes, and the
# wall time of one whole run of each, side by side in one hyperfine run:
#   - the native program, static (the default build),
#   - the module under Node's WASI (cmake/wasi-run.mjs), as the wasi leg
#     runs it,
#   - Node starting and ending with nothing to do, the part of the module's
#     time that is Node's own start-up.
# Instructions do not compare across runtimes (Node compiles the module
# first), so the figure is wall time. Installs the wasi leg's packages and
# hyperfine first (scripts/install-test-deps); needs Node.
#
#   bench/wasm.sh
set -euo pipefail
usage() {
	echo "usage: bench/wasm.sh"
	echo "Prints the WebAssembly module's size and time beside the native program's; installs the wasi leg's packages and hyperfine first."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 0 "$@"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$root/build/bench
mkdir -p "$out"
scripts/install-test-deps wasi --package hyperfine >/dev/null

for tool in hyperfine node clang++-19; do
	command -v "$tool" >/dev/null || { echo "wasm.sh: needs $tool" >&2; exit 1; }
done
node=$(command -v node)

cmake -S "$root" -B "$out/static" -DCMAKE_BUILD_TYPE=Release --log-level=WARNING >/dev/null
cmake --build "$out/static" --target quine >/dev/null
cmake -S "$root" -B "$out/wasi" -DCMAKE_BUILD_TYPE=Release --toolchain "$root/cmake/wasi.cmake" \
	--log-level=WARNING >/dev/null
cmake --build "$out/wasi" --target quine >/dev/null

names=("native, static" "module, Node's WASI" "node, nothing to do")
commands=("$out/static/quine" "$node $root/cmake/wasi-run.mjs $out/wasi/quine.wasm" "$node -e 0")

# Both programs must write exactly the source, or the comparison is void.
for command in "${commands[@]:0:2}"; do
	$command </dev/null | cmp -s - quine.cpp || { echo "wasm.sh: $command does not write quine.cpp" >&2; exit 1; }
done

# hyperfine gives every command /dev/null as its input.
env -i PATH=/usr/bin:/bin LC_ALL=C hyperfine --shell=none --warmup 10 --min-runs 100 --style none \
	--export-csv "$out/wasm-times.csv" "${commands[@]}" >/dev/null 2>"$out/wasm-hyperfine.log"

printf '%-22s %10s %14s %10s\n' program bytes "wall time ms" "vs native"
for i in "${!commands[@]}"; do
	mean=$(awk -F, -v row=$((i + 2)) 'NR == row { printf "%.2f", $2 * 1000 }' "$out/wasm-times.csv")
	((i == 0)) && native=$mean
	case $i in
	0) size=$(stat -c %s "$out/static/quine") ;;
	1) size=$(stat -c %s "$out/wasi/quine.wasm") ;;
	*) size=- ;;
	esac
	printf '%-22s %10s %14s %10s\n' "${names[i]}" "$size" "$mean" "$(awk -v a="$mean" -v b="$native" 'BEGIN { printf "%.1fx", a / b }')"
done
echo "($(node --version), $(clang++-19 --version | head -1))"
