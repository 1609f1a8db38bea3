# Comparing bytes: what the program must write, derived from quine.cpp as
# checked out, and an exact comparison with a visible difference.

# crlf FILE: FILE with each line feed written as a carriage return and a
# line feed, as Windows' text-mode output writes it.
crlf() {
	sed -z "s/\n/\r\n/g" "$1"
}

# with_line_ends FILE: FILE as text-mode output on this platform writes it.
with_line_ends() {
	if [[ ${QUINE_SYSTEM:-} == Windows ]]; then
		crlf "$1"
	else
		cat "$1"
	fi
}

# same_bytes EXPECTED ACTUAL: fails with a visible diff unless the two files
# are byte for byte the same.
same_bytes() {
	if ! cmp -s "$1" "$2"; then
		echo "bytes differ: $1 (expected) vs $2 (actual)" >&2
		cmp "$1" "$2" >&2 || true
		diff -u <(od -An -c "$1") <(od -An -c "$2") | head -40 >&2 || true
		return 1
	fi
}

# expected_output: writes what the program must write to $BATS_TEST_TMPDIR/expected.
expected_output() {
	with_line_ends "$QUINE_SOURCE" >"$BATS_TEST_TMPDIR/expected"
}
