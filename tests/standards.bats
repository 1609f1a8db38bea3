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
		echo "building as $flag ${library_flags[*]}"
		"$QUINE_CXX" "${library_flags[@]}" "-std=$flag" -Wall -Wextra -Wpedantic -Werror \
			-fsyntax-only "$QUINE_SOURCE"
	done
	echo "built as: ${built[*]}"
	# The first three are what any compiler that builds this project knows.
	assert_regex "${built[*]}" '^c\+\+11 c\+\+14 c\+\+17( |$)'
}

@test "built in every standard from C++11 on, as the leg builds it, it writes quine.cpp and holds the pause until one character" {
	load lib/pause
	expected_output
	local flag built=() link=() pids=() i exe=
	# MinGW names its programs .exe, and Wine finds them so.
	! on_windows || exe=.exe
	mapfile -t built < <(known_standards "$QUINE_CXX" "${library_flags[@]}")
	[[ ${QUINE_STATIC:-} != 1 ]] || link=(-static)
	# One compiler a standard, side by side.
	for flag in "${built[@]}"; do
		"$QUINE_CXX" "${library_flags[@]}" "-std=$flag" -O2 "${link[@]}" -o "$BATS_TEST_TMPDIR/quine-$flag$exe" "$QUINE_SOURCE" &
		pids+=($!)
	done
	for i in "${!pids[@]}"; do
		echo "built as ${built[i]}"
		job_exits_with 0 "${pids[i]}"
	done
	# Side by side, one Wine server for them all.
	wine_server_start
	for flag in "${built[@]}"; do
		held_row "built as $flag" 0 "${QUINE_RUNNER[@]}" "$BATS_TEST_TMPDIR/quine-$flag$exe"
	done
	held_rows_pass
	assert_regex "${built[*]}" '^c\+\+11 c\+\+14 c\+\+17( |$)'
}
