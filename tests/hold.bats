#!/usr/bin/env bats
# The pause holds for as long as nobody types: still waiting after 70 s,
# past any time-out of a minute, then ended by one character with status 0.
# It runs on one leg of each platform family (tests/CMakeLists.txt), in
# parallel with the other cases.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	expected_output
}

# bats test_tags=waits
@test "the pause still waits after 70 s, and one character then ends it with status 0" {
	# The program's own limit, past the hold; the case's (run-case) is 180 s.
	QUINE_WAIT_LIMIT=$((70 + QUINE_WAIT_LIMIT))
	held_pause --settle 70 0 "file:$BATS_TEST_TMPDIR/out"
}
