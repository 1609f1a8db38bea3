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
	cp "$QUINE_SOURCE" "$work/quine.cpp"
}

regenerate() {
	"$QUINE_REGENERATE" --cxx "$QUINE_CXX" "$work/quine.cpp"
}

# reproduces_itself: the edited, regenerated file builds into a program that
# writes the file again.
reproduces_itself() {
	"$QUINE_CXX" -o "$work/quine" "$work/quine.cpp"
	returns_ 0 "$work/quine" </dev/null >"$work/out"
	same_bytes "$work/quine.cpp" "$work/out"
}

# no_leftovers: nothing but the file itself stands beside it.
no_leftovers() {
	[[ $(ls -A "$work") == quine.cpp ]]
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
