# A text that cannot be written, each way the program meets it, and how it
# must end: status 1 and nothing on standard error; by SIGPIPE where a
# reader has gone away and SIGPIPE is at its default. For write-failure.bats
# and for each standard's build in standards.bats. The program is $QUINE,
# under its emulator. Needs run.bash, bytes.bash, pause.bash and
# wine-server.bash.

# Each way, a word:
#   full-device          standard output /dev/full: every write fails (ENOSPC)
#   closed-output        standard output closed: every write fails (EBADF)
#   gone-reader          a pipe whose reader has gone, SIGPIPE ignored (EPIPE)
#   gone-reader-default  the same, SIGPIPE at its default: it ends the program
#   short-write          a file-size limit below the text's size, SIGXFSZ
#                        ignored: the write is cut (EFBIG for the rest)
# shellcheck disable=SC2034 # read by the suites that load this
write_failures=(full-device closed-output gone-reader gone-reader-default short-write)

# write_failure_unavailable WAY: why WAY cannot be tried here, in a line;
# nothing where it can.
write_failure_unavailable() {
	case $1 in
	closed-output)
		if have WASI; then
			echo "Node, which runs the module, opens /dev/null on a closed standard output before it starts: the writes succeed there"
		fi
		;;
	gone-reader-default)
		if on_windows; then
			echo "Windows has no SIGPIPE: a write to a closed pipe only fails there"
		elif have WASI; then
			echo "WASI has no signals, and Node, which runs the module, ignores SIGPIPE: the write only fails there"
		fi
		;;
	esac
}

# failed_run ERR: shows what a run that ended otherwise wrote to ERR, the
# program's standard error with returns_' message; fails.
failed_run() {
	cat "$1" >&2
	return 1
}

# write_fails WAY: runs the program so that writing its text fails WAY, and
# fails unless it ends as it must, with nothing on standard error; a cut
# write must have written the text's start, up to the limit.
write_fails() {
	# gone_reader_pipe opens $reader and $writer.
	# shellcheck disable=SC2034
	local err=$BATS_TEST_TMPDIR/err out=$BATS_TEST_TMPDIR/out writer reader
	rm -f "$err" "$out" "$BATS_TEST_TMPDIR/pipe"
	case $1 in
	full-device)
		returns_ 1 quine </dev/null >/dev/full 2>"$err" || failed_run "$err"
		;;
	closed-output)
		returns_ 1 quine </dev/null >&- 2>"$err" || failed_run "$err"
		;;
	gone-reader)
		gone_reader_pipe
		returns_ 1 bounded env --ignore-signal=PIPE "${QUINE_RUNNER[@]}" "$QUINE" </dev/null 1>&"$writer" 2>"$err" || failed_run "$err"
		exec {writer}>&-
		;;
	gone-reader-default)
		gone_reader_pipe
		returns_ 141 bounded env --default-signal=PIPE "${QUINE_RUNNER[@]}" "$QUINE" </dev/null 1>&"$writer" 2>"$err" || failed_run "$err"
		exec {writer}>&-
		;;
	short-write)
		expected_output
		# Under Wine, the case's Wine server starts first, outside the
		# limit: it writes the prefix's registry, larger than the limit,
		# and would die of it. A case that started it already keeps it.
		[[ -n ${wine_server:-} ]] || wine_server_start
		# 1 KiB: the text (more than that) is cut, not refused.
		returns_ 1 bounded bash -c 'ulimit -f 1 && exec "$@"' _ env --ignore-signal=XFSZ "${QUINE_RUNNER[@]}" "$QUINE" \
			</dev/null >"$out" 2>"$err" || failed_run "$err"
		# The write was cut at the limit: what went before it is the
		# text's start.
		same_bytes <(head -c 1024 "$BATS_TEST_TMPDIR/expected") "$out"
		;;
	*)
		echo "write_fails: no such way: $1" >&2
		return 2
		;;
	esac
	same_bytes /dev/null "$err"
}
