#!/usr/bin/env bash
# What a regenerate run costs, beside what it is made of: the median wall
# time of REPEATS (5) of each, taken in turn so that a busy moment weighs on
# all three alike:
#   - a run on an edit of quine.cpp (a comment line added), which replaces it;
#   - --check of quine.cpp as it is;
#   - one compile of quine.cpp with -std=c++17 -O0, the unit of the work;
# and the run and the check as multiples of the compile. The tool starts as
# many programs at once as it may use processors: `taskset -c 0,1
# bench/regenerate.sh` shows two cores.
#
#   bench/regenerate.sh [TOOL] [REPEATS]
# TOOL is build/native/tools/quine-regenerate unless named; the compiler is
# $CXX, else g++.
set -euo pipefail
usage() {
	echo "usage: bench/regenerate.sh [TOOL] [REPEATS]"
	echo "Prints the median time of a regenerate run, a --check and a compile, over REPEATS (5) runs."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 2 "$@"
bench_positive REPEATS "${2-1}"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool=${1:-build/native/tools/quine-regenerate}
repeats=${2:-5}
cxx=${CXX:-g++}
[[ -x $tool ]] || { echo "regenerate.sh: no tool at $tool (cmake --build --preset native)" >&2; exit 1; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp quine.cpp "$work/quine.cpp"
# The edit: a comment line above the literal, so that the offset moves too.
sed '1a // an edit, for the benchmark' quine.cpp >"$work/edit.cpp"
[[ $(tail -c 1 quine.cpp | od -An -c) == "$(tail -c 1 "$work/edit.cpp" | od -An -c)" ]]

# seconds CMD...: runs CMD, silent, and prints how long it took.
seconds() {
	local start=$EPOCHREALTIME
	"$@" >/dev/null 2>&1 </dev/null || { echo "regenerate.sh: failed: $*" >&2; exit 1; }
	awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}

run_once() {
	cp "$work/edit.cpp" "$work/run.cpp"
	seconds "$tool" --cxx "$cxx" -- "$work/run.cpp"
	grep -q '// an edit, for the benchmark' "$work/run.cpp"
}

runs=() checks=() compiles=()
for ((i = 0; i < repeats; i++)); do
	compiles+=("$(seconds "$cxx" -std=c++17 -O0 -o "$work/program" "$work/quine.cpp")")
	runs+=("$(run_once)")
	checks+=("$(seconds "$tool" --check --cxx "$cxx" -- "$work/quine.cpp")")
done
# The run's result must be a fixed point, or its time means nothing.
"$cxx" -o "$work/check" "$work/run.cpp" && "$work/check" </dev/null | cmp -s - "$work/run.cpp"

median() {
	printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
run=$(median "${runs[@]}") check=$(median "${checks[@]}") compile=$(median "${compiles[@]}")

echo "regenerate, $cxx, $(nproc) processors, median of $repeats"
printf '  %-28s %8s s   %s\n' "a run on an edit" "$run" "${runs[*]}"
printf '  %-28s %8s s   %s\n' "--check, up to date" "$check" "${checks[*]}"
printf '  %-28s %8s s   %s\n' "a compile, -std=c++17 -O0" "$compile" "${compiles[*]}"
awk -v r="$run" -v k="$check" -v c="$compile" 'BEGIN {
	printf "  a run is %.2f compiles; --check is %.2f compiles\n", r / c, k / c }'
