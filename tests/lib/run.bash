# Running the program and everything a case starts, each within a limit.
# Loaded by every suite that runs the program; CTest passes the program and
# its facts in QUINE_*.

bats_require_minimum_version 1.5.0

# Messages are checked with assert_output and assert_line, which show what
# was expected beside what came (Debian: bats-support and bats-assert);
# files with assert_file_exists and its kin (Debian: bats-file).
bats_load_library bats-support
bats_load_library bats-assert
bats_load_library bats-file

# Strict shell: bats already stops a case at a failing command; a failing
# command inside a pipeline fails it too.
set -o pipefail

: "${QUINE:?QUINE must name the built program (run the suite through ctest)}"
: "${QUINE_SOURCE:?QUINE_SOURCE must name quine.cpp}"

# The emulator (wine for the Windows build, qemu for other processors) comes
# '|'-separated.
IFS='|' read -r -a QUINE_RUNNER <<<"${QUINE_EMULATOR:-}"
# The program as built, under its emulator: a command for helpers that
# take one (such as held_pause) and for the suites.
# shellcheck disable=SC2034 # read by the suites and helpers that load this
quine_command=("${QUINE_RUNNER[@]}" "$QUINE")

# The suite's time scale (tests/bin/time-scale): every bound below grows by
# it on a busy or slow machine. 1 where nobody measured it.
QUINE_TIME_SCALE=${QUINE_TIME_SCALE:-1}
[[ $QUINE_TIME_SCALE =~ ^[1-9][0-9]*$ ]] || {
	echo "QUINE_TIME_SCALE must be a whole number above 0: '$QUINE_TIME_SCALE'" >&2
	return 1
}
# scaled SECONDS: a bound of SECONDS on an idle machine of two processors,
# on this one.
scaled() {
	echo $(($1 * QUINE_TIME_SCALE))
}

# The one limit on every wait of the suite, in seconds: it catches a wait
# that would never end. 60 s on an idle machine of two processors, where
# the slowest single wait of a case, Wine starting a program in a fresh
# prefix, takes a few seconds; times the time scale. Exported, so that the
# programs a case starts (the browser drivers) wait as long.
QUINE_WAIT_LIMIT=${QUINE_WAIT_LIMIT:-$(scaled 60)}
export QUINE_WAIT_LIMIT QUINE_TIME_SCALE

# The conditions of cases and rows, each declared once; tables whose rows
# each run on their own.
# shellcheck source=tests/lib/prereqs.bash
source "${BASH_SOURCE[0]%/*}/prereqs.bash" || return
# shellcheck source=tests/lib/rows.bash
source "${BASH_SOURCE[0]%/*}/rows.bash"

# shellcheck source=tests/lib/wine.bash
source "${BASH_SOURCE[0]%/*}/wine.bash"
wine_case_prefix

# bounded CMD...: runs CMD in a process group of its own (timeout makes one);
# past the limit it is ended, and the case told so. Whatever it leaves
# running in its group is ended when it ends, so that nothing outlives the
# case or holds the suite's output open.
bounded() {
	local status=0 pid
	# An explicit <&0: a job in the background would get /dev/null instead.
	timeout -k 5 "$QUINE_WAIT_LIMIT" "$@" <&0 &
	pid=$!
	wait "$pid" || status=$?
	kill -KILL -- "-$pid" 2>/dev/null || true
	if ((status == 124)); then
		echo "did not end within ${QUINE_WAIT_LIMIT} s: $*" >&2
	fi
	return "$status"
}

# quine [ARG...]: runs the program as built, under its emulator if it has one.
quine() {
	bounded "${QUINE_RUNNER[@]}" "$QUINE" "$@"
}

# generation [ARG...]: runs the program built from the program's own output.
generation() {
	bounded "${QUINE_RUNNER[@]}" "$QUINE_GENERATION" "$@"
}

on_windows() {
	have WINDOWS
}

# returns_ STATUS CMD...: runs CMD and fails unless it ends with STATUS.
returns_() {
	local expected=$1 status=0
	shift
	"$@" || status=$?
	if ((status != expected)); then
		echo "expected status $expected, got $status from: $*" >&2
		return 1
	fi
}

# wait_until [--while-running PID] CMD...: waits until CMD succeeds; past
# the limit it fails and says what it waited for. With --while-running, a
# PID that ends without CMD holding fails it at once, saying so, while a
# slow machine still gets the whole limit.
wait_until() {
	local pid=''
	if [[ ${1-} == --while-running ]]; then
		pid=$2
		shift 2
	fi
	local deadline=$((SECONDS + QUINE_WAIT_LIMIT))
	until "$@"; do
		if [[ -n $pid ]] && has_ended "$pid"; then
			# What it did just before it ended counts.
			"$@" && return 0
			echo "process $pid ended before this held: $*" >&2
			return 1
		fi
		if ((SECONDS >= deadline)); then
			echo "gave up after ${QUINE_WAIT_LIMIT} s waiting until: $*" >&2
			return 1
		fi
		sleep 0.05
	done
}

# wait_while_running PID CMD...: wait_until --while-running PID CMD...
wait_while_running() {
	wait_until --while-running "$@"
}

# still_waits_for SECONDS CMD...: CMD (such as has_ended PID) stays false
# for SECONDS (whole) seconds; fails, saying so, as soon as it is true.
still_waits_for() {
	local seconds=$1 deadline
	shift
	deadline=$(($(date +%s%N) + seconds * 1000000000))
	while (($(date +%s%N) < deadline)); do
		if "$@"; then
			echo "did not wait ${seconds} s: within them, $*" >&2
			return 1
		fi
		sleep 0.05
	done
}

# has_at_least_bytes FILE BYTES: FILE exists and holds BYTES or more.
has_at_least_bytes() {
	(($(stat -c %s "$1" 2>/dev/null || echo 0) >= $2))
}

# has_ended PID: process PID has ended: it is gone, or a zombie, past running
# (one whose parent died waits there for init to reap it).
has_ended() {
	! kill -0 "$1" 2>/dev/null || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# job_exits_with STATUS PID: waits, within the limit, until the background
# job PID ends, and fails unless it ended with STATUS.
job_exits_with() {
	wait_until has_ended "$2" || { kill -KILL "$2" 2>/dev/null; return 1; }
	returns_ "$1" wait "$2"
}

# status_written: a program started in the background, on a terminal or in
# a window of its own, has ended and its status is in
# $BATS_TEST_TMPDIR/status.
status_written() {
	[[ -s $BATS_TEST_TMPDIR/status ]]
}

# ends_with STATUS: waits until such a program has ended, and fails unless
# its status is STATUS.
ends_with() {
	wait_until status_written
	assert_equal "$(<"$BATS_TEST_TMPDIR/status")" "$1"
}
