#!/usr/bin/env bats
# Nothing outlives a failed case, nor the build's own run of the program:
# what a case started is ended with it, also what left its session (Wine's
# server and its programs), and a program that does not end stops the
# build, named, within a limit.

setup() {
	load lib/run
	load lib/leftovers
	root=$(dirname "$QUINE_SOURCE")
	tmp=$BATS_TEST_TMPDIR
}

@test "a case that fails while the program waits and a detached process runs leaves nothing of its own running once it has ended" {
	local mark="QUINE_CLEANUP_MARK=$$-$RANDOM"
	run bounded env "$mark" bash "$root/tests/bin/run-case" "$(command -v bats)" \
		"$root/tests/fixtures/fails-while-running.bats" "a case that fails while the program waits and a detached process runs"
	assert_failure
	assert_output --partial "the program waits; now the case fails"
	# What it left was ended, and named.
	assert_output --partial "left running, now ended:"
	assert_output --partial "sleep 300"
	run marked_pids "$mark"
	assert_output ''
}

@test "the build's own run of a program that does not end is ended within its limit, and names the program" {
	printf '#!/bin/sh\n# Never ends, as a program that loops on its input would not.\nexec sleep 300\n' >"$tmp/endless"
	chmod +x "$tmp/endless"
	local started=$SECONDS
	run bounded env QUINE_ENDLESS_RUN="$tmp" cmake -D "PROGRAM=$tmp/endless" -D "OUTPUT=$tmp/saved/out" -D LIMIT=2 \
		-P "$root/cmake/SaveOutput.cmake"
	assert_failure
	assert_output --partial "$tmp/endless did not end within 2 s"
	assert_file_not_exists "$tmp/saved/out"
	assert_file_not_exists "$tmp/saved/out.part"
	((SECONDS - started < 30))
	run marked_pids "QUINE_ENDLESS_RUN=$tmp"
	assert_output ''
}
