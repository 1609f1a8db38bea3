#!/usr/bin/env bats
# Windows' console, as the program leaves it: its input and output code
# pages and its modes as they were before it ran. Registered only in the
# Windows legs: code pages and console modes are a Windows console's.

setup() {
	load lib/run
	load lib/bytes
	load lib/pty
	load lib/wine-server
	expected_output
	tmp=$BATS_TEST_TMPDIR
}

teardown() {
	pty_stop
	wine_server_stop
}

# windows_path PATH: PATH as Wine's Z: drive names it.
windows_path() {
	printf 'Z:%s' "${1//\//\\}"
}

@test "on Windows' console its input and output code pages and modes are as they were once Enter has ended it" {
	needs TMUX
	# A program of the suite's own reads the console's state, before and
	# after the program, in the one console that cmd gives all three.
	"$QUINE_CXX" -O1 -static -o "$tmp/console-state.exe" "$BATS_TEST_DIRNAME/fixtures/console-state.cpp"
	local state program
	state=$(windows_path "$tmp/console-state.exe")
	program=$(windows_path "$QUINE")
	wine_server_start
	pty_start "$(printf '%q ' "${QUINE_RUNNER[@]}") cmd /c $(printf %q "$state $(windows_path "$tmp/before") & $program & $state $(windows_path "$tmp/after")"); echo \$? >$(printf %q "$tmp/status")"
	wait_until test -s "$tmp/before"
	pty_shows_source
	pty_keys Enter
	wait_until status_written
	cat "$tmp/before"
	diff -u "$tmp/before" "$tmp/after"
	assert_equal "$(<"$tmp/status")" 0
}
