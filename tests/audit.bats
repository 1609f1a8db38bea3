#!/usr/bin/env bats
# What the program asks of its platform: its code imports nothing that
# writing its text and reading one character does not need, and, run, it
# makes no call beyond those. The lists of what each toolchain's build may
# import are in tests/imports/, one per toolchain (QUINE_TOOLCHAIN). A
# Windows program's import table and a module's imports: imports.bats.
#
# Some faults only the audit shows, since no user meets them. A second try
# at the end of input (the stream cleared and read again once the pause has
# met it) reads nothing more: glibc and wasi-libc keep the end of input once
# met, so the second try returns at once without a read, and on Wine's
# console the Ctrl-Z Enter that ended the first ends it too; Ctrl-D on a
# terminal still ends the pause at its first press (terminal.bats). Only
# the import of the clear shows it. The number of writes is a user's, by
# contrast: a text written in pieces lets another writer's bytes in between
# (shared-pipe.bats).

setup() {
	load lib/run
	load lib/bytes
	load lib/imports
	load lib/trace
	expected_output
	tmp=$BATS_TEST_TMPDIR
}

@test "quine.cpp's object imports only what its toolchain's list holds: no clock, environment, user, files, terminal, signals, processes or sleeps" {
	object_imports >"$tmp/imports"
	imports_listed "$(imports_list)" "$tmp/imports"
}

# traces_as ROUTE: runs the program traced, standard input a pipe holding a
# line, standard output a ROUTE (file or pipe), and holds the trace
# against what it needs: its text in as few writes as the stream's buffer
# allows, two at most for a file or a pipe (one buffer of 4 KiB, or the
# text's first part and the rest), and the text written byte for byte.
traces_as() {
	local bytes
	bytes=$(stat -c %s "$tmp/expected")
	echo "standard output: $1"
	case $1 in
	file) printf 'x\n' | returns_ 0 traced "$tmp/trace-$1" >"$tmp/out" ;;
	pipe) printf 'x\n' | returns_ 0 traced "$tmp/trace-$1" | cat >"$tmp/out" ;;
	esac
	same_bytes "$tmp/expected" "$tmp/out"
	trace_allows "$tmp/trace-$1" 2 "$bytes"
}

@test "run, it opens no file, starts no process, sleeps not, changes no descriptor's or terminal's state and writes its text to a file or a pipe in two writes at most" {
	local why
	why=$(trace_unavailable)
	[[ -z $why ]] || skip "$why"
	traces_as file
	traces_as pipe
}
