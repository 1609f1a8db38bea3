# Shared by every suite. CTest passes the program and its facts in QUINE_*.

bats_require_minimum_version 1.5.0

: "${QUINE:?QUINE must name the built program (run the suite through ctest)}"
: "${QUINE_SOURCE:?QUINE_SOURCE must name quine.cpp}"

# The emulator (wine for the Windows build) comes '|'-separated.
IFS='|' read -r -a QUINE_RUNNER <<<"${QUINE_EMULATOR:-}"

# quine [ARG...]: runs the program as built, under its emulator if it has one.
quine() {
	"${QUINE_RUNNER[@]}" "$QUINE" "$@"
}

# generation [ARG...]: runs the program built from the program's own output.
generation() {
	"${QUINE_RUNNER[@]}" "$QUINE_GENERATION" "$@"
}

on_windows() {
	[[ $QUINE_SYSTEM == Windows ]]
}

# with_line_ends FILE: FILE as text-mode output on this platform writes it:
# Windows writes each line feed as a carriage return and a line feed.
with_line_ends() {
	if on_windows; then
		sed -z "s/\n/\r\n/g" "$1"
	else
		cat "$1"
	fi
}

# returns_ STATUS CMD...: runs CMD and fails unless it ends with STATUS.
returns_() {
	local expected=$1 status=0
	shift
	"$@" || status=$?
	if ((status != expected)); then
		echo "expected status $expected, got $status from: $*" >&2
		return 1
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

# wait_until CMD...: waits, at most thirty seconds, until CMD succeeds.
wait_until() {
	local tries=0
	until "$@"; do
		((++tries > 600)) && return 1
		sleep 0.05
	done
}

# has_size FILE BYTES: FILE holds at least BYTES.
has_size() {
	(($(stat -c %s "$1" 2>/dev/null || echo 0) >= $2))
}
