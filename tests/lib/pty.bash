# A terminal for a case: a tmux session on a pseudo-terminal of its own,
# whose one pane runs one shell command. Every byte that reaches the
# terminal is recorded as it came, in $BATS_TEST_TMPDIR/raw (tmux's
# pipe-pane: what the terminal's line discipline passed on, so each line
# feed the program wrote arrives as CR LF, ONLCR being on as on any
# terminal); keys are typed and the window resized as a user does. Needs
# run.bash, bytes.bash and tmux (Debian: tmux). A suite that loads it calls
# pty_stop in its teardown.

pty_width=200
pty_height=60

# pty CMD...: a tmux command to the case's own server.
pty() {
	tmux -S "$BATS_TEST_TMPDIR/tmux.sock" "$@"
}

# pty_program: the program as built, under its emulator, quoted for sh.
pty_program() {
	printf '%q ' "${QUINE_RUNNER[@]}" "$QUINE"
}

# pty_start COMMAND: runs the sh COMMAND on a new terminal of pty_width x
# pty_height once the recording has begun, so that no byte is missed. The
# pane stays when COMMAND ends, so that none is lost either.
pty_start() {
	local go=$BATS_TEST_TMPDIR/pty-go
	rm -f "$go" "$BATS_TEST_TMPDIR/raw" && mkfifo "$go"
	pty -f /dev/null new-session -d -s quine -x "$pty_width" -y "$pty_height" "read go <$(printf %q "$go"); $1"
	pty set-option -g remain-on-exit on
	pty pipe-pane -O -t quine "exec cat >$(printf %q "$BATS_TEST_TMPDIR/raw")"
	bounded sh -c 'echo go >"$1"' _ "$go"
}

# pty_stop: ends the case's terminal and everything on it.
pty_stop() {
	[[ ! -S $BATS_TEST_TMPDIR/tmux.sock ]] || pty kill-server 2>/dev/null || true
}

# pty_keys KEY...: types the keys (tmux's names: Enter, C-d) on the terminal.
pty_keys() {
	pty send-keys -t quine "$@"
}

# pty_raw_is FILE: fails, showing the difference, unless the bytes that
# reached the terminal are FILE's. What the program wrote just before it
# ended may still be on its way to the record: pty_raw_has waits for it.
pty_raw_is() {
	same_bytes "$1" "$BATS_TEST_TMPDIR/raw"
}

# pty_raw_has FILE: waits until the terminal has had as many bytes as FILE
# holds, then fails unless they are FILE's.
pty_raw_has() {
	wait_until has_at_least_bytes "$BATS_TEST_TMPDIR/raw" "$(stat -c %s "$1")" || true
	pty_raw_is "$1"
}

# pty_size: the terminal's size as COLUMNSxROWS.
pty_size() {
	pty display-message -p -t quine '#{pane_width}x#{pane_height}'
}

# pty_start_size: the terminal's size as pty_start makes it, COLUMNSxROWS.
pty_start_size() {
	echo "${pty_width}x$pty_height"
}

# pty_size_is COLUMNSxROWS: the terminal has that size now.
pty_size_is() {
	[[ $(pty_size) == "$1" ]]
}

# The screen as text, row by row, trailing blank rows dropped.
pty_screen() {
	pty capture-pane -p -t quine | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'
}

pty_screen_shows_source() {
	pty_screen >"$BATS_TEST_TMPDIR/screen"
	cmp -s "$BATS_TEST_TMPDIR/on-screen" "$BATS_TEST_TMPDIR/screen"
}

# pty_shows_source: waits until the whole text has reached the terminal,
# and fails unless it is the source: its raw bytes, each line feed as CR LF,
# on Linux; on Windows, where the bytes are Wine's rendering of its
# console, the screen.
pty_shows_source() {
	if have WINDOWS; then
		# What a terminal shows of the source: tabs expanded to the next stop
		# of 8, the long line broken at the window's width (by tmux, or by
		# Wine's console itself), and no trailing blanks, which a screen
		# cannot show.
		{ lf "$QUINE_SOURCE" | expand -t 8; echo; } | fold -w "$pty_width" | sed 's/ *$//' >"$BATS_TEST_TMPDIR/on-screen"
		wait_until pty_screen_shows_source || same_bytes "$BATS_TEST_TMPDIR/on-screen" "$BATS_TEST_TMPDIR/screen"
	else
		crlf "$QUINE_SOURCE" >"$BATS_TEST_TMPDIR/on-terminal"
		pty_raw_has "$BATS_TEST_TMPDIR/on-terminal"
	fi
}
