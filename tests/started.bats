#!/usr/bin/env bats
# Started as users start it: by its name alone through PATH, from a shell
# (on Windows from cmd.exe, by a name without .exe), and whatever TERM says,
# it writes the same bytes and holds the pause until one character of
# input, then ends with status 0.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	load lib/pty
	load lib/wine-server
	expected_output
	tmp=$BATS_TEST_TMPDIR
	# A folder on PATH that holds the program as quine (quine.exe).
	bin=$tmp/bin
	mkdir "$bin"
	if on_windows; then
		cp "$QUINE" "$bin/quine.exe"
		# Wine's PATH: the folder first, as Windows names it.
		windows_bin="Z:$(tr / '\\' <<<"$bin")"
		wine_path=(env "WINEPATH=$windows_bin")
	elif [[ ${QUINE_RUNNER[0]##*/} == qemu-* ]]; then
		# Under qemu the name on PATH starts the emulator, as binfmt_misc
		# would, and the program gets its bare name as argv[0], as a shell
		# gives it.
		printf '#!/bin/sh\nexec %s -0 quine %q "$@"\n' "$(printf '%q ' "${QUINE_RUNNER[@]}")" "$QUINE" >"$bin/quine"
		chmod +x "$bin/quine"
	elif ((${#QUINE_RUNNER[@]})); then
		# Another runner (Node's WASI) is started by the name on PATH, and
		# gives the program what argv[0] it gives.
		printf '#!/bin/sh\nexec %s %q "$@"\n' "$(printf '%q ' "${QUINE_RUNNER[@]}")" "$QUINE" >"$bin/quine"
		chmod +x "$bin/quine"
	else
		cp "$QUINE" "$bin/quine"
	fi
}

teardown() {
	pty_stop
	wine_server_stop
}

# started_by DESCRIPTION COMMAND...: a row of held pauses, the program
# started by COMMAND, writing into a file, one Wine server for them all.
started_by() {
	[[ -n ${wine_server:-} ]] || wine_server_start
	held_row "started $1" 0 "${@:2}"
}

@test "started by its name alone through PATH, from a shell (cmd.exe on Windows, by a name with or without .exe) and by a path, it writes quine.cpp and holds the pause until one character" {
	if on_windows; then
		# cmd sets PROMPT, and shares the program's console.
		started_by "from cmd /c, by its name alone" "${wine_path[@]}" "${QUINE_RUNNER[@]}" cmd /c quine
		started_by "from cmd /c, by quine.exe" "${wine_path[@]}" "${QUINE_RUNNER[@]}" cmd /c quine.exe
		started_by "from cmd /c, by its path without .exe" "${QUINE_RUNNER[@]}" cmd /c "$windows_bin\\quine"
		started_by "by Wine, PROMPT set" env 'PROMPT=$P$G' "${QUINE_RUNNER[@]}" "$QUINE"
	else
		started_by "through PATH" env "PATH=$bin:$PATH" quine
		started_by "from sh -c, through PATH" env "PATH=$bin:$PATH" sh -c quine
		started_by "from bash -c, through PATH" env "PATH=$bin:$PATH" bash -c 'quine; exit $?'
		started_by "by ./quine" sh -c 'cd "$1" && exec ./quine' _ "$bin"
	fi
	held_rows_pass
}

@test "with TERM unset, dumb or a real terminal's it writes quine.cpp and holds the pause until one character" {
	wine_server_start
	local term prefix
	for term in "-u TERM" TERM=dumb TERM=xterm-256color; do
		# The option and its word, or the variable set.
		read -r -a prefix <<<"env $term"
		# shellcheck disable=SC2154 # quine_command: run.bash's
		held_row "TERM: $term" 0 "${prefix[@]}" "${quine_command[@]}"
	done
	held_rows_pass
}

@test "started from a shell on a terminal by its name alone through PATH (cmd.exe on Windows, sharing its console), the whole text reaches the terminal before the pause, and Enter ends it with status 0" {
	needs TMUX
	local status
	status=$(printf %q "$tmp/status")
	if on_windows; then
		pty_start "$(printf '%q ' "${wine_path[@]}" "${QUINE_RUNNER[@]}") cmd /c quine; echo \$? >$status"
	else
		pty_start "PATH=$(printf %q "$bin"):\$PATH; quine; echo \$? >$status"
	fi
	pty_shows_source
	still_waiting status_written
	pty_keys Enter
	ends_with 0
}
