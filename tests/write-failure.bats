#!/usr/bin/env bats
# A text that could not be written is reported: status 1, not 0. A reader
# that went away ends the program by SIGPIPE, as the system ends any program,
# unless SIGPIPE is ignored.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	load lib/wine-server
}

teardown() {
	wine_server_stop
}

@test "a full device as standard output gives status 1, and nothing on standard error" {
	returns_ 1 quine </dev/null >/dev/full 2>"$BATS_TEST_TMPDIR/err"
	same_bytes /dev/null "$BATS_TEST_TMPDIR/err"
}

@test "a closed standard output gives status 1, and nothing on standard error" {
	if [[ $QUINE_SYSTEM == WASI ]]; then
		skip "Node, which runs the module, opens /dev/null on a closed standard output before it starts: the writes succeed there"
	fi
	returns_ 1 quine </dev/null >&- 2>"$BATS_TEST_TMPDIR/err"
	same_bytes /dev/null "$BATS_TEST_TMPDIR/err"
}

@test "a reader that has gone away gives status 1 while SIGPIPE is ignored, and nothing on standard error" {
	local writer
	gone_reader_pipe
	returns_ 1 bounded env --ignore-signal=PIPE "${QUINE_RUNNER[@]}" "$QUINE" </dev/null 1>&"$writer" 2>"$BATS_TEST_TMPDIR/err"
	exec {writer}>&-
	same_bytes /dev/null "$BATS_TEST_TMPDIR/err"
}

# writes_to_gone_reader_by_default: runs the program, SIGPIPE at its default,
# into $writer, its standard error kept apart.
writes_to_gone_reader_by_default() {
	bounded env --default-signal=PIPE "${QUINE_RUNNER[@]}" "$QUINE" \
		</dev/null 1>&"$writer" 2>"$BATS_TEST_TMPDIR/err"
}

@test "a reader that has gone away ends it by SIGPIPE, status 141, with nothing written elsewhere" {
	if on_windows; then
		skip "Windows has no SIGPIPE: a write to a closed pipe only fails there"
	fi
	if [[ $QUINE_SYSTEM == WASI ]]; then
		skip "WASI has no signals, and Node, which runs the module, ignores SIGPIPE: the write only fails there"
	fi
	local writer
	gone_reader_pipe
	returns_ 141 writes_to_gone_reader_by_default
	exec {writer}>&-
	same_bytes /dev/null "$BATS_TEST_TMPDIR/err"
}

@test "a short write, cut by a file-size limit with SIGXFSZ ignored, gives status 1, and nothing on standard error" {
	expected_output
	# Under Wine, the case's Wine server starts first, outside the limit:
	# it writes the prefix's registry, larger than the limit, and would die
	# of it.
	wine_server_start
	# 1 KiB: the text (more than that) is cut, not refused.
	returns_ 1 bounded bash -c 'ulimit -f 1 && exec "$@"' _ env --ignore-signal=XFSZ "${QUINE_RUNNER[@]}" "$QUINE" \
		</dev/null >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err"
	same_bytes /dev/null "$BATS_TEST_TMPDIR/err"
	# The write was cut at the limit: what went before it is the text's start.
	same_bytes <(head -c 1024 "$BATS_TEST_TMPDIR/expected") "$BATS_TEST_TMPDIR/out"
}
