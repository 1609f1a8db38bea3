# The C++ standards the suite builds quine.cpp in: every one from C++11 to
# the newest the compiler knows. Sourced by the standards case and by
# tests/bin/regenerate-property.

# Each standard by its final name and the draft name older compilers use.
cxx_standards=(c++11 c++14 "c++17 c++1z" "c++20 c++2a" "c++23 c++2b" "c++26 c++2c")

# known_standards CXX [FLAG...]: the -std value of each standard that CXX,
# given FLAGs, knows, one a line, oldest first.
known_standards() {
	local cxx=$1 names name
	shift
	for names in "${cxx_standards[@]}"; do
		for name in $names; do
			if "$cxx" "$@" "-std=$name" -x c++ -fsyntax-only /dev/null 2>/dev/null; then
				echo "$name"
				break
			fi
		done
	done
}
