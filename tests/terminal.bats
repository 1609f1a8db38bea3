#!/usr/bin/env bats
# On a real terminal, a pseudo-terminal of tmux's: the whole text reaches
# the terminal before the pause, the program ends only after Enter or
# Ctrl-D, a resize does not end it, and it leaves the terminal's settings
# as they were. The bytes that reach the terminal are compared raw: each
# line feed arrives as the terminal's CR LF (ONLCR, on as on any terminal).
# The Windows build runs in Wine's console, which Wine draws on the same
# terminal with escapes of its own: there the screen is compared instead.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	load lib/pty
	needs TMUX
	tmp=$BATS_TEST_TMPDIR
	expected_output
	# What the terminal gets of the text, and of it and an Enter's echo.
	crlf "$QUINE_SOURCE" >"$tmp/on-terminal"
	{ cat "$tmp/on-terminal"; printf '\r\n'; } >"$tmp/on-terminal-enter"
	# The terminal's end of input: Ctrl-D on Linux; a Windows console has
	# none but Ctrl-Z at the start of a line, ended by Enter.
	end_of_input=(C-d)
	if on_windows; then
		end_of_input=(C-z Enter)
	fi
}

teardown() {
	pty_stop
}

# on_terminal [BEFORE [AFTER]]: starts the program on a terminal, after the
# sh command BEFORE and before AFTER where they are given; its status lands
# in a file. The shell catches SIGINT, so that Ctrl-C ends the program alone
# and the shell writes its status; the program gets SIGINT at its default.
on_terminal() {
	pty_start "trap 'echo interrupted' INT; ${1:+$1; }$(pty_program)$(printf '; echo $? >%q' "$tmp/status")${2:+; $2}"
}

# shows_source_and_waits: the whole text has reached the terminal, and
# held_settle seconds later the program still waits.
shows_source_and_waits() {
	pty_shows_source
	still_waiting status_written
}

@test "on a terminal the whole text reaches it before the pause and Enter ends it with status 0" {
	on_terminal
	shows_source_and_waits
	pty_keys Enter
	ends_with 0
	on_windows || pty_raw_has "$tmp/on-terminal-enter"
}

@test "on a terminal with input at its end it writes quine.cpp's bytes, each line feed as CR LF, and ends with status 0" {
	if on_windows; then
		skip "the bytes on a terminal are Wine's rendering of its console, with escapes of its own, not the program's"
	fi
	pty_start "$(pty_program) </dev/null; echo \$? >$(printf %q "$tmp/status")"
	ends_with 0
	pty_raw_has "$tmp/on-terminal"
}

@test "the terminal's end of input (Ctrl-D, on Windows Ctrl-Z Enter) ends the pause with status 0" {
	on_terminal
	shows_source_and_waits
	pty_keys "${end_of_input[@]}"
	ends_with 0
	# Ctrl-D is not echoed: the terminal has the text and nothing more.
	on_windows || pty_raw_is "$tmp/on-terminal"
}

@test "Ctrl-C on a terminal ends the pause: by SIGINT, status 130, on Linux, and on Wine's console in one of Wine's ways" {
	# On Wine's console Ctrl-C ends the pause in whichever of two ways comes
	# first: the pause returns as if it had read a character (status 0,
	# nearly always on Wine 8, Debian 12), or Wine ends the program as
	# Windows does, with STATUS_CONTROL_C_EXIT: on Wine 10 (Debian 13) as
	# the exit status 58, 0xC000013A's low byte (58 on windows and
	# windows32, 0 on windows64 in one run), on Wine 8 as the process
	# killed, 137 (seen on windows64 on a loaded machine); and once on Wine
	# 10 as a fault of Wine's own process, 139 (windows64, a fresh Debian 13
	# machine). Each is the pause ended by Ctrl-C.
	on_terminal
	shows_source_and_waits
	pty_keys C-c
	if on_windows; then
		"${QUINE_RUNNER[@]}" --version
		wait_until status_written
		assert_regex "$(<"$tmp/status")" '^(0|58|137|139)$'
	else
		ends_with 130
	fi
}

@test "Enter typed before the pause begins ends it: typed-ahead input is not thrown away" {
	if on_windows; then
		skip "Wine's console, set up on the terminal as the program starts, drops what was typed there before"
	fi
	# The shell waits at a gate, opened once Enter has reached the terminal
	# (its echo is recorded): Enter comes before the program starts.
	mkfifo "$tmp/gate"
	on_terminal "read gate <$(printf %q "$tmp/gate")"
	pty_keys Enter
	printf '\r\n' >"$tmp/echo"
	pty_raw_has "$tmp/echo"
	bounded sh -c 'echo open >"$1"' _ "$tmp/gate"
	ends_with 0
}

@test "resizes of the terminal during the pause do not end it, and Enter then ends it with status 0" {
	on_terminal
	shows_source_and_waits
	local size
	for size in 120x40 "$(pty_start_size)"; do
		pty resize-window -t quine -x "${size%x*}" -y "${size#*x}"
		wait_until pty_size_is "$size"
		echo "resized to $size"
		still_waiting status_written
	done
	pty_keys Enter
	ends_with 0
}

@test "the terminal's settings (stty -g) are as they were before, whether Enter, the end of input or Ctrl-C ended the pause" {
	local key after=
	if on_windows; then
		# Wine's console gives the terminal back as it closes, which can be
		# a moment after the program has ended: once the case's Wine server
		# has ended, every Wine process on the terminal has.
		after="$(printf '%q ' "${QUINE_RUNNER[@]:0:${#QUINE_RUNNER[@]}-1}") wineserver -w; "
	fi
	for key in Enter "${end_of_input[*]}" C-c; do
		row "ended by $key" settings_kept_after "$key" "$after"
	done
	rows_pass
}

# settings_kept_after KEYS AFTER: on a terminal, the program ended by KEYS
# (tmux's names, one a word) leaves the terminal's settings as they were
# before it, read once the shell code AFTER has run.
settings_kept_after() {
	pty_stop
	rm -f "$tmp/status" "$tmp/before" "$tmp/after"
	on_terminal "stty -g >$(printf %q "$tmp/before")" "${2}stty -g >$(printf %q "$tmp/after")"
	shows_source_and_waits
	# shellcheck disable=SC2086 # the keys, one a word
	pty_keys $1
	wait_until test -s "$tmp/after"
	diff -u "$tmp/before" "$tmp/after"
}

@test "with standard input a terminal and output into a file it writes quine.cpp byte for byte and nothing to the terminal, and Enter ends it with status 0" {
	pty_start "$(pty_program) >$(printf %q "$tmp/out") 2>$(printf %q "$tmp/err"); echo \$? >$(printf %q "$tmp/status")"
	wait_until has_at_least_bytes "$tmp/out" "$(stat -c %s "$tmp/expected")"
	same_bytes "$tmp/expected" "$tmp/out"
	still_waiting status_written
	pty_keys Enter
	ends_with 0
	same_bytes "$tmp/expected" "$tmp/out"
	same_bytes /dev/null "$tmp/err"
	# What reached the terminal is the terminal's echo of Enter on Linux;
	# Wine's console reads the keys without one.
	if on_windows; then
		: >"$tmp/echo"
	else
		printf '\r\n' >"$tmp/echo"
	fi
	pty_raw_has "$tmp/echo"
}

@test "with standard input a held pipe, keys typed on the terminal do not end the pause, and one character on the pipe does, with status 0" {
	local writer
	mkfifo "$tmp/in"
	# Read and write: the case holds the pipe open without waiting for the
	# program to open it.
	exec {writer}<>"$tmp/in"
	# Standard error stays on the terminal, so that Wine gives the program a
	# console there, as Windows gives one to a program started in a window.
	pty_start "$(pty_program) <$(printf %q "$tmp/in") >$(printf %q "$tmp/out"); echo \$? >$(printf %q "$tmp/status")"
	wait_until has_at_least_bytes "$tmp/out" "$(stat -c %s "$tmp/expected")"
	same_bytes "$tmp/expected" "$tmp/out"
	pty_keys x Enter C-d
	still_waiting status_written
	# The terminal got the echo of what was typed there, and nothing else.
	printf 'x\r\n' >"$tmp/echo"
	pty_raw_has "$tmp/echo"
	printf y >&"$writer"
	ends_with 0
	exec {writer}>&-
	same_bytes "$tmp/expected" "$tmp/out"
	# Nothing on standard error either.
	pty_raw_is "$tmp/echo"
}

@test "with TERM unset, dumb or a real terminal's, on a terminal the whole text reaches it before the pause and Enter ends it with status 0" {
	each_row waits_with_term -u TERM=dumb TERM=xterm-256color
}

# waits_with_term TERM: with TERM=... (-u: TERM unset) on a terminal, the
# whole text reaches it before the pause, and Enter ends it with status 0.
waits_with_term() {
	pty_stop
	rm -f "$tmp/status"
	if [[ $1 == -u ]]; then
		on_terminal "unset TERM"
	else
		on_terminal "export $1"
	fi
	shows_source_and_waits
	pty_keys Enter
	ends_with 0
}
