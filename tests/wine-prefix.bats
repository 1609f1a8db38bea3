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
	assert_file_exists "$prefix/system.reg"
	run -0 grep -m1 '^#arch=' "$prefix/system.reg"
	assert_output "#arch=$QUINE_WINEARCH"
	# What a 32-bit program there (Wine's own cmd.exe, as the runner starts
	# it) is told of the machine: under WoW64 it sees x86 and, beside it,
	# the 64-bit machine; on 32-bit Windows only x86.
	in_prefix 'C:\windows\system32\cmd.exe' /c 'echo %PROCESSOR_ARCHITECTURE% %PROCESSOR_ARCHITEW6432%' |
		tr -d '\r' >"$BATS_TEST_TMPDIR/arch"
	case $QUINE_WINEARCH in
	win64)
		assert_equal "$(<"$BATS_TEST_TMPDIR/arch")" "x86 AMD64"
		assert_dir_exists "$prefix/drive_c/windows/syswow64"
		;;
	win32)
		assert_equal "$(<"$BATS_TEST_TMPDIR/arch")" "x86 %PROCESSOR_ARCHITEW6432%"
		assert_dir_not_exists "$prefix/drive_c/windows/syswow64"
		;;
	*) fail "no such kind of prefix: $QUINE_WINEARCH" ;;
	esac
}

# The leg's prepared prefix, which every case's prefix is made from.
prepared_prefix() {
	local part
	IFS='|' read -r -a parts <<<"$QUINE_EMULATOR"
	for part in "${parts[@]}"; do
		[[ $part != WINEPREFIX=* ]] || echo "${part#WINEPREFIX=}"
	done
}

@test "what a program writes to C: lands in its case's prefix, never in the prepared one" {
	local prepared mark=quine-mark-$$-$RANDOM.txt
	prepared=$(prepared_prefix)
	assert_dir_exists "$prepared"
	assert_not_equal "$prefix" "$prepared"
	echo "prepared: $prepared ($(stat -f -c %T "$prepared")), case: $prefix ($(stat -f -c %T "$prefix"))"
	in_prefix 'C:\windows\system32\cmd.exe' /c "echo written> C:\\users\\Public\\$mark"
	local stray=$prepared/drive_c/users/Public/$mark
	if [[ -e $stray ]]; then
		rm -f "$stray"
		echo "the write reached the prepared prefix: $stray" >&2
		return 1
	fi
	assert_equal "$(tr -d '\r' <"$prefix/drive_c/users/Public/$mark")" written
}

@test "with TMPDIR on another filesystem than the build tree, the Windows cases run in prefixes of their own" {
	local elsewhere=$BATS_TEST_TMPDIR/elsewhere own=() why
	mkdir "$elsewhere"
	# A tmpfs of its own, in a mount namespace of its own (one of its own
	# users where this is not root).
	have ROOT || own=(--map-root-user)
	why=$(unshare --mount "${own[@]}" --propagation private mount -t tmpfs quine-tmpdir "$elsewhere" 2>&1) ||
		skip "no tmpfs for TMPDIR: unshare --mount ${own[*]}${own[*]:+ }--propagation private mount -t tmpfs said: $why"
	# The clone's own run-case and suites, with TMPDIR there.
	cat >"$BATS_TEST_TMPDIR/cases" <<-'CASES'
		output.bats	with input at its end it writes quine.cpp byte for byte and ends with status 0
		pause.bats	with input held open and empty it has written the whole text while it waits, and one character ends it with 0
		wine-prefix.bats	what a program writes to C: lands in its case's prefix, never in the prepared one
	CASES
	run -0 unshare --mount "${own[@]}" --propagation private bash -c '
		mount -t tmpfs -o mode=1777 quine-tmpdir "$1" || exit
		cd "$2" || exit
		echo "TMPDIR: $(stat -f -c %T "$1"), device $(stat -c %d "$1"); build tree: device $(stat -c %d "$QUINE")"
		while IFS=$'\''\t'\'' read -r file case; do
			TMPDIR=$1 bash bin/run-case "$(command -v bats)" "$file" "$case" || exit
		done <"$3"' - "$elsewhere" "$BATS_TEST_DIRNAME" "$BATS_TEST_TMPDIR/cases"
	assert_regex "${lines[0]}" '^TMPDIR: tmpfs, device [0-9]+; build tree: device [0-9]+$'
	local devices
	read -r -a devices <<<"$(tr -cs '0-9' ' ' <<<"${lines[0]}")"
	assert_not_equal "${devices[0]}" "${devices[1]}"
	assert_line "ok 1 with input at its end it writes quine.cpp byte for byte and ends with status 0"
	assert_line "ok 1 with input held open and empty it has written the whole text while it waits, and one character ends it with 0"
	assert_line "ok 1 what a program writes to C: lands in its case's prefix, never in the prepared one"
}
