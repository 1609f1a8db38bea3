#!/usr/bin/env bats
# quine.cpp builds warning-free, warnings as errors, in every C++ standard
# from C++11 to the newest the compiler knows.

setup() {
	load lib/run
	load lib/bytes
	# The flags that choose the leg's C++ library (libc++), one a word.
	read -r -a library_flags <<<"${QUINE_CXX_FLAGS:-}"
	load lib/standards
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
	[[ ${built[*]} == "c++11 c++14 c++17"* ]]
}
