#!/usr/bin/env bats
# The environment is never read: with none at all or with a crowded one, the
# program writes the same bytes and waits the same way.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	expected_output
}

# with_environment NAME: the command prefix that gives the program the
# environment called NAME.
with_environment() {
	case $1 in
	empty) environment=(env -i) ;;
	crowded)
		# What real machines set: a CI system, a terminal, a desktop session, a
		# shell, and a locale whose case rules differ.
		environment=(env LC_ALL=tr_TR.UTF-8 LANG=C.UTF-8 LC_CTYPE=tr_TR.UTF-8 TERM=xterm-256color
			CI=true GITHUB_ACTIONS=true GITHUB_WORKSPACE=/home/runner/work RUNNER_OS=Linux GITLAB_CI=true
			COLORTERM=truecolor TERM_PROGRAM=tmux COLUMNS=80 LINES=24 "LS_COLORS=$(printf 'di=01;34:ln=01;36:*.%s=01;31:' $(seq 200))"
			DISPLAY=:0 WAYLAND_DISPLAY=wayland-0 XDG_RUNTIME_DIR=/run/user/1000 XDG_SESSION_TYPE=wayland
			DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus SSH_AUTH_SOCK=/tmp/ssh-agent.sock
			HOME=/home/user USER=user SHELL=/bin/bash "PS1=\\u@\\h:\\w\\$ " EDITOR=vi
			MALLOC_CHECK_=3 MALLOC_PERTURB_=165 GLIBCXX_FORCE_NEW=1 LD_BIND_NOW=1
			"PATH=$(printf '/nowhere/%04d:' $(seq 400))$PATH" POSIXLY_CORRECT=1)
		local i
		for i in $(seq 300); do
			environment+=("QUINE_NOISE_$i=$(head -c 200 /dev/zero | tr '\0' "$((i % 10))")")
		done
		;;
	esac
	echo "environment: $1 (${#environment[@]} words)"
}

@test "with an empty or a crowded environment it writes the same bytes and ends with status 0" {
	local name
	for name in empty crowded; do
		with_environment "$name"
		returns_ 0 bounded "${environment[@]}" "${QUINE_RUNNER[@]}" "$QUINE" </dev/null >"$BATS_TEST_TMPDIR/out"
		same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/out"
	done
}

@test "with an empty or a crowded environment it waits for one character of input held open" {
	local name
	for name in empty crowded; do
		with_environment "$name"
		pauses_on_held_input "${environment[@]}"
	done
}
