#!/usr/bin/env bash
# Start-up cost of one whole run: instructions (valgrind's callgrind, exact
# and repeatable) and wall time (hyperfine), for
#   - the quine linked statically (the default) and dynamically, each
#     hardened (QUINE_HARDEN, the default: static-pie, RELRO, BIND_NOW, a
#     stack protector, relative relocations packed where the linker can)
#     and not, to show what the hardening costs,
#   - a minimal dynamically linked C program writing the same bytes with one
#     write(),
#   - cat quine.cpp, what a user would run instead to see the source,
# each in the same small environment.
# Needs valgrind and hyperfine (Debian: apt-get install valgrind hyperfine).
#
#   bench/startup.sh
set -euo pipefail
usage() {
	echo "usage: bench/startup.sh"
	echo "Prints the start-up cost of the program, built four ways, beside a minimal C program and cat."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 0 "$@"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD
out=$root/build/bench
mkdir -p "$out"

for tool in valgrind hyperfine cc; do
	command -v "$tool" >/dev/null || { echo "startup.sh: needs $tool" >&2; exit 1; }
done

for build in static static-plain dynamic dynamic-plain; do
	static=$([[ $build == static* ]] && echo ON || echo OFF)
	harden=$([[ $build == *-plain ]] && echo OFF || echo ON)
	cmake -S "$root" -B "$out/$build" -DCMAKE_BUILD_TYPE=Release \
		-DQUINE_STATIC="$static" -DQUINE_HARDEN="$harden" --log-level=WARNING >/dev/null
	cmake --build "$out/$build" --target quine >/dev/null
done
od -An -v -tu1 quine.cpp | sed -e 's/^ *//' -e 's/ \+/,/g' -e 's/$/,/' >"$out/text.h"
cc -O2 -I"$out" -o "$out/minimal" bench/minimal.c

names=("quine, static" "quine, dynamic" "minimal C, write()" "cat quine.cpp"
	"quine, static, plain" "quine, dynamic, plain")
commands=("$out/static/quine" "$out/dynamic/quine" "$out/minimal" "cat $root/quine.cpp"
	"$out/static-plain/quine" "$out/dynamic-plain/quine")

# Every program must write exactly the source, or the comparison is void.
for command in "${commands[@]}"; do
	$command </dev/null | cmp -s - quine.cpp || { echo "startup.sh: $command does not write quine.cpp" >&2; exit 1; }
done

# Every program runs in the same small environment: the C runtime's start-up
# walks the environment, so its size is part of the count.
clean_env=(env -i PATH=/usr/bin:/bin LC_ALL=C)

instructions() {
	"${clean_env[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" </dev/null 2>&1 >/dev/null |
		sed -n 's/.*Collected : //p'
}

"${clean_env[@]}" hyperfine --shell=none --warmup 50 --min-runs 500 --style none \
	--export-csv "$out/times.csv" "${commands[@]}" >/dev/null 2>"$out/hyperfine.log"

declare -a counts means
for i in "${!commands[@]}"; do
	# shellcheck disable=SC2086 # cat's command is two words on purpose
	counts[i]=$(instructions ${commands[i]})
	means[i]=$(awk -F, -v row=$((i + 2)) 'NR == row { printf "%.3f", $2 * 1000 }' "$out/times.csv")
done

# ratio A B: A as a multiple of B.
ratio() {
	awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2fx", a / b }'
}

printf '%-22s %14s %12s %14s %12s\n' program instructions "vs minimal" "wall time ms" "vs cat"
for i in "${!commands[@]}"; do
	printf '%-22s %14s %12s %14s %12s\n' "${names[i]}" "${counts[i]}" \
		"$(ratio "${counts[i]}" "${counts[2]}")" "${means[i]}" "$(ratio "${means[i]}" "${means[3]}")"
done

# What the hardening costs: the hardened program's count against the plain
# one's (QUINE_HARDEN=OFF).
cost() {
	awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", (a - b) * 100 / b }'
}
echo
echo "hardening, in instructions: static $(cost "${counts[0]}" "${counts[4]}"), dynamic $(cost "${counts[1]}" "${counts[5]}")"
echo "the static program, hardened, against cat quine.cpp: $(cost "${counts[0]}" "${counts[3]}"); against the minimal C program: $(cost "${counts[0]}" "${counts[2]}")"
# The relocations that position independence brings, nearly all of what
# the hardening costs the static program: packed (DT_RELR) or not.
relr=$(readelf -d "$out/static/quine" | grep -c '(RELR)' || true)
echo "the static program's relative relocations: $([[ $relr == 1 ]] && echo "packed (DT_RELR)" || echo "not packed")"
