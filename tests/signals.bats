#!/usr/bin/env bats
# shellcheck disable=SC2154 # held_settle: pause.bash's
# Signals as a console program takes them, with their default actions:
# SIGQUIT and SIGINT end it by that signal, a stop and a continue leave it
# waiting. A Windows program has none of them (Ctrl-C reaches it as a
# console event: terminal.bats types it).

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	load lib/hold
	load lib/pty
	expected_output
	tmp=$BATS_TEST_TMPDIR
	# SIGQUIT's default action dumps core: not here, where the program runs.
	ulimit -c 0
}

teardown() {
	pty_stop
	[[ -z ${hold_pid:-} ]] || kill -KILL -- "-$hold_pid" 2>/dev/null || true
}

no_signals_on_windows() {
	if on_windows; then
		skip "a Windows program has no POSIX signals: Wine's process takes them, and Ctrl-C comes as a console event"
	fi
}

@test "SIGQUIT during the pause ends it by that signal, status 131, and SIGINT with input a pipe ends it by SIGINT, status 130" {
	no_signals_on_windows
	if [[ ${QUINE_RUNNER[0]:-} == *qemu-* ]]; then
		# qemu itself says how its program ended, on standard error: that
		# line, and nothing else, goes to a file of its own.
		# shellcheck disable=SC2016 # for the inner shell
		held_pause --signal QUIT 131 "file:$tmp/out" sh -c 'exec "$@" 2>"$0"' "$tmp/emulator-said" "${quine_command[@]}"
		printf 'qemu: uncaught target signal 3 (Quit) - core dumped\n' >"$tmp/emulator-expected"
		same_bytes "$tmp/emulator-expected" "$tmp/emulator-said"
	else
		held_pause --signal QUIT 131 "file:$tmp/out"
	fi
	# held_pause's input is a FIFO, a pipe as the program sees it.
	held_pause --signal INT 130 "file:$tmp/out"
}

@test "SIGSTOP and then SIGCONT during the pause leave it waiting, and one character then ends it with status 0" {
	no_signals_on_windows
	hold_start
	hold_sleeps
	kill -STOP "$hold_program"
	wait_until process_stopped "$hold_program"
	echo "stopped"
	kill -CONT "$hold_program"
	wait_until process_sleeps "$hold_program"
	echo "continued, and waiting"
	hold_still_waits
	hold_end 0
	hold_close
}

# program_on_terminal: the program that the terminal's shell runs, found
# as the shell's child; sets hold_program.
program_on_terminal() {
	hold_program=$(pgrep -P "$(pty display-message -p -t quine '#{pane_pid}')" | head -1) && [[ -n $hold_program ]]
}

@test "Ctrl-Z on a terminal and then fg leave the pause waiting, and Enter then ends it with status 0" {
	no_signals_on_windows
	needs TMUX
	# An interactive shell, with job control, as a user has.
	pty_start "PS1='$ ' exec bash --norc --noprofile -i"
	# The program alone: a list would go on to its next command as the
	# program stops. Its status comes from fg.
	pty_keys -l "$(pty_program)"
	pty_keys Enter
	wait_until program_on_terminal
	wait_until process_sleeps "$hold_program"
	pty_keys C-z
	wait_until process_stopped "$hold_program"
	echo "stopped by Ctrl-Z"
	pty_keys -l "fg; echo \$? >$(printf %q "$tmp/status")"
	pty_keys Enter
	wait_until process_sleeps "$hold_program"
	echo "back in the foreground, and waiting"
	still_waits_for "$held_settle" status_written
	pty_keys Enter
	wait_until status_written
	assert_equal "$(<"$tmp/status")" 0
}
