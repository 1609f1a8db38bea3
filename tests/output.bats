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
