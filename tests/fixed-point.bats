#!/usr/bin/env bats
# What the program writes is a source whose program writes it again.

setup() {
	load lib/run
	load lib/bytes
	expected_output
}

@test "the saved output is the source as this platform writes it" {
	same_bytes "$BATS_TEST_TMPDIR/expected" "$QUINE_GENERATION_SOURCE"
}

@test "the program built from its own output writes the same bytes again" {
	returns_ 0 generation </dev/null >"$BATS_TEST_TMPDIR/out"
	same_bytes "$QUINE_GENERATION_SOURCE" "$BATS_TEST_TMPDIR/out"
}
