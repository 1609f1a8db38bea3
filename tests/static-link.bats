#!/usr/bin/env bats
# Linked statically, the program needs nothing at run time but the system's
# own: no libstdc++, no libgcc, no MinGW runtime DLL. Registered only for
# static builds.

setup() {
	load lib/run
	load lib/bytes
	[[ -x $QUINE_OBJDUMP ]] || skip "no objdump to read the program's imports"
}

# The shared libraries (ELF) or DLLs (PE) the program names, one a line.
# Fails unless objdump read the program's headers.
imports() {
	"$QUINE_OBJDUMP" -p "$QUINE" >"$BATS_TEST_TMPDIR/headers"
	if ! grep -q "file format" "$BATS_TEST_TMPDIR/headers"; then
		echo "objdump did not read $QUINE:" >&2
		cat "$BATS_TEST_TMPDIR/headers" >&2
		return 1
	fi
	sed -n -e 's/^[[:space:]]*NEEDED[[:space:]]*//p' -e 's/^[[:space:]]*DLL Name: //p' \
		"$BATS_TEST_TMPDIR/headers"
}

@test "the static program names no library outside the system's own" {
	run -0 imports
	if on_windows; then
		# Windows' own DLLs, the kernel and its C runtime, in any case.
		assert_line --regexp '^[Kk][Ee][Rr][Nn][Ee][Ll]32\.[Dd][Ll][Ll]$'
		local line
		for line in "${lines[@]}"; do
			assert_regex "${line,,}" '^(kernel32|msvcrt|user32|advapi32|ntdll)\.dll$'
		done
	else
		assert_output ''
	fi
}
