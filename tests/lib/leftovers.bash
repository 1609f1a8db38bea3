# What a run leaves running, found by a mark in the environment that every
# process it starts inherits (a case's QUINE_CASE_DIR, scripts/test-all's
# QUINE_SUITE_RUN), also where a process has left its session, as Wine's
# server does, or its parent has ended. Sourced by tests/bin/run-case and
# scripts/test-all; plain bash, no bats.

# marked_pids MARK: the processes, other than this shell, whose
# environment holds the entry MARK (NAME=VALUE), one process id a line.
marked_pids() {
	local file pid
	# One grep over every process's environment, each NUL-separated entry a
	# line of its own, matched whole. Not with the mark itself, where it is
	# NAME=VALUE and this shell exports it.
	env -u "${1%%=*}" grep -lazxF -- "$1" /proc/[0-9]*/environ 2>/dev/null | while IFS= read -r file; do
		pid=${file#/proc/}
		pid=${pid%/environ}
		((pid == $$ || pid == BASHPID)) || echo "$pid"
	done
}

# show_pids PID...: each process as ps shows it, with its group and session.
show_pids() {
	(($#)) || return 0
	ps -o pid=,pgid=,sid=,args= -p "$(
		IFS=,
		echo "$*"
	)" 2>/dev/null || true
}

# end_marked MARK [WINEPREFIX]: ends whatever still runs with MARK in its
# environment: first the Wine server of WINEPREFIX, where it is a prefix,
# asked to end with its programs (so that it removes its socket), then every
# marked process killed, until none is left (within 10 s). Prints what it
# found. Returns 0 when nothing was left, 1 when what was left is ended now,
# 2 when some of it could not be ended.
end_marked() {
	local mark=$1 prefix=${2:-} pids found=0
	if [[ -n $prefix && -d $prefix ]] && command -v wineserver >/dev/null; then
		# A server that does not end within the bound (10 s on an idle
		# machine; it ends in well under one) is killed below.
		WINEPREFIX=$prefix timeout $((10 * ${QUINE_TIME_SCALE:-1})) wineserver -k 2>/dev/null || true
	fi
	for _ in {1..100}; do
		mapfile -t pids < <(marked_pids "$mark")
		((${#pids[@]})) || return "$found"
		((found)) || { echo "left running, now ended:"; show_pids "${pids[@]}"; }
		found=1
		kill -KILL "${pids[@]}" 2>/dev/null || true
		sleep 0.1
	done
	echo "still running after 10 s:"
	show_pids "${pids[@]}"
	return 2
}
