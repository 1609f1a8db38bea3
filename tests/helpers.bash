# Shared by every suite. CTest passes the program and its facts in QUINE_*.

bats_require_minimum_version 1.5.0

# Strict shell: bats already stops a case at a failing command; a failing
# command inside a pipeline fails it too.
set -o pipefail

: "${QUINE:?QUINE must name the built program (run the suite through ctest)}"
: "${QUINE_SOURCE:?QUINE_SOURCE must name quine.cpp}"

# The emulator (wine for the Windows build, qemu for other processors) comes
# '|'-separated.
IFS='|' read -r -a QUINE_RUNNER <<<"${QUINE_EMULATOR:-}"

# Windows cases stay apart: each gets a Wine prefix, and so a Wine server, of
# its own, so that a program left waiting in one case cannot slow another.
# It is made from the leg's prepared prefix in a moment: hard links, but
# for the registry and the server's files, which Wine rewrites, copied.
for i in "${!QUINE_RUNNER[@]}"; do
	if [[ ${QUINE_RUNNER[i]} == WINEPREFIX=* ]]; then
		prepared=${QUINE_RUNNER[i]#WINEPREFIX=}
		# Beside the case, not in its folder: bats removes that while the
		# prefix's server may still be writing to it.
		case_prefix=${QUINE_CASE_DIR:-$BATS_TEST_TMPDIR}/wineprefix
		if [[ ! -d $case_prefix ]]; then
			cp -al "$prepared" "$case_prefix"
			for registry in "$prepared"/*.reg "$prepared"/wineserver "$prepared"/.update-timestamp; do
				[[ ! -f $registry ]] || cp --remove-destination "$registry" "$case_prefix/"
			done
		fi
		QUINE_RUNNER[i]=WINEPREFIX=$case_prefix
		QUINE_WINEPREFIX=$case_prefix
	fi
done

# The one limit on every wait of the suite, in seconds: generous, since Wine
# and qemu can be slow to start on a loaded machine, and only ever reached
# when something is wrong.
QUINE_WAIT_LIMIT=${QUINE_WAIT_LIMIT:-60}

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
	[[ $QUINE_SYSTEM == Windows ]]
}

# crlf FILE: FILE with each line feed written as a carriage return and a
# line feed, as Windows' text-mode output writes it.
crlf() {
	sed -z "s/\n/\r\n/g" "$1"
}

# with_line_ends FILE: FILE as text-mode output on this platform writes it.
with_line_ends() {
	if on_windows; then
		crlf "$1"
	else
		cat "$1"
	fi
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

# same_bytes EXPECTED ACTUAL: fails with a visible diff unless the two files
# are byte for byte the same.
same_bytes() {
	if ! cmp -s "$1" "$2"; then
		echo "bytes differ: $1 (expected) vs $2 (actual)" >&2
		cmp "$1" "$2" >&2 || true
		diff -u <(od -An -c "$1") <(od -An -c "$2") | head -40 >&2 || true
		return 1
	fi
}

# expected_output: writes what the program must write to $BATS_TEST_TMPDIR/expected.
expected_output() {
	with_line_ends "$QUINE_SOURCE" >"$BATS_TEST_TMPDIR/expected"
}

# wait_until CMD...: waits until CMD succeeds; past the limit it fails and
# says what it waited for.
wait_until() {
	local deadline=$((SECONDS + QUINE_WAIT_LIMIT))
	until "$@"; do
		if ((SECONDS >= deadline)); then
			echo "gave up after ${QUINE_WAIT_LIMIT} s waiting until: $*" >&2
			return 1
		fi
		sleep 0.05
	done
}

# has_size FILE BYTES: FILE holds at least BYTES.
has_size() {
	(($(stat -c %s "$1" 2>/dev/null || echo 0) >= $2))
}

# has_ended PID: process PID has ended: it is gone, or a zombie, past running
# (one whose parent died waits there for init to reap it).
has_ended() {
	! kill -0 "$1" 2>/dev/null || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

# ends_with STATUS PID: waits, within the limit, until the background job PID
# ends, and fails unless it ended with STATUS.
ends_with() {
	wait_until has_ended "$2" || { kill -KILL "$2" 2>/dev/null; return 1; }
	returns_ "$1" wait "$2"
}

# How long a held pause must last before it counts as waiting: longer where
# an emulator (Wine, qemu) starts the program.
if ((${#QUINE_RUNNER[@]})); then
	held_settle=3
else
	held_settle=1
fi
held_prefix=()

# held_pause STATUS OUTPUT [ARG...]: runs the program (after the command
# prefix in held_prefix, such as env -i) with input held open and empty,
# standard output into OUTPUT (a file, or &N for an open descriptor) and
# the arguments ARG, in a process group of its own. Proves that it waits
# (where OUTPUT is a file in the case's folder, with the whole text written
# first), still waits after held_settle seconds, that one character ends it
# with STATUS, and that it wrote nothing to standard error.
held_pause() {
	local status=$1 out=$2 in=$BATS_TEST_TMPDIR/held-in err=$BATS_TEST_TMPDIR/held-err writer pid output
	shift 2
	echo "held pause: ${held_prefix[*]} program $*, output to $out, expecting $status" | cut -c 1-120
	rm -f "$in" && mkfifo "$in"
	if [[ $out == '&'* ]]; then
		output=${out#&}
	else
		exec {output}>"$out"
	fi
	timeout -k 5 "$QUINE_WAIT_LIMIT" "${held_prefix[@]}" "${QUINE_RUNNER[@]}" "$QUINE" "$@" <"$in" >&"$output" 2>"$err" &
	pid=$!
	[[ $out == '&'* ]] || exec {output}>&-
	exec {writer}>"$in"

	if [[ $out == "$BATS_TEST_TMPDIR"/* ]]; then
		wait_until has_size "$out" "$(stat -c %s "$BATS_TEST_TMPDIR/expected")" || { kill -- "-$pid"; return 1; }
		same_bytes "$BATS_TEST_TMPDIR/expected" "$out" || { kill -- "-$pid"; return 1; }
	fi
	sleep "$held_settle"
	if has_ended "$pid"; then
		echo "it ended before it read a character" >&2
		return 1
	fi

	# The input stays open: one character, not its end, must end the pause.
	printf x >&"$writer"
	ends_with "$status" "$pid"
	exec {writer}>&-
	kill -KILL -- "-$pid" 2>/dev/null || true
	same_bytes /dev/null "$err"
}

# pauses_on_held_input [PREFIX...]: held_pause of the program after PREFIX,
# writing into a file: it waits, and one character ends it with status 0.
pauses_on_held_input() {
	held_prefix=("$@")
	held_pause 0 "$BATS_TEST_TMPDIR/held-out"
	held_prefix=()
}

# gone_reader_pipe: opens $writer on a pipe whose only reader is closed before
# the program starts, so every write fails with EPIPE, with no race against
# a reader.
gone_reader_pipe() {
	mkfifo "$BATS_TEST_TMPDIR/pipe"
	exec {reader}<>"$BATS_TEST_TMPDIR/pipe" {writer}>"$BATS_TEST_TMPDIR/pipe" {reader}<&-
}

# ended: a program started in the background, on a terminal or in a window
# of its own, has ended and its status is in $BATS_TEST_TMPDIR/status.
ended() {
	[[ -s $BATS_TEST_TMPDIR/status ]]
}
