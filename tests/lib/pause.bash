# The pause held: the program started with its input open and empty, shown
# to wait, then ended by one character. Needs run.bash and bytes.bash.

# How long a held pause must last before it counts as waiting: longer where
# an emulator (Wine, qemu) starts the program.
if ((${#QUINE_RUNNER[@]})); then
	held_settle=3
else
	held_settle=1
fi
held_prefix=()

# held_pause STATUS OUTPUT [ARG...]: runs the program (after the command
# prefix in held_prefix, such as env -i) with input held open and empty,
# standard output into OUTPUT (file:PATH, or fd:N for a descriptor that the
# case holds open) and
# the arguments ARG, in a process group of its own. Proves that it waits
# (where OUTPUT is a file in the case's folder, with the whole text written
# first), still waits after held_settle seconds, that one character ends it
# with STATUS, and that it wrote nothing to standard error.
held_pause() {
	local status=$1 out=$2 in=$BATS_TEST_TMPDIR/held-in err=$BATS_TEST_TMPDIR/held-err writer pid output
	shift 2
	echo "held pause: ${held_prefix[*]} program $*, output to $out, expecting $status" | cut -c 1-120
	rm -f "$in" && mkfifo "$in"
	case $out in
	fd:*) output=${out#fd:} ;;
	file:*)
		out=${out#file:}
		exec {output}>"$out"
		;;
	*)
		echo "held_pause: output must be file:PATH or fd:N, not $out" >&2
		return 2
		;;
	esac
	timeout -k 5 "$QUINE_WAIT_LIMIT" "${held_prefix[@]}" "${QUINE_RUNNER[@]}" "$QUINE" "$@" <"$in" >&"$output" 2>"$err" &
	pid=$!
	[[ $out == fd:* ]] || exec {output}>&-
	exec {writer}>"$in"

	if [[ $out == "$BATS_TEST_TMPDIR"/* ]]; then
		wait_until has_at_least_bytes "$out" "$(stat -c %s "$BATS_TEST_TMPDIR/expected")" || { kill -- "-$pid"; return 1; }
		same_bytes "$BATS_TEST_TMPDIR/expected" "$out" || { kill -- "-$pid"; return 1; }
	fi
	sleep "$held_settle"
	if has_ended "$pid"; then
		echo "it ended before it read a character" >&2
		return 1
	fi

	# The input stays open: one character, not its end, must end the pause.
	printf x >&"$writer"
	job_exits_with "$status" "$pid"
	exec {writer}>&-
	kill -KILL -- "-$pid" 2>/dev/null || true
	same_bytes /dev/null "$err"
}

# pauses_on_held_input [PREFIX...]: held_pause of the program after PREFIX,
# writing into a file: it waits, and one character ends it with status 0.
pauses_on_held_input() {
	held_prefix=("$@")
	held_pause 0 "file:$BATS_TEST_TMPDIR/held-out"
	held_prefix=()
}

# gone_reader_pipe: opens $writer on a pipe whose only reader is closed before
# the program starts, so every write fails with EPIPE, with no race against
# a reader.
gone_reader_pipe() {
	mkfifo "$BATS_TEST_TMPDIR/pipe"
	exec {reader}<>"$BATS_TEST_TMPDIR/pipe" {writer}>"$BATS_TEST_TMPDIR/pipe" {reader}<&-
}
