# Comparing bytes: what the program must write, derived from quine.cpp as
# checked out, and an exact comparison with a visible difference.
#
# A checkout gives quine.cpp the line ends of its platform: LF, or CRLF
# where Git converts them (Windows, and Git's core.autocrlf=true anywhere,
# docs/windows.md). Both forms are derived from the one file.

# lf FILE: FILE with LF line ends: FILE itself where it has no carriage
# return, and with each CRLF made LF where it has CRLF throughout. Fails,
# saying so, for a file with a carriage return anywhere else, so that no
# stray CR can vanish from a comparison.
lf() {
	local feeds returns pairs
	if ! grep -q $'\r' "$1"; then
		cat "$1"
		return
	fi
	feeds=$(tr -cd '\n' <"$1" | wc -c)
	returns=$(tr -cd '\r' <"$1" | wc -c)
	pairs=$(grep -c $'\r$' "$1")
	if ((returns != feeds || pairs != feeds)); then
		echo "lf: $1 has $feeds line feeds and $returns carriage returns, $pairs of them before a line feed: neither LF nor CRLF line ends" >&2
		return 1
	fi
	sed -z 's/\r\n/\n/g' "$1"
}

# crlf FILE: FILE with each line end written as a carriage return and a line
# feed, as Windows' text-mode output writes it.
crlf() {
	lf "$1" | sed -z "s/\n/\r\n/g"
}

# with_line_ends FILE: FILE as text-mode output on this platform writes it.
with_line_ends() {
	if have WINDOWS; then
		crlf "$1"
	else
		lf "$1"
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
