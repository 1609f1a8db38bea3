#!/usr/bin/env bats
# After writing, the program waits until one character can be read, then
# ends with status 0 however the read turns out.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	expected_output
}

@test "a closed standard input ends the pause with status 0" {
	returns_ 0 quine <&- >"$BATS_TEST_TMPDIR/out"
	same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/out"
}

@test "a directory as standard input ends the pause with status 0" {
	returns_ 0 quine <"$BATS_TEST_TMPDIR" >"$BATS_TEST_TMPDIR/out"
	same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/out"
}

@test "from a regular file it consumes exactly one character and leaves the rest to the next reader" {
	if on_windows; then
		skip "the Windows runtime reads ahead and does not give a seekable input's unread rest back"
	fi
	printf 'xyz\nmore\n' >"$BATS_TEST_TMPDIR/in"
	printf 'yz\nmore\n' >"$BATS_TEST_TMPDIR/rest_expected"
	{
		returns_ 0 quine >/dev/null
		cat >"$BATS_TEST_TMPDIR/rest"
	} <"$BATS_TEST_TMPDIR/in"
	same_bytes "$BATS_TEST_TMPDIR/rest_expected" "$BATS_TEST_TMPDIR/rest"
}

@test "with input held open and empty it has written the whole text while it waits, and one character ends it with 0" {
	pauses_on_held_input
}

@test "with input held open it waits whatever its arguments and however the write went, then ends with its status and nothing on standard error" {
	gone_reader_pipe
	#          status  standard output                  arguments
	held_pause 0       "file:$BATS_TEST_TMPDIR/out"     one two --help ''
	held_pause 1       file:/dev/full
	held_pause 1       file:/dev/full                   one
	held_prefix=(env --ignore-signal=PIPE)
	held_pause 1       "fd:$writer"
	held_pause 1       "fd:$writer"                     --help
	held_prefix=()
	exec {writer}>&-
}

@test "the pause still waits after 10 s, far longer than any other case holds it" {
	held_settle=10
	held_pause 0 "file:$BATS_TEST_TMPDIR/out"
}
