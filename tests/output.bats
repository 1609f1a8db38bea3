#!/usr/bin/env bats
# What the program writes: its own source, exactly.

setup() {
	load lib/run
	load lib/bytes
	expected_output
}

@test "with input at its end it writes quine.cpp byte for byte and ends with status 0" {
	returns_ 0 quine </dev/null >"$BATS_TEST_TMPDIR/out"
	same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/out"
}

@test "it writes nothing to standard error" {
	returns_ 0 quine </dev/null >/dev/null 2>"$BATS_TEST_TMPDIR/err"
	same_bytes /dev/null "$BATS_TEST_TMPDIR/err"
}

# writes_into ROUTE: runs the program, input at its end, with standard
# output a ROUTE (file, pipe or fifo) whose reader saves what comes through
# in $BATS_TEST_TMPDIR/out; fails unless that is the source, and the status 0.
writes_into() {
	local out=$BATS_TEST_TMPDIR/out reader
	echo "standard output: $1"
	rm -f "$out"
	case $1 in
	file) returns_ 0 quine </dev/null >"$out" ;;
	pipe)
		# The program's status from the pipeline's first command.
		returns_ 0 quine </dev/null | cat >"$out"
		;;
	fifo)
		rm -f "$BATS_TEST_TMPDIR/fifo" && mkfifo "$BATS_TEST_TMPDIR/fifo"
		cat "$BATS_TEST_TMPDIR/fifo" >"$out" &
		reader=$!
		returns_ 0 quine </dev/null >"$BATS_TEST_TMPDIR/fifo"
		job_exits_with 0 "$reader"
		;;
	esac
	same_bytes "$BATS_TEST_TMPDIR/expected" "$out"
}

@test "into a regular file, a pipe and a FIFO it writes quine.cpp byte for byte and ends with status 0" {
	each_row writes_into file pipe fifo
}

# holds_into ROUTE: held_pause with standard output a ROUTE (pipe or fifo)
# read into a file: the whole text has come through while it waits, and
# nothing more once one character has ended it with status 0.
holds_into() {
	load lib/pause
	local capture=$BATS_TEST_TMPDIR/capture-$1 fd reader
	case $1 in
	pipe)
		exec {fd}> >(exec cat >"$capture")
		reader=$!
		;;
	fifo)
		mkfifo "$BATS_TEST_TMPDIR/fifo"
		cat "$BATS_TEST_TMPDIR/fifo" >"$capture" &
		reader=$!
		exec {fd}>"$BATS_TEST_TMPDIR/fifo"
		;;
	esac
	held_pause --capture "$capture" 0 "fd:$fd"
	exec {fd}>&-
	wait_until has_ended "$reader"
	same_bytes "$BATS_TEST_TMPDIR/expected" "$capture"
}

@test "into a pipe and a FIFO the whole text has come through while it waits, and one character ends it with status 0" {
	each_row holds_into pipe fifo
}
