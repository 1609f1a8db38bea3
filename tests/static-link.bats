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
	imports >"$BATS_TEST_TMPDIR/imports"
	echo "imports:"
	cat "$BATS_TEST_TMPDIR/imports"
	if on_windows; then
		# Windows' own DLLs: the kernel and its C runtime.
		run ! grep -viE '^(kernel32|msvcrt|user32|advapi32|ntdll)\.dll$' "$BATS_TEST_TMPDIR/imports"
		grep -qi '^kernel32\.dll$' "$BATS_TEST_TMPDIR/imports"
	else
		same_bytes /dev/null "$BATS_TEST_TMPDIR/imports"
	fi
}
