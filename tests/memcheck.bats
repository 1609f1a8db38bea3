#!/usr/bin/env bats
# Under valgrind's memcheck a whole run has no error and leaks nothing.

setup() {
	load helpers
	if on_windows; then
		skip "valgrind runs Linux programs, not Windows ones"
	fi
	command -v valgrind >/dev/null || skip "valgrind is not installed"
	if [[ $QUINE_STATIC == 1 ]]; then
		skip "a static program's allocator is hidden from memcheck: see the valgrind preset"
	fi
	if [[ $QUINE_SANITIZE == 1 ]]; then
		skip "valgrind cannot run a sanitized program: see the valgrind preset"
	fi
}

memcheck() {
	local status=0
	valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
		--errors-for-leak-kinds=all --log-file="$BATS_TEST_TMPDIR/valgrind.log" "$QUINE" || status=$?
	cat "$BATS_TEST_TMPDIR/valgrind.log" >&2
	return "$status"
}

@test "a whole run, with input at its end or with one line to read, has no memory error and no leak" {
	returns_ 0 memcheck </dev/null >/dev/null
	returns_ 0 memcheck <<<"a line" >/dev/null
}
