#!/usr/bin/env bats
# After writing, the program waits until one character can be read, then
# ends with status 0 however the read turns out.

setup() {
	load lib/run
	load lib/bytes
	load lib/pause
	expected_output
}

# reads_from ROUTE: runs the program, its output into a file, with
# standard input a ROUTE: closed, a directory, the null device, an empty or
# a non-empty regular file, pipe or FIFO; fails unless it wrote the source
# and ended with status 0.
reads_from() {
	local tmp=$BATS_TEST_TMPDIR out=$BATS_TEST_TMPDIR/out writer
	echo "standard input: $1"
	rm -f "$out" "$tmp/fifo"
	printf 'xyz\n' >"$tmp/text"
	: >"$tmp/empty"
	case $1 in
	closed) returns_ 0 quine <&- >"$out" ;;
	directory) returns_ 0 quine <"$tmp" >"$out" ;;
	null-device) returns_ 0 quine </dev/null >"$out" ;;
	empty-file) returns_ 0 quine <"$tmp/empty" >"$out" ;;
	file) returns_ 0 quine <"$tmp/text" >"$out" ;;
	empty-pipe) : | returns_ 0 quine >"$out" ;;
	pipe) printf 'xyz\n' | returns_ 0 quine >"$out" ;;
	fifo)
		mkfifo "$tmp/fifo"
		printf 'xyz\n' >"$tmp/fifo" &
		writer=$!
		returns_ 0 quine <"$tmp/fifo" >"$out"
		job_exits_with 0 "$writer"
		;;
	empty-fifo)
		mkfifo "$tmp/fifo"
		: >"$tmp/fifo" &
		writer=$!
		returns_ 0 quine <"$tmp/fifo" >"$out"
		job_exits_with 0 "$writer"
		;;
	esac
	same_bytes "$BATS_TEST_TMPDIR/expected" "$out"
}

@test "with standard input closed, a directory, the null device, a regular file, a pipe or a FIFO, each empty or not, it writes quine.cpp byte for byte and ends with status 0" {
	each_row reads_from closed directory null-device empty-file file empty-pipe pipe empty-fifo fifo
}

@test "from a regular file it consumes exactly one character and leaves the rest to the next reader" {
	if on_windows; then
		skip "the Windows runtime reads ahead and does not give a seekable input's unread rest back"
	fi
	printf 'xyz\nmore\n' >"$BATS_TEST_TMPDIR/in"
	printf 'yz\nmore\n' >"$BATS_TEST_TMPDIR/rest_expected"
	{
		returns_ 0 quine >/dev/null
		cat >"$BATS_TEST_TMPDIR/rest"
	} <"$BATS_TEST_TMPDIR/in"
	same_bytes "$BATS_TEST_TMPDIR/rest_expected" "$BATS_TEST_TMPDIR/rest"
}

@test "with input held open and empty it has written the whole text while it waits, and one character ends it with 0" {
	pauses_on_held_input
}

@test "with input held open it waits whatever its arguments and however the write went, then ends with its status and nothing on standard error" {
	local writer
	gone_reader_pipe
	local ignoring=(env --ignore-signal=PIPE "${quine_command[@]}")
	#          status  standard output               program and arguments
	held_pause 0       "file:$BATS_TEST_TMPDIR/out"  "${quine_command[@]}" one two --help ''
	held_pause 1       file:/dev/full                "${quine_command[@]}"
	held_pause 1       file:/dev/full                "${quine_command[@]}" one
	held_pause 1       "fd:$writer"                  "${ignoring[@]}"
	held_pause 1       "fd:$writer"                  "${ignoring[@]}" --help
	exec {writer}>&-
}

# bats test_tags=waits
@test "the pause still waits after 10 s" {
	held_pause --settle 10 0 "file:$BATS_TEST_TMPDIR/out"
}

@test "SIGTERM and SIGHUP during the pause end it by that signal, status 143 and 129" {
	if on_windows; then
		skip "Windows has no SIGTERM or SIGHUP to end a program by"
	fi
	held_pause --signal TERM 143 "file:$BATS_TEST_TMPDIR/out"
	held_pause --signal HUP 129 "file:$BATS_TEST_TMPDIR/out"
}
