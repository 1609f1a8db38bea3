#!/usr/bin/env bats
# Linked statically, the program needs nothing at run time but the system's
# own: no libstdc++, no libgcc, no MinGW runtime DLL.

setup() {
	load helpers
	if [[ $QUINE_STATIC != 1 ]]; then
		skip "this build links dynamically (QUINE_STATIC=OFF)"
	fi
	[[ -x $QUINE_OBJDUMP ]] || skip "no objdump to read the program's imports"
}

# The shared libraries (ELF) or DLLs (PE) the program names, one a line.
imports() {
	"$QUINE_OBJDUMP" -p "$QUINE" |
		sed -n -e 's/^[[:space:]]*NEEDED[[:space:]]*//p' -e 's/^[[:space:]]*DLL Name: //p'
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
