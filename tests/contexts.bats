#!/usr/bin/env bats
# shellcheck disable=SC2034,SC2154 # pty_width and pty_height: pty.bash's; held_settle: pause.bash's
# The contexts users run the program in, one table: where and as whom it
# runs, its limits, its environment, its arguments, its streams, its
# terminal, its time zone and its clock. In every row it writes the same
# bytes, holds the pause until one character and ends with status 0.
# A row that cannot apply in this build says why, and is listed with the
# skipped cases. A failing row fails the case once every row has run, each
# failing row named.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	load lib/pty
	load lib/wine-server
	expected_output
	tmp=$BATS_TEST_TMPDIR
}

teardown() {
	pty_stop
	wine_server_stop
}

# no_mount_namespace: why this machine gives no mount namespace of our own,
# where it does not; what a row under its own mounts needs.
no_mount_namespace() {
	local said
	if unmet said ROOT; then
		echo "$said: a mount of its own needs root"
	elif ! said=$(unshare --mount --propagation private true 2>&1); then
		echo "no mount namespace here: unshare said: $said"
	fi
}

# held_context NAME PREFIX... [-- ARG...]: a row of held pauses: the
# program after the command PREFIX, with the arguments ARG.
held_context() {
	local name=$1 prefix=() arguments=()
	shift
	while (($#)) && [[ $1 != -- ]]; do
		prefix+=("$1")
		shift
	done
	(($# == 0)) || arguments=("${@:2}")
	held_row "$name" 0 "${prefix[@]}" "${quine_command[@]}" "${arguments[@]}"
}

# held_context_by NAME COMMAND...: a row of held pauses, the program
# started by COMMAND, which runs it with its streams.
held_context_by() {
	held_row "$1" 0 "${@:2}"
}

# terminal_context WIDTH HEIGHT [pipe]: on a terminal of WIDTHxHEIGHT from
# the start, the text reaches it (with pipe: standard output is a pipe into
# a file instead, and input the terminal), the program still waits
# held_settle seconds on, and Enter ends it with status 0. A row of its
# own: the terminal's size is the row's alone.
terminal_context() {
	pty_stop
	rm -f "$tmp/status" "$tmp/out"
	pty_width=$1 pty_height=$2
	local status
	status=$(printf %q "$tmp/status")
	if [[ ${3:-} == pipe ]]; then
		pty_start "{ $(pty_program); echo \$? >$status; } | cat >$(printf %q "$tmp/out")"
		wait_until has_at_least_bytes "$tmp/out" "$(stat -c %s "$tmp/expected")"
		same_bytes "$tmp/expected" "$tmp/out"
	else
		pty_start "$(pty_program); echo \$? >$status"
		pty_shows_source
	fi
	[[ $(pty_size) == "$1x$2" ]] || { echo "the terminal is $(pty_size), not $1x$2" >&2; return 1; }
	still_waits_for "$held_settle" status_written
	pty_keys Enter
	wait_until status_written
	[[ $(<"$tmp/status") == 0 ]] || { echo "ended with status $(<"$tmp/status"), not 0" >&2; return 1; }
}

# appended_context: appended to (>>) a file that holds text, the text
# stays, and the program's comes after it. Only the whole file can be
# compared, once the program has ended.
appended_context() {
	printf 'what the file held before\n' >"$tmp/appended"
	cp "$tmp/appended" "$tmp/appended-expected"
	cat "$tmp/expected" >>"$tmp/appended-expected"
	local appended
	exec {appended}>>"$tmp/appended"
	held_pause 0 "fd:$appended"
	exec {appended}>&-
	same_bytes "$tmp/appended-expected" "$tmp/appended"
}

# Thirty rows, each starting the program and holding its pause: 87 s
# under Wine, the slowest, on two processors each shared with a busy loop
# (bench/busy-suite.sh, 2026-12-30, a time scale of 3), 22 s under qemu,
# 11 s natively; 300 s is ten times Wine's share of an idle machine,
# times the time scale.
# case limit: 300 s
@test "in each context of the table (folder, user, umask, nice, limits, environment, arguments, socket, appended file, terminal, time zone, clock) it writes quine.cpp, holds the pause and ends with status 0 on one character" {
	local why name
	wine_server_start
	# The first program under a new Wine server also brings up Wine's own
	# services: on a machine loaded far past its processors (a load of 80
	# on 15), that took a row's whole bound. Here, under a bound of its own.
	! on_windows || quine </dev/null >/dev/null

	# Where and as whom it runs.
	held_context "working folder /" env -C /
	if why=$(no_mount_namespace) && [[ -z $why ]]; then
		mkdir "$tmp/read-only"
		# shellcheck disable=SC2016 # for the inner shell
		held_context "a read-only folder (mounted so: root writes anywhere else)" \
			unshare --mount --propagation private sh -c 'mount --bind -o ro "$0" "$0" && cd "$0" && exec "$@"' "$tmp/read-only"
		if on_windows; then
			row_skipped "no /proc" "Wine reads /proc to run a Windows program"
		elif have SANITIZED; then
			row_skipped "no /proc" "AddressSanitizer's runtime reads /proc/self/maps as the program starts"
		else
			# shellcheck disable=SC2016 # for the inner shell
			held_context "no /proc (an empty one mounted over it)" \
				unshare --mount --propagation private sh -c 'mount -t tmpfs -o ro,size=4k quine-no-proc /proc && exec "$@"' sh
		fi
	else
		mkdir -m 0555 "$tmp/read-only"
		held_context "a read-only folder" env -C "$tmp/read-only"
		row_skipped "no /proc" "$why"
	fi
	if unmet why ROOT; then
		row_skipped "as nobody" "$why: changing user needs root"
	elif on_windows; then
		row_skipped "as nobody" "Wine runs a prefix only for the user who owns it, and the case's prefix is $(id -un)'s"
	elif ! why=$(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups test -x "$QUINE" 2>&1) || [[ -n $why ]]; then
		row_skipped "as nobody" "nobody cannot run $QUINE${why:+: $why}"
	else
		held_context "as nobody" setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups
	fi
	# shellcheck disable=SC2016 # for the inner shell
	held_context "umask 077" bash -c 'umask 077 && exec "$@"' umask
	held_context "nice -n 10" nice -n 10

	# Its limits.
	# shellcheck disable=SC2016 # for the inner shell
	held_context "ulimit -n 32" bash -c 'ulimit -n 32 && exec "$@"' ulimit
	# shellcheck disable=SC2016 # for the inner shell
	held_context "ulimit -t 100" bash -c 'ulimit -t 100 && exec "$@"' ulimit

	# Its environment: none, a crowded one, HOME unset or a HOME with
	# dotfiles that name it.
	held_context "an empty environment" env -i
	held_context "NO_COLOR, LANGUAGE, COLUMNS=40, LINES=10, CI, switches of its own name, HOME unset" \
		env -u HOME NO_COLOR=1 LANGUAGE=de:fr:en COLUMNS=40 LINES=10 CI=true GITHUB_ACTIONS=true \
		QUINE_NO_PAUSE=1 QUINE_PAUSE=0 QUINE_DEBUG=1 QUINE_QUIET=1 quine=1
	mkdir -p "$tmp/home/.config/quine"
	for name in .quinerc .quine .config/quine/config .config/quine.conf; do
		printf 'pause=no\nquiet=yes\n' >"$tmp/home/$name"
	done
	held_context "a HOME with dotfiles of its name" env "HOME=$tmp/home" "XDG_CONFIG_HOME=$tmp/home/.config"

	# Its arguments.
	held_context "--version" -- --version
	held_context "-h" -- -h
	held_context "-v" -- -v
	held_context "twenty arguments" -- --no-pause -n -q --quiet --help -- - "" "two words" x{1..11}

	# Its streams: a socket pair, and a file it is appended to.
	held_context_by "standard input and output a socket pair" "$BATS_TEST_DIRNAME/bin/socket-pair" "${quine_command[@]}"

	# Its time zone, ahead and behind by up to 12 hours, every 4 (so that
	# one row is at night, wherever the day is), and its clock faked.
	for name in UTC0 QQQ+12 QQQ+8 QQQ+4 QQQ-4 QQQ-8; do
		held_context "TZ=$name" env "TZ=$name"
	done
	held_context "TZ a zone that does not exist" env TZ=:/nowhere/Quine
	if on_windows; then
		row_skipped "a faked clock" "Wine runs a 32-bit or 64-bit loader and a server of its own, into which Debian's libfaketime is not preloaded alike"
	elif have STATIC && have !WASI; then
		row_skipped "a faked clock" "the program is static: no library (libfaketime) can be preloaded into it"
	elif have SANITIZED; then
		row_skipped "a faked clock" "AddressSanitizer's runtime must come first among the libraries, before a preloaded libfaketime"
	elif ! command -v faketime >/dev/null; then
		row_skipped "a faked clock" "faketime is not installed (Debian: faketime)"
	else
		# A Saturday at 3 a.m., and a date far on.
		held_context "faked clock: a Saturday night" faketime "2030-01-05 03:00:00"
		held_context "faked clock: the year 2100" faketime "2100-06-15 12:00:00"
	fi
	held_rows_wait

	row "output appended (>>) to a file that holds text" appended_context

	# Its terminal: small from the start, and its input with output into a
	# pipe.
	if unmet why TMUX; then
		row_skipped "terminals" "$why"
	elif on_windows; then
		row_skipped "a terminal of 80x24 and of 20x5" "Wine draws its console on the terminal: a screen smaller than the text holds only its last rows, and there is nothing else to compare"
		row "a terminal's input, output into a pipe" terminal_context 200 60 pipe
	else
		row "a terminal of 80x24 from the start" terminal_context 80 24
		row "a terminal of 20x5 from the start" terminal_context 20 5
		row "a terminal's input, output into a pipe" terminal_context 200 60 pipe
	fi
	rows_pass
}
