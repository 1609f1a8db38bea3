# Tables of cases: each row of a table runs on its own, so that a failing
# row fails the case without hiding the rows after it. Needs run.bash.
#
#	row "into a pipe" writes_into pipe
#	row "into a FIFO" writes_into fifo
#	rows_pass
#
# or, where every row is one function of one argument that names it:
#
#	each_row writes_into file pipe fifo

# The rows of this case that failed, by name, and why.
failed_rows=()

# row NAME CMD...: runs CMD as the row NAME of the case's table, in a
# process of its own under the case's strictness: a failing command or
# assertion ends the row, not the case. What the row says is shown under
# its name, and where it failed; a failing row is noted for rows_pass.
# Within a row, skip REASON skips that row alone (row_skipped).
row() {
	local name=$1 status=0
	shift
	echo "row \"$name\""
	# Started and then waited for, never run in a condition (if, ||), where
	# bash turns off errexit inside and a failing step would not end it.
	(
		trap 'row_error "$name" "$?" "${BASH_SOURCE[0]}" "$LINENO" "$BASH_COMMAND"' ERR
		# bats' own skip would end this process with 0, as if it passed.
		skip() {
			row_skipped "$name" "${1:-no reason given}"
			exit 0
		}
		"$@"
	) <&0 &
	wait "$!" || status=$?
	((status == 0)) || row_failed "$name" "status $status"
}

# row_error NAME STATUS FILE LINE COMMAND: says where a row failed (its
# ERR trap), naming the suite's file rather than bats' copy of it.
row_error() {
	local file=$3
	[[ $file != "${BATS_TEST_SOURCE:-}" ]] || file=$BATS_TEST_FILENAME
	echo "row \"$1\": failed with status $2 in ${file##*/}, line $4: $5" >&2
}

# row_failed NAME WHY: notes the row NAME as failed, for rows_pass.
row_failed() {
	echo "row \"$1\" FAILED: $2" >&2
	failed_rows+=("$1: $2")
}

# case_name: the case as CTest names it: "LEG:SUITE: CASE".
case_name() {
	local suite=${BATS_TEST_FILENAME##*/}
	echo "${QUINE_LEG:+$QUINE_LEG:}${suite%.bats}: $BATS_TEST_DESCRIPTION"
}

# row_skipped NAME REASON: the row NAME cannot apply here; says so, and
# lists it with the skipped cases, as run-case lists a skipped case.
row_skipped() {
	echo "row \"$1\" skipped: $2"
	"${BASH_SOURCE[0]%/*}/../bin/report-skip" "$(case_name), row \"$1\"" "$2"
}

# rows_pass: fails unless every row of the case so far passed, naming each
# that did not; starts the next table afresh.
rows_pass() {
	local failed=("${failed_rows[@]}")
	failed_rows=()
	((${#failed[@]})) || return 0
	printf '%d row(s) of the table failed:\n' "${#failed[@]}" >&2
	printf '  %s\n' "${failed[@]}" >&2
	return 1
}

# each_row FUNCTION ROW...: row ROW FUNCTION ROW for each ROW, then
# rows_pass.
each_row() {
	local function=$1 name
	shift
	for name; do
		row "$name" "$function" "$name"
	done
	rows_pass
}
