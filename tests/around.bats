#!/usr/bin/env bats
# shellcheck disable=SC2154 # held_settle: pause.bash's
# Around the run: the pause costs no CPU, the program ends as soon as it has
# its character, leaves nothing running, leaves its descriptors and its
# terminal as they were, and leaves what was typed after the Enter to the
# next reader. Windows' console: console.bats.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	load lib/hold
	load lib/pty
	load lib/wine-server
	expected_output
	tmp=$BATS_TEST_TMPDIR
}

teardown() {
	pty_stop
	[[ -z ${hold_pid:-} ]] || kill -KILL -- "-$hold_pid" 2>/dev/null || true
	wine_server_stop
}

# The hold over which the pause's CPU time is measured. A program that
# spins or polls uses a good part of it; 5 s shows that as well as 10.
cpu_hold=5

@test "during a hold of the pause it uses less than a tenth of a second of CPU time" {
	wine_server_start
	local tick before after used
	tick=$(getconf CLK_TCK)
	# Measured from the whole text on, whether or not it sleeps in its read.
	hold_start
	before=$(group_cpu_ticks "$hold_pid")
	# A measure over a span: the program's CPU time in it, not the span, is
	# the result.
	sleep "$cpu_hold"
	after=$(group_cpu_ticks "$hold_pid")
	used=$(cpu_ticks_since "$before" "$after")
	printf 'CPU time during a %d s hold: %d.%02d s (%d ticks of %d a second)\n' \
		"$cpu_hold" $((used / tick)) $((used * 100 / tick % 100)) "$used" "$tick"
	hold_end 0
	hold_close
	((used * 10 < tick)) || { echo "it used $used ticks, a tenth of a second or more" >&2; return 1; }
}

# ends_within_a_second: the program has ended within a second of
# $character_at, times the time scale; prints the interval.
ends_within_a_second() {
	local ended_at=$EPOCHREALTIME took bound
	took=$(((${ended_at/./} - ${character_at/./}) / 1000))
	bound=$(scaled 1000)
	echo "it ended $took ms after the character"
	((took < bound)) || { echo "it ended ${took} ms after the character: $bound ms or more" >&2; return 1; }
}

@test "one character ends it within a second" {
	# A bound, not a measure of speed: the program has nothing left to do
	# once it has read the character, and even Wine ends a program in a
	# few hundred milliseconds on an idle machine; a program that waits a
	# second or more after the character fails there. On a busy machine
	# the second grows by the time scale.
	wine_server_start
	hold_start
	hold_sleeps
	character_at=$EPOCHREALTIME
	printf x >&"$hold_writer"
	local deadline=$((SECONDS + QUINE_WAIT_LIMIT))
	until has_ended "$hold_pid"; do
		((SECONDS < deadline)) || { echo "it did not end within $QUINE_WAIT_LIMIT s" >&2; return 1; }
		sleep 0.01
	done
	ends_within_a_second
	returns_ 0 wait "$hold_pid"
	hold_close
}

# marked_processes MARK: the processes whose environment holds MARK, one
# line each.
marked_processes() {
	local environ pid
	for environ in /proc/[0-9]*/environ; do
		pid=${environ#/proc/}
		pid=${pid%/environ}
		if tr '\0' '\n' 2>/dev/null <"$environ" | grep -qxF "$1"; then
			ps -o pid=,pgid=,sid=,args= -p "$pid" || true
		fi
	done
}

# nothing_marked MARK: no process holds MARK in its environment.
nothing_marked() {
	[[ -z $(marked_processes "$1") ]]
}

# in_session SESSION: the processes of the session or process group
# SESSION, one pid a line.
in_session() {
	(pgrep -s "$1" || true; pgrep -g "$1" || true) | sort -u
}

# nothing_left SESSION MARK: nothing is in the session or group SESSION,
# and no process holds MARK in its environment.
nothing_left() {
	[[ -z $(in_session "$1") ]] && nothing_marked "$2"
}

@test "once it has ended nothing of it is left running: in its session, in its process group, or anywhere with its environment" {
	local mark="QUINE_RUN_MARK=around-$$-$RANDOM" session left
	if on_windows; then
		# The case's own server, and the prefix's own programs (services,
		# devices) started before the program, so that what is left after it
		# is the program's alone.
		wine_server_start
		bounded "${QUINE_RUNNER[@]:0:${#QUINE_RUNNER[@]}-1}" "${QUINE_RUNNER[-1]}" cmd /c exit 0
	fi
	# In a session of its own (setsid: not a group leader under timeout,
	# it makes the session at once and becomes the program), with a mark
	# in its environment that whatever it starts inherits.
	hold_start setsid env "$mark"
	hold_sleeps
	session=$hold_program
	echo "the program's session and group: $session"
	hold_end 0
	hold_close
	# Wine's console host ends a moment after its program, and the
	# program's own Wine process may stay a zombie in its session for a
	# moment until Wine reaps it (seen on a busy Debian 13): they may take
	# that moment, within the limit.
	on_windows && wait_until nothing_left "$session" "$mark" || true
	left=$(in_session "$session")
	[[ -z $left ]] || { echo "left in its session or group:" >&2; ps -o pid=,pgid=,sid=,args= -p "${left//$'\n'/,}" >&2; return 1; }
	left=$(marked_processes "$mark")
	[[ -z $left ]] || { printf 'left running with its environment:\n%s\n' "$left" >&2; return 1; }
}

# fd_flags FD: the status flags of the case's own descriptor FD, which
# shares its open file description with the program's.
fd_flags() {
	sed -n 's/^flags:[[:space:]]*//p' "/proc/$$/fdinfo/$1"
}

@test "its standard input's and output's status flags are as they were once it has ended" {
	wine_server_start
	local before after
	hold_start
	hold_sleeps
	before="input $(fd_flags "$hold_in"), output $(fd_flags "$hold_out")"
	hold_end 0
	after="input $(fd_flags "$hold_in"), output $(fd_flags "$hold_out")"
	hold_close
	echo "before: $before; after: $after"
	assert_equal "$after" "$before"
}

@test "on a terminal its settings (stty -g) and the terminal's status flags are as they were once Enter has ended it" {
	needs TMUX
	local state after=
	if on_windows; then
		# Wine's console gives the terminal back once the case's Wine
		# server has ended, with every Wine process on the terminal.
		after="$(printf '%q ' "${QUINE_RUNNER[@]:0:${#QUINE_RUNNER[@]}-1}") wineserver -w; "
	fi
	# The shell's own standard input is the terminal the program gets.
	state='{ stty -g; sed -n "s/^flags:/flags:/p" /proc/$$/fdinfo/0; }'
	pty_start "$state >$(printf %q "$tmp/before"); $(pty_program); ${after}$state >$(printf %q "$tmp/after.part") && mv $(printf %q "$tmp/after.part") $(printf %q "$tmp/after")"
	pty_shows_source
	pty_keys Enter
	# Whole once it has its name: both lines, never the first alone.
	wait_until test -e "$tmp/after"
	cat "$tmp/before"
	diff -u "$tmp/before" "$tmp/after"
}

@test "what was typed on the terminal after the Enter reaches the next reader, the shell" {
	if on_windows; then
		skip "Wine's console drops what was typed on the terminal while its program runs, and the Windows runtime reads ahead of a pipe: what can be shown there is that Enter ends the pause (terminal.bats)"
	fi
	needs TMUX
	pty_start "$(pty_program); IFS= read -r line; printf '%s' \"\$line\" >$(printf %q "$tmp/next.part") && mv $(printf %q "$tmp/next.part") $(printf %q "$tmp/next")"
	pty_shows_source
	# At once, as a user types ahead: Enter for the program, and a line
	# for whatever reads the terminal next.
	pty_keys Enter e c h o Space m o r e Enter
	# Whole once it has its name.
	wait_until test -e "$tmp/next"
	printf 'echo more' >"$tmp/next-expected"
	same_bytes "$tmp/next-expected" "$tmp/next"
}
