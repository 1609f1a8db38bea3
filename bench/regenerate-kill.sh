#!/usr/bin/env bash
# How long what the regenerate tool started outlives it when it is killed
# by SIGKILL: for REPEATS (5) runs on an edit of tests/fixtures/program.cpp
# whose program loops, and one whose program leaves a detached sleeper,
# the time from the SIGKILL until every process the program made has
# ended, in milliseconds, and the median of each.
#
#   bench/regenerate-kill.sh [TOOL] [REPEATS]
# TOOL is build/native/tools/quine-regenerate unless named; the compiler is
# $CXX, else g++.
set -euo pipefail
usage() {
	echo "usage: bench/regenerate-kill.sh [TOOL] [REPEATS]"
	echo "Prints how long what the regenerate tool TOOL started outlives a SIGKILL, over REPEATS (5) runs."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 2 "$@"
bench_positive REPEATS "${2-1}"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool=${1:-build/native/tools/quine-regenerate}
repeats=${2:-5}
cxx=${CXX:-g++}
[[ -x $tool ]] || { echo "regenerate-kill.sh: no tool at $tool (cmake --build --preset native)" >&2; exit 1; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir "$TMPDIR"

# edit STATEMENT: the fixture with STATEMENT after its output, and the
# headers it needs, as $work/quine.cpp.
edit() {
	local text
	text=$(<tests/fixtures/program.cpp)
	text=${text/'#include <string>'/$'#include <string>\n#include <cstdio>\n#include <unistd.h>'}
	# The line past the literal, which holds the text of every line too.
	printf '%s' "${text%'// after the output'*}$1${text##*'// after the output'}" >"$work/quine.cpp"
}

# alive PID...: whether any of them is still running (not a zombie).
alive() {
	local pid
	for pid in "$@"; do
		[[ -e /proc/$pid ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null && return 0
	done
	return 1
}

# once: one run, killed once its program has written its process ids;
# prints the milliseconds until they have all ended (past 60 s: 60000+).
once() {
	rm -f "$work/pids"
	"$tool" --cxx "$cxx" --run-limit 100 -- "$work/quine.cpp" >/dev/null 2>&1 &
	local pid=$! n=0
	until [[ -f $work/pids && $(wc -l <"$work/pids") -ge $1 ]]; do
		if ((n++ > 60000)) || ! kill -0 "$pid" 2>/dev/null; then
			echo "regenerate-kill.sh: the program did not start" >&2
			kill -KILL "$pid" 2>/dev/null || true
			exit 1
		fi
		sleep 0.001
	done
	local pids start
	mapfile -t pids <"$work/pids"
	start=$EPOCHREALTIME
	kill -KILL "$pid"
	wait "$pid" 2>/dev/null || true
	until ! alive "${pids[@]}"; do
		if awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { exit !(b - a > 60) }'; then
			kill -KILL "${pids[@]}" 2>/dev/null || true
			break
		fi
		sleep 0.001
	done
	awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d\n", (b - a) * 1000 }'
	rm -rf "${TMPDIR:?}"/*
}

median() {
	printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

record="{ std::FILE* F = std::fopen(\"$work/pids\", \"a\"); if (F) { std::fprintf(F, \"%d\\n\", static_cast<int>(getpid())); std::fclose(F); } }"
echo "regenerate after SIGKILL, $cxx, $(nproc) processors, $repeats runs each (ms until the program's processes have ended)"
edit "$record for (;;) {}"
loops=()
for ((i = 0; i < repeats; i++)); do loops+=("$(once 1)"); done
printf '  %-34s %8s ms   %s\n' "a program that loops" "$(median "${loops[@]}")" "${loops[*]}"
edit "if (fork() == 0) { setsid(); if (fork() == 0) { $record sleep(600); } _exit(0); } $record sleep(600);"
sleepers=()
for ((i = 0; i < repeats; i++)); do sleepers+=("$(once 2)"); done
printf '  %-34s %8s ms   %s\n' "a program and a detached sleeper" "$(median "${sleepers[@]}")" "${sleepers[*]}"
