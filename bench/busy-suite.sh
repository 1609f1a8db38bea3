#!/usr/bin/env bash
# Runs scripts/test-all on a machine kept busy: one busy loop pinned to each
# processor that this script may use, so that every case shares its
# processor with other work, as on a shared or slower CI machine. The bounds
# of the suite must hold there: every case passes. Choose the processors
# with taskset; the usage is below, in usage().
set -euo pipefail

usage() {
	cat <<-'EOF'
		usage: bench/busy-suite.sh [LEG...]
		Runs scripts/test-all (every leg, or those named) with a busy loop
		pinned to each processor of this process's CPU set, and prints the
		suite's closing lines, the counts and the time it took. The whole
		output goes to build/busy-suite.log.
		  taskset -c 0,1 bench/busy-suite.sh    on two processors
		  --help   print this and exit
	EOF
}
# The options first, then the legs, which scripts/legs reads from the
# presets: nothing runs before the arguments are known good.
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments any "$@"
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if (($#)); then
	mapfile -t known < <(scripts/legs)
	for arg in "$@"; do
		printf '%s\n' "${known[@]}" | grep -qxF -- "$arg" || refuse "no such leg: $arg (scripts/legs lists them)"
	done
fi

# The processors this process may run on, one a line, from taskset's list
# ("0-3,8,10-11").
processors() {
	taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r first last; do
		seq "$first" "${last:-$first}"
	done
}
mapfile -t cpus < <(processors)
((${#cpus[@]})) || { echo "busy-suite.sh: taskset found no processor to run on" >&2; exit 1; }

loops=()
stop_loops() {
	((${#loops[@]})) || return 0
	kill "${loops[@]}" 2>/dev/null || true
	wait "${loops[@]}" 2>/dev/null || true
	loops=()
}
trap stop_loops EXIT
trap 'stop_loops; exit 130' INT
trap 'stop_loops; exit 143' TERM
for cpu in "${cpus[@]}"; do
	taskset -c "$cpu" sh -c 'while :; do :; done' &
	loops+=($!)
done

mkdir -p build
log=build/busy-suite.log
echo "busy-suite.sh: scripts/test-all $* on processors $(printf '%s ' "${cpus[@]}")with a busy loop on each; the output in $log"
started=$SECONDS
status=0
scripts/test-all "$@" >"$log" 2>&1 </dev/null || status=$?
took=$((SECONDS - started))
stop_loops
# The ten slowest cases, each leg's times and the counts.
sed -n '/^The ten slowest cases/,$p' "$log"
counts=$(grep '^test-all: [0-9]* passed' "$log" | tail -1 || true)
printf 'busy-suite.sh: %d processors, %d busy loops: %s, in %d:%02d (status %d)\n' \
	"${#cpus[@]}" "${#cpus[@]}" "${counts:-test-all gave no counts}" $((took / 60)) $((took % 60)) "$status"
exit "$status"
