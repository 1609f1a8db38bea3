#!/usr/bin/env bats
# quine.cpp builds warning-free, warnings as errors, in every C++ standard
# from C++11 to the newest the compiler knows.

setup() {
	load helpers
	# The flags that choose the leg's C++ library (libc++), one a word.
	read -r -a library_flags <<<"${QUINE_CXX_FLAGS:-}"
}

# Each standard by its final name and the draft name older compilers use.
standards=(c++11 c++14 "c++17 c++1z" "c++20 c++2a" "c++23 c++2b" "c++26 c++2c")

# accepts FLAG: the compiler knows this -std value.
accepts() {
	"$QUINE_CXX" "${library_flags[@]}" "$1" -x c++ -fsyntax-only /dev/null 2>/dev/null
}

@test "it builds with -Wall -Wextra -Wpedantic -Werror in every standard from C++11 on" {
	local names flag built=()
	for names in "${standards[@]}"; do
		for flag in $names; do
			if accepts "-std=$flag"; then
				echo "building as $flag ${library_flags[*]}"
				"$QUINE_CXX" "${library_flags[@]}" "-std=$flag" -Wall -Wextra -Wpedantic -Werror \
					-fsyntax-only "$QUINE_SOURCE"
				built+=("$flag")
				break
			fi
		done
	done
	echo "built as: ${built[*]}"
	# The first three are what any compiler that builds this project knows.
	[[ ${built[*]} == "c++11 c++14 c++17"* ]]
}
