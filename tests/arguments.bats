#!/usr/bin/env bats
# The program takes no arguments: whatever it is given, it writes the same.

setup() {
	load lib/run
	load lib/bytes
	expected_output
}

# writes_source_given ARG...: the output with these arguments is the source.
writes_source_given() {
	echo "case: $# argument(s): $*" | cut -c 1-80
	returns_ 0 quine "$@" </dev/null >"$BATS_TEST_TMPDIR/out"
	same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/out"
}

@test "arguments change nothing in what it writes or in its status" {
	# Windows limits a whole command line to 32,767 characters.
	local long_length=100000
	on_windows && long_length=30000
	local long
	long=$(head -c "$long_length" /dev/zero | tr '\0' x)

	writes_source_given
	writes_source_given one two three
	writes_source_given --help
	writes_source_given ''
	writes_source_given "$long"
	writes_source_given $'\xff\xfe' $'\xc3\x28' $'\x80'
}
