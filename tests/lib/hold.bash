# The pause held step by step, for cases that act on the program while it
# waits (a signal, a measure) and look at it once it has ended. Its input
# is a FIFO and its output a file, each an open file description that the
# case holds too, so that what the program does to them (O_NONBLOCK) shows
# in the case's own descriptors. Needs run.bash, bytes.bash and pause.bash
# (held_settle).

# hold_start [PREFIX...]: starts the program after the command PREFIX, in
# a process group of its own, input held open and empty, output into
# $BATS_TEST_TMPDIR/hold-out, and waits until it has written the whole
# text. Sets hold_pid (the group's leader, timeout),
# hold_program (the program's process: the emulator's, where it has one),
# hold_in and hold_out (the case's descriptors of its input and output)
# and hold_writer (the input's other end).
hold_start() {
	local fifo=$BATS_TEST_TMPDIR/hold-in out=$BATS_TEST_TMPDIR/hold-out
	rm -f "$fifo" && mkfifo "$fifo"
	# shellcheck disable=SC2094 # the FIFO's two ends, held apart
	exec {hold_writer}<>"$fifo" {hold_in}<"$fifo" {hold_out}>"$out"
	# shellcheck disable=SC2154 # run.bash's
	timeout -k 5 "$QUINE_WAIT_LIMIT" "$@" "${quine_command[@]}" <&"$hold_in" 1>&"$hold_out" 2>"$BATS_TEST_TMPDIR/hold-err" &
	hold_pid=$!
	# Short of the text when it gave up, or when the program ended first:
	# the difference shows.
	wait_while_running "$hold_pid" has_at_least_bytes "$out" "$(stat -c %s "$BATS_TEST_TMPDIR/expected")" || true
	same_bytes "$BATS_TEST_TMPDIR/expected" "$out"
	wait_until hold_program_found
}

# hold_sleeps: waits until the program sleeps, as in its read.
hold_sleeps() {
	wait_until process_sleeps "$hold_program"
}

# hold_program_found: timeout's child, the program (or its emulator), has
# started; sets hold_program.
hold_program_found() {
	hold_program=$(pgrep -P "$hold_pid" | head -1) && [[ -n $hold_program ]]
}

# process_state PID: the state letter of process PID (R, S, T, Z, ...).
process_state() {
	local stat
	stat=$(<"/proc/$1/stat") || return 1
	stat=${stat##*) }
	echo "${stat%% *}"
}

# process_sleeps PID: process PID waits (state S), as a read does.
process_sleeps() {
	[[ $(process_state "$1") == S ]]
}

# process_stopped PID: process PID is stopped (state T).
process_stopped() {
	[[ $(process_state "$1") == T ]]
}

# hold_still_waits: held_settle seconds on, the program has not ended.
hold_still_waits() {
	# shellcheck disable=SC2154 # pause.bash's
	still_waits_for "$held_settle" has_ended "$hold_pid" || { echo "it ended before it read a character" >&2; return 1; }
}

# hold_end STATUS: one character ends the pause; the program ends with
# STATUS, having written nothing to standard error.
hold_end() {
	printf x >&"$hold_writer"
	job_exits_with "$1" "$hold_pid"
	kill -KILL -- "-$hold_pid" 2>/dev/null || true
	same_bytes /dev/null "$BATS_TEST_TMPDIR/hold-err"
}

# hold_close: closes the case's descriptors of the program's streams.
hold_close() {
	exec {hold_writer}>&- {hold_in}<&- {hold_out}>&-
}

# group_cpu_ticks PGID: the CPU time (user and system, in clock ticks) of
# each process in the process group PGID, as "PID TICKS" lines.
group_cpu_ticks() {
	local pid stat fields
	for pid in $(pgrep -g "$1"); do
		stat=$(<"/proc/$pid/stat") || continue
		stat=${stat##*) }
		read -r -a fields <<<"$stat"
		# utime and stime: fields 14 and 15, the 12th and 13th after the name.
		echo "$pid $((fields[11] + fields[12]))"
	done
}

# cpu_ticks_since BEFORE AFTER: the CPU time that the processes of the
# "PID TICKS" lines AFTER used since BEFORE: each process's own growth, so
# that one that ended in between takes none of the others' away.
cpu_ticks_since() {
	local -A before=()
	local pid ticks used=0
	while read -r pid ticks; do
		before[$pid]=$ticks
	done <<<"$1"
	while read -r pid ticks; do
		[[ -n $pid ]] || continue
		used=$((used + ticks - ${before[$pid]:-0}))
	done <<<"$2"
	echo "$used"
}
