#!/usr/bin/env bats
# The regenerate tool re-splices the template literal and the offset after
# an edit, and refuses what it cannot splice, leaving the file as it was.

setup() {
	load helpers
	if [[ -z ${QUINE_REGENERATE:-} ]]; then
		skip "regenerate is a host tool, built only where programs run natively"
	fi
	work=$BATS_TEST_TMPDIR/work
	mkdir "$work"
	# A TMPDIR of its own, to show that the tool leaves nothing in it.
	export TMPDIR=$BATS_TEST_TMPDIR/tmpdir
	mkdir "$TMPDIR"
	cxx=$QUINE_CXX
	limits=()
	cp "$QUINE_SOURCE" "$work/quine.cpp"
}

# regenerate: runs the tool on the copy with $cxx and the options in $limits.
regenerate() {
	bounded "$QUINE_REGENERATE" --cxx "$cxx" "${limits[@]}" "$work/quine.cpp"
}

# reproduces_itself: the edited, regenerated file builds into a program that
# writes the file again.
reproduces_itself() {
	"$QUINE_CXX" -o "$work/quine" "$work/quine.cpp"
	returns_ 0 "$work/quine" </dev/null >"$work/out"
	same_bytes "$work/quine.cpp" "$work/out"
}

# no_leftovers: nothing but the file itself stands beside it, and nothing is
# left in TMPDIR.
no_leftovers() {
	[[ $(ls -A "$work") == quine.cpp ]]
	same_bytes /dev/null <(ls -A "$TMPDIR")
}

@test "on the committed quine.cpp it changes nothing" {
	run -0 regenerate
	[[ $output == *"is up to date"* ]]
	same_bytes "$QUINE_SOURCE" "$work/quine.cpp"
	no_leftovers
}

# edit_copy SED_SCRIPT: a fresh copy of quine.cpp with the edit made; fails
# when the edit changed nothing, so that no case passes for a missed edit.
edit_copy() {
	echo "edit: $1"
	cp "$QUINE_SOURCE" "$work/quine.cpp"
	sed -i "$1" "$work/quine.cpp"
	if cmp -s "$QUINE_SOURCE" "$work/quine.cpp"; then
		echo "the edit changed nothing" >&2
		return 1
	fi
}

# regenerates_after SED_SCRIPT: edits a fresh copy, regenerates it, and proves
# that the result reproduces itself and that nothing was left beside it.
regenerates_after() {
	edit_copy "$1"
	run -0 regenerate
	reproduces_itself
	rm "$work/quine" "$work/out"
	no_leftovers
}

# refused_after SED_SCRIPT REASON: edits a fresh copy and proves that
# regenerate refuses it with status 1 and REASON, the file as it was and
# nothing left beside it.
refused_after() {
	edit_copy "$1"
	cp "$work/quine.cpp" "$BATS_TEST_TMPDIR/before"
	run -1 regenerate
	echo "$output"
	[[ $output == *"$2"* ]]
	same_bytes "$BATS_TEST_TMPDIR/before" "$work/quine.cpp"
	no_leftovers
}

@test "after an edit it leaves a file whose program reproduces itself" {
	local offset line='#include <cstdlib>'
	offset=$(grep -o 'Code.substr([0-9]*)' "$QUINE_SOURCE" | head -1 | tr -dc 0-9)

	# A line before the literal: the offset moves, in both numbers.
	regenerates_after "2a\\$line"
	local moved=$((offset + ${#line} + 1))
	grep -qF "Code.substr(0, $moved) << Code2 << Code.substr($moved);" "$work/quine.cpp"

	# An escape pass that writes an apostrophe as itself, which is valid
	# inside a double-quoted literal: past its escaped backslashes, the literal
	# then holds no \'.
	regenerates_after "s/Code2 += \"\\\\\\\\\\\\'\"/Code2 += \"'\"/"
	grep -F 'std::string Code="' "$work/quine.cpp" | sed 's/\\\\//g' >"$BATS_TEST_TMPDIR/literal"
	run ! grep -qF "\\'" "$BATS_TEST_TMPDIR/literal"

	# A line after the pause.
	regenerates_after $'/std::cin.ignore();/a\\\n\tstd::cout.flush();'
	grep -qF $'\tstd::cout.flush();' "$work/quine.cpp"
}

@test "a file of another shape is refused with what was looked for, status 1 and the file as it was" {
	refused_after 's/std::string Code="/std::string Text="/' "looked for the template literal"
	refused_after '/Code.substr(0, /s/Code.substr/Code.substring/g' "looked for the output line"
	refused_after '/std::string Code2=/i\	std::string Code="";' "looked for one template literal"
	refused_after '/^\tstd::cout << Code.substr/p' "looked for the output line"
}

@test "an edit whose program does not build or does not write its own source is refused and the file left as it was" {
	# a syntax error: the bootstrap does not build
	refused_after 's/std::cin.ignore();/std::cin.ignore()/' "does not build"
	# a line feed written as itself puts raw line ends inside the literal
	refused_after 's/Code2 += "\\\\n";/Code2 += "\\n";/' \
		"what the program writes is not a source of this shape"
}

# Whatever a failed case left running is ended, so that it cannot hold the
# suite's output open.
teardown() {
	if [[ -f $BATS_TEST_TMPDIR/compiler.pids ]]; then
		kill -KILL $(<"$BATS_TEST_TMPDIR/compiler.pids") 2>/dev/null || true
	fi
}

# slow_compiler: a compiler that never ends and starts a child of its own,
# recording both process ids in $BATS_TEST_TMPDIR/compiler.pids.
slow_compiler() {
	cxx=$BATS_TEST_TMPDIR/slow-cxx
	cat >"$cxx" <<-EOF
		#!/bin/sh
		sleep 600 >/dev/null 2>&1 </dev/null &
		echo \$\$ \$! >"$BATS_TEST_TMPDIR/compiler.pids"
		wait
	EOF
	chmod +x "$cxx"
}

@test "a program that does not end is stopped at its limit and the edit refused, the file as it was and TMPDIR empty" {
	limits=(--run-limit 1)
	# an edit that loops forever
	refused_after '/^\tstd::cin.ignore();/s/std::cin.ignore();/for(;;);/' \
		"the bootstrap program did not end within 1 s and was stopped"
	# an edit that sleeps far longer than the limit
	refused_after $'1a\\\n#include <unistd.h>\n/^\tstd::cin.ignore();/s/std::cin.ignore()/sleep(600)/' \
		"the bootstrap program did not end within 1 s and was stopped"
	# a compiler that never ends, and the child it started
	slow_compiler
	limits=(--build-limit 1)
	refused_after '2a\// any edit' "the compiler ($cxx) did not end within 1 s and was stopped"
	local pid
	for pid in $(<"$BATS_TEST_TMPDIR/compiler.pids"); do
		wait_until has_ended "$pid"
	done
}

@test "interrupted while it builds, it ends the compiler and its child, leaves the file and TMPDIR as they were and ends with 128 plus the signal" {
	slow_compiler
	local signal status pid child
	for signal in INT:130 TERM:143 HUP:129; do
		echo "signal: SIG${signal%:*}"
		rm -f "$BATS_TEST_TMPDIR/compiler.pids"
		edit_copy '2a\// any edit'
		cp "$work/quine.cpp" "$BATS_TEST_TMPDIR/before"
		# A background job starts with SIGINT ignored, and the tool keeps an
		# ignored signal ignored: give it the default, as a terminal would.
		env --default-signal=INT,TERM,HUP "$QUINE_REGENERATE" --cxx "$cxx" "$work/quine.cpp" &
		pid=$!
		wait_until test -s "$BATS_TEST_TMPDIR/compiler.pids"
		kill -s "${signal%:*}" "$pid"
		ends_with "${signal#*:}" "$pid"
		for child in $(<"$BATS_TEST_TMPDIR/compiler.pids"); do
			wait_until has_ended "$child"
		done
		same_bytes "$BATS_TEST_TMPDIR/before" "$work/quine.cpp"
		no_leftovers
	done
}
