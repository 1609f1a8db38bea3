#!/usr/bin/env bats
# A text that could not be written is reported: status 1, not 0.

setup() {
	load helpers
}

@test "a full device as standard output gives status 1" {
	returns_ 1 quine </dev/null >/dev/full
}

@test "a closed standard output gives status 1" {
	returns_ 1 quine </dev/null >&-
}

@test "a reader that has gone away gives status 1 while SIGPIPE is ignored" {
	# A pipe whose only reader is closed before the program starts: the
	# write fails with EPIPE every time, with no race against the reader.
	mkfifo "$BATS_TEST_TMPDIR/pipe"
	exec {reader}<>"$BATS_TEST_TMPDIR/pipe" {writer}>"$BATS_TEST_TMPDIR/pipe" {reader}<&-
	trap '' PIPE
	returns_ 1 quine </dev/null >&"$writer"
	exec {writer}>&-
}
