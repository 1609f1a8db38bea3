#!/usr/bin/env bats
# The program is built against the C++ library that its leg names: libc++
# where QUINE_CXX_LIBRARY says so, the compiler's own (libstdc++, for GCC,
# Clang and MinGW-w64 here) otherwise. The library's inline namespace in the
# symbols that the program's object file uses tells which: std::__1 is
# libc++'s (std::__2 where it is built with its ABI version 2, as Debian's
# wasm32 libc++ is), std::__cxx11 libstdc++'s.

setup() {
	load lib/run
	load lib/bytes
	[[ -n ${QUINE_NM:-} && -x $QUINE_NM ]] || skip "no nm to read the program's object file (an MSVC build)"
	IFS='|' read -r -a objects <<<"$QUINE_OBJECTS"
}

@test "the program is built against the C++ library that its leg names" {
	local object
	for object in "${objects[@]}"; do
		[[ $object == *.res ]] && continue # the version resource
		"$QUINE_NM" -C "$object"
	done >"$BATS_TEST_TMPDIR/symbols"
	grep -c . "$BATS_TEST_TMPDIR/symbols"
	case ${QUINE_CXX_LIBRARY:-} in
	libc++)
		echo "expected: libc++ (std::__1, or std::__2 for its ABI version 2)"
		assert_file_contains "$BATS_TEST_TMPDIR/symbols" 'std::__[12]::'
		run ! grep -q 'std::__cxx11::' "$BATS_TEST_TMPDIR/symbols"
		;;
	'')
		echo "expected: the compiler's own, libstdc++ (std::__cxx11)"
		assert_file_contains "$BATS_TEST_TMPDIR/symbols" 'std::__cxx11::'
		run ! grep -q 'std::__[12]::' "$BATS_TEST_TMPDIR/symbols"
		;;
	*)
		echo "no case for the library $QUINE_CXX_LIBRARY" >&2
		return 1
		;;
	esac
}
