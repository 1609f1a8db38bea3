#!/usr/bin/env bats
# Into a pipe that other programs write to as well (runs side by side under
# xargs -P or make -j, a log fed by many), the text arrives whole: no other
# writer's bytes land inside it. A pipe keeps a write of up to PIPE_BUF
# bytes (4 KiB) in one piece, and the text, written in one write, is less
# than that; written in pieces (a line at a time, each << flushed), another
# writer's bytes can come between them. The case makes that happen every
# time rather than by chance: the pipe has room for only part of the text
# when the program writes, and the other writer writes while the program
# waits for room.

setup() {
	load lib/run
	load lib/bytes
	load lib/wine-server
	tmp=$BATS_TEST_TMPDIR
	expected_output
}

teardown() {
	wine_server_stop
}

# pipe_writer_blocked FIFO: a process whose standard output is FIFO waits,
# in one of its threads, for room to write into it.
pipe_writer_blocked() {
	local fd wchan
	for fd in /proc/[0-9]*/fd/1; do
		[[ $fd -ef $1 ]] 2>/dev/null || continue
		for wchan in "${fd%/fd/1}"/task/*/wchan; do
			[[ $(<"$wchan") == *pipe_write* ]] 2>/dev/null && return 0
		done
	done
	return 1
}

@test "into a pipe that another program writes to as well, its text arrives whole, even while the pipe has room for only part of it" {
	if have WASI; then
		skip "wasi-libc writes the text in two pieces: its standard output is line-buffered until the first write finds no terminal, so the text's first lines, up to the literal, go in a write of their own"
	fi
	local hold reader writer page room program
	page=$(getconf PAGESIZE)
	# Room for half the text, in a pipe of one page.
	room=$(($(stat -c %s "$tmp/expected") / 2))
	mkfifo "$tmp/pipe"
	exec {hold}<>"$tmp/pipe"
	exec {reader}<"$tmp/pipe" {writer}>"$tmp/pipe" {hold}<&-
	# One page, all of it but the room taken by bytes another program wrote
	# before. F_SETPIPE_SZ is 1031 on Linux, F_GETPIPE_SZ 1032.
	perl -e '
		my ($page, $room) = map { $_ + 0 } @ARGV;
		fcntl(STDOUT, 1031, $page) or die "F_SETPIPE_SZ: $!\n";
		fcntl(STDOUT, 1032, 0) == $page or die "the pipe is not one page\n";
		syswrite(STDOUT, "x" x ($page - $room)) == $page - $room or die "filling: $!\n";
	' "$page" "$room" >&"$writer"
	head -c "$((page - room))" /dev/zero | tr '\0' x >"$tmp/before"
	printf 'another writer\n' >"$tmp/other"
	bounded "${QUINE_RUNNER[@]}" "$QUINE" </dev/null >&"$writer" &
	program=$!
	# The program waits for room to write, with none of its text in, or
	# with its first pieces in, if it writes in pieces.
	wait_until pipe_writer_blocked "$tmp/pipe"
	# The other program writes now, at once or not at all: the room is
	# there, unless pieces of the text took it.
	perl -e '
		use Fcntl;
		my ($pipe, $line) = @ARGV;
		sysopen(my $fh, $pipe, O_WRONLY | O_NONBLOCK) or die "$pipe: $!\n";
		my $n = syswrite($fh, $line);
		defined $n && $n == length $line or die "no room for another writer'"'"'s line: the text'"'"'s first pieces took it\n";
	' "$tmp/pipe" "$(<"$tmp/other")"$'\n'
	exec {writer}>&-
	bounded cat <&"$reader" >"$tmp/out"
	exec {reader}<&-
	job_exits_with 0 "$program"
	# The bytes in the pipe before, the other writer's line, then the
	# text, whole.
	same_bytes "$tmp/before" <(head -c "$((page - room))" "$tmp/out")
	cat "$tmp/other" "$tmp/expected" >"$tmp/whole"
	tail -c "+$((page - room + 1))" "$tmp/out" >"$tmp/after"
	same_bytes "$tmp/whole" "$tmp/after"
}
