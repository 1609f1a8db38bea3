#!/usr/bin/env bats
# quine.cpp builds warning-free, warnings as errors, in every C++ standard
# from C++11 to the newest the compiler knows.

setup() {
	load lib/run
	load lib/bytes
	# The flags that choose the leg's C++ library (libc++), one a word.
	read -r -a library_flags <<<"${QUINE_CXX_FLAGS:-}"
	load lib/standards
	load lib/wine-server
}

teardown() {
	wine_server_stop
}

@test "it builds with -Wall -Wextra -Wpedantic -Werror in every standard from C++11 on" {
	local flag built=()
	mapfile -t built < <(known_standards "$QUINE_CXX" "${library_flags[@]}")
	for flag in "${built[@]}"; do
		row "built as $flag${library_flags[*]:+ ${library_flags[*]}}" "$QUINE_CXX" "${library_flags[@]}" "-std=$flag" \
			-Wall -Wextra -Wpedantic -Werror -fsyntax-only "$QUINE_SOURCE"
	done
	rows_pass
	echo "built as: ${built[*]}"
	# The first three are what any compiler that builds this project knows.
	assert_regex "${built[*]}" '^c\+\+11 c\+\+14 c\+\+17( |$)'
}

# build_every_standard: builds quine.cpp in every standard the compiler
# knows, as the leg builds it (its library, static where the leg is, -O2),
# side by side, one program a standard: $BATS_TEST_TMPDIR/quine-STD, with
# .exe for Windows. Their standards, oldest first, in $built (the caller's),
# the programs in $programs.
build_every_standard() {
	local flag link=() pids=() i exe=
	# MinGW names its programs .exe, and Wine finds them so.
	! on_windows || exe=.exe
	mapfile -t built < <(known_standards "$QUINE_CXX" "${library_flags[@]}")
	! have STATIC || link=(-static)
	programs=()
	for flag in "${built[@]}"; do
		programs+=("$BATS_TEST_TMPDIR/quine-$flag$exe")
		"$QUINE_CXX" "${library_flags[@]}" "-std=$flag" -O2 "${link[@]}" -o "${programs[-1]}" "$QUINE_SOURCE" &
		pids+=($!)
	done
	for i in "${!pids[@]}"; do
		echo "built as ${built[i]}"
		job_exits_with 0 "${pids[i]}"
	done
	assert_regex "${built[*]}" '^c\+\+11 c\+\+14 c\+\+17( |$)'
}

@test "built in every standard from C++11 on, as the leg builds it, it writes quine.cpp and holds the pause until one character" {
	load lib/pause
	expected_output
	local built=() programs=() i
	build_every_standard
	# Side by side, one Wine server for them all.
	wine_server_start
	for i in "${!built[@]}"; do
		held_row "built as ${built[i]}" 0 "${QUINE_RUNNER[@]}" "${programs[i]}"
	done
	held_rows_pass
}

@test "built in every standard from C++11 on, each build gives status 1, with nothing on standard error, wherever writing its text fails" {
	load lib/pause
	load lib/write-failure
	local built=() programs=() i way why
	build_every_standard
	wine_server_start
	# shellcheck disable=SC2154 # set by lib/write-failure
	for way in "${write_failures[@]}"; do
		why=$(write_failure_unavailable "$way")
		if [[ -n $why ]]; then
			row_skipped "$way" "$why"
			continue
		fi
		for i in "${!built[@]}"; do
			row "$way, built as ${built[i]}" write_fails_as "${programs[i]}" "$way"
		done
	done
	rows_pass
}

# write_fails_as PROGRAM WAY: write_fails WAY of PROGRAM.
write_fails_as() {
	QUINE=$1 write_fails "$2"
}
