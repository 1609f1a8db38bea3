#!/usr/bin/env bats
# On a real terminal: the whole text is on the screen before the pause, and
# the program ends only after Enter. The Windows build runs in Wine's
# console, which Wine draws on the same terminal.

setup() {
	load lib/run
	load lib/bytes
	command -v tmux >/dev/null || skip "tmux is not installed"
	socket=$BATS_TEST_TMPDIR/tmux.sock
}

teardown() {
	[[ -n ${socket:-} ]] && tmux -S "$socket" kill-server 2>/dev/null || true
}

tmx() {
	tmux -S "$socket" "$@"
}

width=200

# The screen as text, row by row, trailing blank rows dropped.
screen() {
	tmx capture-pane -p -t quine | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

screen_shows_source() {
	screen >"$BATS_TEST_TMPDIR/screen"
	cmp -s "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/screen"
}

# on_terminal [BEFORE]: starts the program on a tmux terminal, after the sh
# command BEFORE where one is given; its status lands in a file. The shell
# catches SIGINT, so that Ctrl-C ends the program alone and the shell
# writes its status; the program gets SIGINT at its default.
on_terminal() {
	tmx -f /dev/null new-session -d -s quine -x "$width" -y 60 \
		"trap 'echo interrupted' INT; ${1:+$1; }$(printf '%q ' "${QUINE_RUNNER[@]}" "$QUINE"; printf '; echo $? >%q' "$BATS_TEST_TMPDIR/status")"
}

# shows_source_and_waits: the whole text is on the screen, and a second
# later the program still waits.
shows_source_and_waits() {
	# What a terminal shows of the source: tabs expanded to the next stop of
	# 8, the long line broken at the window's width (by tmux, or by Wine's
	# console itself), and no trailing blanks, which a screen cannot show.
	{ expand -t 8 "$QUINE_SOURCE"; echo; } | fold -w "$width" | sed 's/ *$//' >"$BATS_TEST_TMPDIR/expected"
	wait_until screen_shows_source || same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/screen"
	sleep 1
	run ! status_written
}

@test "on a terminal the whole text is shown before the pause and Enter ends it with status 0" {
	on_terminal
	shows_source_and_waits
	tmx send-keys -t quine Enter
	wait_until status_written
	[[ $(<"$BATS_TEST_TMPDIR/status") == 0 ]]
}

@test "Ctrl-C on a terminal ends the pause: by SIGINT, status 130, on Linux, and with status 0 on Wine's console" {
	# Wine does not end a console program on Ctrl-C as Windows does (with
	# 0xC000013A): the program ends as if the pause had read a character.
	local expected=130
	on_windows && expected=0
	on_terminal
	shows_source_and_waits
	tmx send-keys -t quine C-c
	wait_until status_written
	echo "status after Ctrl-C: $(<"$BATS_TEST_TMPDIR/status")"
	[[ $(<"$BATS_TEST_TMPDIR/status") == "$expected" ]]
}

@test "Enter typed before the pause begins ends it: typed-ahead input is not thrown away" {
	if on_windows; then
		skip "Wine's console, set up on the terminal as the program starts, drops what was typed there before"
	fi
	# Typed while the shell still sleeps, before the program starts.
	on_terminal "sleep 2"
	tmx send-keys -t quine Enter
	wait_until status_written
	[[ $(<"$BATS_TEST_TMPDIR/status") == 0 ]]
}
