#!/usr/bin/env bats
# The program's own imports, as its loader reads them: a Windows program's
# import table, a WASI module's imports, held against its toolchain's list
# in tests/imports/ (QUINE_TOOLCHAIN). Registered only in the Windows and
# WASI legs: a Linux program has no import table of its own beyond its
# object's (audit.bats), a static one carries its libraries and a dynamic
# one's imports are its object's.

setup() {
	load lib/run
	load lib/bytes
	load lib/imports
	tmp=$BATS_TEST_TMPDIR
}

@test "the program's own import table, a Windows program's or a WASI module's, holds only what its toolchain's list holds" {
	program_imports >"$tmp/imports"
	imports_listed "$(imports_list .program)" "$tmp/imports"
}
