#!/usr/bin/env bats
# Under valgrind's memcheck a whole run has no error and leaks nothing.
# Registered only for a dynamic, unsanitized program of this machine: the
# valgrind preset builds one.

setup() {
	load lib/run
	load lib/bytes
	command -v valgrind >/dev/null || skip "valgrind is not installed"
}

memcheck() {
	local status=0
	bounded valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
		--errors-for-leak-kinds=all --log-file="$BATS_TEST_TMPDIR/valgrind.log" "$QUINE" || status=$?
	cat "$BATS_TEST_TMPDIR/valgrind.log" >&2
	return "$status"
}

@test "a whole run, with input at its end or with one line to read, has no memory error and no leak" {
	returns_ 0 memcheck </dev/null >/dev/null
	returns_ 0 memcheck <<<"a line" >/dev/null
}
