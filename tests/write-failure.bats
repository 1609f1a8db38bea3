#!/usr/bin/env bats
# A text that could not be written is reported: status 1, not 0. A reader
# that went away ends the program by SIGPIPE, as the system ends any program,
# unless SIGPIPE is ignored. Each way is in tests/lib/write-failure.bash,
# which the standards suite tries on every standard's build too.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	load lib/wine-server
	load lib/write-failure
}

teardown() {
	wine_server_stop
}

# fails_so WAY: write_fails WAY, or the case skipped with why WAY cannot be
# tried here.
fails_so() {
	local why
	why=$(write_failure_unavailable "$1")
	[[ -z $why ]] || skip "$why"
	write_fails "$1"
}

@test "a full device as standard output gives status 1, and nothing on standard error" {
	fails_so full-device
}

@test "a closed standard output gives status 1, and nothing on standard error" {
	fails_so closed-output
}

@test "a reader that has gone away gives status 1 while SIGPIPE is ignored, and nothing on standard error" {
	fails_so gone-reader
}

@test "a reader that has gone away ends it by SIGPIPE, status 141, with nothing written elsewhere" {
	fails_so gone-reader-default
}

@test "a short write, cut by a file-size limit with SIGXFSZ ignored, gives status 1, and nothing on standard error" {
	fails_so short-write
}
