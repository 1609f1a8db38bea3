#!/usr/bin/env bats
# A Windows leg names the kind of Windows it tests, and its Wine prefix is
# that kind, whatever Wine is installed: win64, 64-bit Windows, where a
# 32-bit program runs under WoW64; or win32, 32-bit Windows.

setup() {
	load lib/run
	load lib/bytes
	prefix=${QUINE_WINEPREFIX:?the runner names no Wine prefix}
}

# in_prefix CMD...: runs a Wine command in the case's prefix, bounded.
in_prefix() {
	bounded "${QUINE_RUNNER[@]}" "$@" </dev/null
}

@test "the Wine prefix is the kind of Windows that the leg names" {
	echo "leg: ${QUINE_WINEARCH:?QUINE_WINEARCH must name the prefix kind}, prefix: $prefix"
	[[ -f $prefix/system.reg ]]
	grep -m1 '^#arch=' "$prefix/system.reg"
	[[ $(grep -m1 '^#arch=' "$prefix/system.reg") == "#arch=$QUINE_WINEARCH" ]]
	# What a 32-bit program there (Wine's own cmd.exe, as the runner starts
	# it) is told of the machine: under WoW64 it sees x86 and, beside it,
	# the 64-bit machine; on 32-bit Windows only x86.
	in_prefix 'C:\windows\system32\cmd.exe' /c 'echo %PROCESSOR_ARCHITECTURE% %PROCESSOR_ARCHITEW6432%' |
		tr -d '\r' >"$BATS_TEST_TMPDIR/arch"
	cat "$BATS_TEST_TMPDIR/arch"
	case $QUINE_WINEARCH in
	win64)
		[[ $(<"$BATS_TEST_TMPDIR/arch") == "x86 AMD64" ]]
		[[ -d $prefix/drive_c/windows/syswow64 ]]
		;;
	win32)
		[[ $(<"$BATS_TEST_TMPDIR/arch") == "x86 %PROCESSOR_ARCHITEW6432%" ]]
		[[ ! -d $prefix/drive_c/windows/syswow64 ]]
		;;
	esac
}
