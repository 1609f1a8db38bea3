#!/usr/bin/env bats
# After writing, the program waits until one character can be read, then
# ends with status 0 however the read turns out.

setup() {
	load helpers
	expected_output
}

teardown() {
	[[ -n ${quine_pid:-} ]] && kill "$quine_pid" 2>/dev/null || true
}

@test "input at its end ends the pause at once" {
	# A hang would be the fault; the minute is only a guard against it (Wine can
	# be slow to start on a loaded machine).
	returns_ 0 timeout 60 "${QUINE_RUNNER[@]}" "$QUINE" </dev/null >"$BATS_TEST_TMPDIR/out"
	same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/out"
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
	mkfifo "$BATS_TEST_TMPDIR/in"
	"${QUINE_RUNNER[@]}" "$QUINE" <"$BATS_TEST_TMPDIR/in" >"$BATS_TEST_TMPDIR/out" &
	quine_pid=$!
	exec {writer}>"$BATS_TEST_TMPDIR/in"

	wait_until has_size "$BATS_TEST_TMPDIR/out" "$(stat -c %s "$BATS_TEST_TMPDIR/expected")"
	same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/out"
	kill -0 "$quine_pid" # still waiting

	printf 'x' >&"$writer"
	returns_ 0 wait "$quine_pid"
	quine_pid=
	exec {writer}>&-
}
