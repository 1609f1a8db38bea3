# The pause held: the program started with its input open and empty, shown
# to wait, then ended by one character. Needs run.bash and bytes.bash.

# How long a held pause is watched, once its text has come, for the program
# to go on waiting: longer where an emulator (Wine, qemu) starts the
# program. This is no wait for an event but the window in which the end of
# the pause must not come; a slow machine can only make a wrong end come
# later, never make a right pause fail.
if ((${#QUINE_RUNNER[@]})); then
	held_settle=3
else
	held_settle=1
fi

# still_waiting CMD...: CMD (such as status_written) stays false for
# held_settle seconds.
still_waiting() {
	still_waits_for "$held_settle" "$@"
}

# held_pause [OPTION...] STATUS OUTPUT [COMMAND...]: runs COMMAND (by
# default the program as built, under its emulator: quine_command) with
# input held open and empty, standard output into OUTPUT (file:PATH, or
# fd:N for a descriptor that the case holds open), in a process group of
# its own. Proves that it waits (where OUTPUT is a file in the case's
# folder, or --capture names one, with the whole text written first), still
# waits held_settle seconds later, that one character (or the signal) ends
# it with STATUS, and that it wrote nothing to standard error. Options:
#   --capture FILE   where the output arrives, for an OUTPUT of fd:N that the
#                    case reads into a file: a pipe's or a FIFO's reader
#   --settle S       watch the pause S seconds, not held_settle
#   --signal NAME    end the pause by the signal NAME (as kill -s takes it)
#                    sent to the program itself, not by a character
held_pause() {
	local capture='' settle=$held_settle signal=''
	while [[ ${1-} == --* ]]; do
		if (($# < 2)); then
			echo "held_pause: $1 needs a value" >&2
			return 2
		fi
		case $1 in
		--capture) capture=$2 ;;
		--settle) settle=$2 ;;
		--signal) signal=$2 ;;
		*)
			echo "held_pause: no such option: $1" >&2
			return 2
			;;
		esac
		shift 2
	done
	local status=$1 out=$2 in=$BATS_TEST_TMPDIR/held-in err=$BATS_TEST_TMPDIR/held-err writer pid output
	shift 2
	local program=("$@")
	((${#program[@]})) || program=("${quine_command[@]}")
	echo "held pause: ${program[*]##*/}, output to $out${capture:+ read into $capture}, ended by ${signal:-a character}, expecting $status" | cut -c 1-160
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
	# 1>&, not >&: the descriptor's copy, never bash's "both outputs into a
	# file" that >&WORD is where WORD is no number.
	timeout -k 5 "$QUINE_WAIT_LIMIT" "${program[@]}" <"$in" 1>&"$output" 2>"$err" &
	pid=$!
	[[ $out == fd:* ]] || exec {output}>&-
	exec {writer}>"$in"

	[[ $out != "$BATS_TEST_TMPDIR"/* ]] || capture=$out
	if [[ -n $capture ]]; then
		wait_while_running "$pid" has_at_least_bytes "$capture" "$(stat -c %s "$BATS_TEST_TMPDIR/expected")" || { kill -- "-$pid"; return 1; }
		same_bytes "$BATS_TEST_TMPDIR/expected" "$capture" || { kill -- "-$pid"; return 1; }
	fi
	still_waits_for "$settle" has_ended "$pid" || { echo "it ended before it read a character" >&2; return 1; }

	if [[ -n $signal ]]; then
		# To the program (timeout's child), not to timeout, which would pass
		# it on.
		local child
		child=$(pgrep -P "$pid") || { echo "found no program under $pid" >&2; return 1; }
		kill -s "$signal" "$child"
	else
		# The input stays open: one character, not its end, must end the pause.
		printf x >&"$writer"
	fi
	job_exits_with "$status" "$pid"
	exec {writer}>&-
	kill -KILL -- "-$pid" 2>/dev/null || true
	same_bytes /dev/null "$err"
}

# pauses_on_held_input [PREFIX...]: held_pause of the program after PREFIX
# (such as env -i), writing into a file: it waits, and one character ends
# it with status 0.
pauses_on_held_input() {
	held_pause 0 "file:$BATS_TEST_TMPDIR/held-out" "$@" "${quine_command[@]}"
}

# gone_reader_pipe: opens $writer (a local of the caller's) on a pipe whose
# only reader is closed before the program starts, so every write fails
# with EPIPE, with no race against a reader.
gone_reader_pipe() {
	mkfifo "$BATS_TEST_TMPDIR/pipe"
	exec {reader}<>"$BATS_TEST_TMPDIR/pipe" {writer}>"$BATS_TEST_TMPDIR/pipe" {reader}<&-
}

# Rows of a table of held pauses, side by side, each in a folder of its
# own, so that the table lasts as long as its slowest row. Under Wine one
# after the other: several programs starting at once in one prefix can
# crash Wine itself ("Unhandled page fault"). Each is a row of the case's
# table (rows.bash), as row's are.
held_rows=()
held_row_pids=()
held_row_names=()

# held_row DESCRIPTION STATUS [COMMAND...]: held_pause STATUS of COMMAND
# (the program as built where none is given), writing into a file;
# held_rows_wait waits for it and tells how it went.
held_row() {
	local description=$1 row=$BATS_TEST_TMPDIR/row-${#held_rows[@]}
	shift
	mkdir "$row" && cp "$BATS_TEST_TMPDIR/expected" "$row/"
	(
		BATS_TEST_TMPDIR=$row
		echo "$description"
		# Not in an && list, where a failing step inside would not stop it.
		held_pause "$1" "file:$row/out" "${@:2}"
		echo passed >"$row/result"
	) >"$row/log" 2>&1 &
	held_rows+=("$row")
	held_row_pids+=("$!")
	held_row_names+=("$description")
	if [[ -n ${QUINE_WINEPREFIX:-} ]]; then
		wait "$!" || true
	fi
}

# held_rows_wait: waits for every held row (each bounded by held_pause's
# limits), shows what each said, and notes each that failed as a failed
# row of the case's table, for rows_pass.
held_rows_wait() {
	local i pid
	for pid in "${held_row_pids[@]}"; do
		wait "$pid" || true
	done
	for i in "${!held_rows[@]}"; do
		echo "row \"${held_row_names[i]}\", held:"
		cat "${held_rows[i]}/log"
		[[ -s ${held_rows[i]}/result ]] || row_failed "${held_row_names[i]}" "its held pause failed (above)"
	done
	held_rows=() held_row_pids=() held_row_names=()
}

# held_rows_pass: held_rows_wait, then rows_pass: fails unless every row
# passed, naming each that did not.
held_rows_pass() {
	held_rows_wait
	rows_pass
}
