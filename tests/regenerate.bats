#!/usr/bin/env bats
# The regenerate tool re-splices the template literal and the offset after
# an edit, and refuses what it cannot splice or what the build would reject,
# leaving the file as it was. Apart from the first case, the cases edit a
# program of their own, tests/fixtures/program.cpp, at places it keeps for
# them, so that no case depends on how quine.cpp's own lines read.

setup() {
	load lib/run
	load lib/bytes
	if [[ -z ${QUINE_REGENERATE:-} ]]; then
		skip "regenerate is a host tool, built only where programs run natively"
	fi
	tmp=$BATS_TEST_TMPDIR
	work=$tmp/work
	mkdir "$work"
	# A TMPDIR of its own, to show that the tool leaves nothing in it.
	export TMPDIR=$tmp/tmpdir
	mkdir "$TMPDIR"
	cxx=$QUINE_CXX
	limits=()
	program=$(dirname "$QUINE_SOURCE")/tests/fixtures/program.cpp
	cp "$program" "$work/quine.cpp"
	file=$work/quine.cpp
}

# Whatever a case started ends with it, so that nothing holds the suite's
# output open.
teardown() {
	if [[ -n ${socket:-} ]]; then
		tmux -S "$socket" kill-server 2>/dev/null || true
	fi
	if [[ -f $tmp/pids ]]; then
		kill -KILL $(<"$tmp/pids") 2>/dev/null || true
	fi
}

# regenerate [OPTION...]: runs the tool on the file with $cxx and $limits.
regenerate() {
	bounded "$QUINE_REGENERATE" --cxx "$cxx" "${limits[@]}" "$@" -- "$file"
}

# reproduces_itself: the file builds into a program that writes it again.
reproduces_itself() {
	"$QUINE_CXX" -o "$tmp/built" "$file"
	returns_ 0 bounded "$tmp/built" </dev/null >"$tmp/out"
	same_bytes "$file" "$tmp/out"
}

# no_leftovers [NAME...]: nothing but the file (and NAMEs) stands beside it,
# and nothing is left in TMPDIR.
no_leftovers() {
	printf '%s\n' quine.cpp "$@" | LC_ALL=C sort >"$tmp/wanted"
	ls -A "$work" | LC_ALL=C sort >"$tmp/found"
	diff -u "$tmp/wanted" "$tmp/found"
	same_bytes /dev/null <(ls -A "$TMPDIR")
}

# edit OLD NEW: replaces OLD by NEW, both taken as they are, in the first
# line that holds OLD, past the template literal's line (the literal holds
# the text of every line too); fails when no line holds OLD, so that no case
# passes for a missed edit.
edit() {
	edit_in program "$@"
}

# edit_the_literal OLD NEW: as edit, in the template literal's line.
edit_the_literal() {
	edit_in literal "$@"
}

# edit_in program|literal OLD NEW: edits the first of those lines that holds
# OLD.
edit_in() {
	local which=$1 lines i literal
	shift
	mapfile -t lines <"$file"
	for i in "${!lines[@]}"; do
		literal=program
		[[ ${lines[i]} == $'\tstd::string Code="'* ]] && literal=literal
		[[ $literal == "$which" ]] || continue
		if [[ ${lines[i]} == *"$1"* ]]; then
			lines[i]=${lines[i]/"$1"/"$2"}
			# As the file was: no line feed after its last line.
			printf '%s\n' "${lines[@]}" | head -c -1 >"$file"
			echo "edit: $1 -> $2"
			return
		fi
	done
	echo "edit: no line holds: $1" >&2
	return 1
}

# output_line: the program's output line (the literal holds its text too, but
# escaped, with no tab of its own before it).
output_line() {
	grep $'^\tstd::cout << Code.substr(0, ' "$file"
}

# offset_written: the number in the output line's `Code.substr(N)`.
offset_written() {
	output_line | grep -o 'Code.substr([0-9]*)' | tr -dc 0-9
}

# regenerates: the tool takes the edited file, and the result reproduces
# itself, nothing left beside it.
regenerates() {
	run -0 regenerate
	echo "$output"
	[[ $output == *" regenerated: "* ]]
	reproduces_itself
	rm "$tmp/built" "$tmp/out"
	no_leftovers "$@"
}

# refused REASON: the tool refuses the edited file with status 1 and REASON,
# the file byte for byte as it was and nothing left beside it.
refused() {
	cp "$file" "$tmp/before"
	run -1 regenerate
	echo "$output"
	[[ $output == *"$1"* ]]
	same_bytes "$tmp/before" "$file"
	no_leftovers
}

@test "on the committed quine.cpp and on its own program it changes nothing" {
	local source
	for source in "$QUINE_SOURCE" "$program"; do
		cp "$source" "$file"
		run -0 regenerate
		echo "$output"
		[[ $output == *"is up to date"* ]]
		same_bytes "$source" "$file"
		no_leftovers
	done
}

@test "after an edit it leaves a file whose program reproduces itself" {
	# A line before the literal: the offset moves, in both numbers.
	local before after added='#include <cstdlib>'
	before=$(offset_written)
	edit '#include <string>' $'#include <string>\n'"$added"
	regenerates
	after=$(offset_written)
	((after == before + ${#added} + 1))
	grep -qF "Code.substr(0, $after) << Code2 << Code.substr($after);" "$file"

	# An escape pass that writes an apostrophe as itself, which is valid
	# inside a double-quoted literal: past its escaped backslashes, the
	# literal then holds no \'.
	edit "Code2 += \"\\\\\\'\";" "Code2 += \"'\";"
	regenerates
	grep -F 'std::string Code="' "$file" | sed 's/\\\\//g' >"$tmp/literal"
	run ! grep -qF "\\'" "$tmp/literal"

	# A line after the output.
	edit '// after the output' 'std::cout.flush();'
	regenerates
}

@test "an output line above the literal regenerates, whatever the number of the offset's digits" {
	local line
	line=$(output_line)
	edit "$line" $'\tWrite(Code, Code2);'
	# Moved into a function above main, with numbers of fewer digits than
	# the offset will have.
	edit 'int main()' $'void Write(const std::string& Code, const std::string& Code2)\n{\n\tstd::cout << Code.substr(0, 1) << Code2 << Code.substr(1);\n}\n\nint main()'
	regenerates
}

@test "a file of another shape is refused with what was looked for, status 1 and the file as it was" {
	edit_the_literal 'std::string Code="' 'std::string Text="'
	refused "looked for the template literal"

	cp "$program" "$file"
	edit 'Code.substr(0, ' 'Code.substring(0, '
	refused "looked for the output line"

	cp "$program" "$file"
	edit 'std::string Code2=' $'std::string Code="";\n\tstd::string Code2='
	refused "looked for one template literal"

	cp "$program" "$file"
	edit '// after the output' "$(output_line)"
	refused "looked for the output line"
}

@test "an edit that does not build, or whose program does not write its own source, is refused and the file left as it was" {
	# a syntax error: the compiler's own words are shown
	edit '// after the output' 'return 0'
	refused "does not build"
	[[ $output == *"error:"* ]]

	# a line feed written as itself puts raw line ends inside the literal
	cp "$program" "$file"
	edit 'Code2 += "\\n";' 'Code2 += "\n";'
	refused "what the program writes is not a source of this shape"
}

@test "an edit that is a fixed point in one standard but not in another is refused, naming the standard" {
	# In C++11 and C++14 "??!" is a trigraph for "|", in C++17 on it is not.
	edit '// after the output' '// really??!'
	refused "-std=c++11"
}

@test "a program that crashes is refused with the signal by name" {
	edit '#include <string>' $'#include <string>\n#include <csignal>'
	edit '// after the output' 'std::raise(SIGSEGV);'
	refused "the bootstrap program (-std=c++11) was ended by SIGSEGV"
}

# wrapper_compiler SCRIPT: a compiler that runs the lines of SCRIPT (sh),
# then the real one, as $cxx.
wrapper_compiler() {
	cxx=$tmp/cxx
	printf '#!/bin/sh\n%s\nexec %q "$@"\n' "$1" "$QUINE_CXX" >"$cxx"
	chmod +x "$cxx"
}

@test "the compiler is --cxx, else CXX, else c++, with the flags of CXXFLAGS and --cxx-flag, run with no shell" {
	wrapper_compiler "echo \"\$*\" >>'$tmp/compiled'"
	edit '// after the output' $'#ifndef QUINE_FROM_FLAGS\n#error built without the flag\n#endif'

	# CXX is what users set; the flag is missing, so it does not build.
	cp "$file" "$tmp/before"
	run -1 bounded env CXX="$cxx" "$QUINE_REGENERATE" -- "$file"
	echo "$output"
	[[ $output == *"built without the flag"* ]]
	same_bytes "$tmp/before" "$file"
	[[ -s $tmp/compiled ]]

	# CXXFLAGS, split at blanks as build tools read it, and --cxx-flag.
	run -0 bounded env CXX="$cxx" CXXFLAGS="-DQUINE_FROM_FLAGS  -DANOTHER" "$QUINE_REGENERATE" -- "$file"
	grep -q -- '-DQUINE_FROM_FLAGS -DANOTHER -std=c++11' "$tmp/compiled"
	cp "$tmp/before" "$file"
	run -0 bounded env -u CXX -u CXXFLAGS "$QUINE_REGENERATE" --cxx "$cxx" --cxx-flag '-DQUINE_FROM_FLAGS' -- "$file"
	# A flag is one argument, never a command line: a blank or a ; in it
	# stays in it.
	cp "$tmp/before" "$file"
	run -1 bounded env -u CXX "$QUINE_REGENERATE" --cxx "$cxx" --cxx-flag '-DQUINE_FROM_FLAGS; touch hacked' -- "$file"
	[[ ! -e hacked && ! -e $work/hacked ]]
}

@test "a symlink is followed: its target is regenerated and the link stays a link" {
	mv "$file" "$work/real.cpp"
	ln -s real.cpp "$file"
	edit_target() { file=$work/real.cpp edit "$@"; }
	edit_target '// after the output' '// edited through the link'
	run -0 regenerate
	echo "$output"
	[[ -L $file && $(readlink "$file") == real.cpp ]]
	file=$work/real.cpp reproduces_itself
	grep -qF '// edited through the link' "$work/real.cpp"
	rm "$tmp/built" "$tmp/out"
	no_leftovers real.cpp
}

@test "a file with a second hard link is refused, both names left as they were" {
	edit '// after the output' '// edited'
	ln "$file" "$work/other.cpp"
	cp "$file" "$tmp/before"
	run -1 regenerate
	echo "$output"
	[[ $output == *"has 2 hard links"* ]]
	same_bytes "$tmp/before" "$file"
	[[ $(stat -c %h "$file") == 2 ]]
}

@test "run as root on another user's file, it keeps the file's owner, group and mode" {
	((EUID == 0)) || skip "changing a file's owner needs root"
	edit '// after the output' '// edited'
	chown nobody:nogroup "$file"
	chmod 0640 "$file"
	regenerates
	[[ $(stat -c '%U:%G %a' "$file") == "nobody:nogroup 640" ]]
}

@test "anything but a regular file is refused up front, with what it is" {
	rm "$file"
	mkdir "$file"
	run -1 regenerate
	echo "$output"
	[[ $output == *"is a directory, not a regular file"* ]]
	rmdir "$file"

	mkfifo "$file"
	run -1 regenerate
	echo "$output"
	[[ $output == *"is not a regular file"* ]]
}

@test "a file with CRLF line ends is refused, saying so and how to mend it" {
	sed -i 's/$/\r/' "$file"
	refused "has CRLF line ends"
	[[ $output == *"convert it to LF"* ]]
}

@test "a later edit saved while it builds is never lost: the tool refuses and leaves it" {
	# A compiler that, on its first program, says so and waits for the word.
	wrapper_compiler "case \"\$*\" in *bootstrap*)
		: >'$tmp/building'
		n=0; while [ ! -e '$tmp/go' ] && [ \$n -lt 600 ]; do sleep 0.1; n=\$((n + 1)); done ;;
	esac"
	edit '// after the output' '// the first edit'
	"$QUINE_REGENERATE" --cxx "$cxx" -- "$file" >"$tmp/said" 2>&1 &
	local pid=$!
	wait_until test -e "$tmp/building"
	# As an editor saves, and as the report found it: sed -i.
	sed -i 's|// the first edit|// the first edit, and a second one|' "$file"
	cp "$file" "$tmp/saved"
	touch "$tmp/go"
	job_exits_with 1 "$pid"
	cat "$tmp/said"
	grep -qF "changed while it was being regenerated; nothing written, run again" "$tmp/said"
	same_bytes "$tmp/saved" "$file"
	no_leftovers
}

@test "with SIGCHLD ignored by whoever started it, it still waits for its programs" {
	edit '// after the output' '// edited'
	run -0 bounded env --ignore-signal=CHLD "$QUINE_REGENERATE" --cxx "$cxx" -- "$file"
	echo "$output"
	reproduces_itself
}

@test "what the compiler and the programs make in TMPDIR, subfolders too, and what the programs leave running go with the run" {
	wrapper_compiler "mkdir -p \"\$TMPDIR/made-by-the-compiler/deeper\" && : >\"\$TMPDIR/made-by-the-compiler/deeper/file\""
	edit '#include <string>' $'#include <string>\n#include <unistd.h>'
	# Each program leaves a child behind that would sleep for ten minutes.
	edit '// after the output' 'if(fork() == 0) sleep(600);'
	regenerates
	# Killed children are gone once init has reaped them.
	no_program_left() { ! pgrep -f "$TMPDIR/regenerate" >/dev/null; }
	wait_until no_program_left
}

@test "the usual command line: --help and -h, -- before a file named like an option, and --check" {
	local flag
	for flag in --help -h; do
		run -0 "$QUINE_REGENERATE" "$flag"
		[[ $output == "usage: regenerate"* ]]
		[[ $output == *"--check"* ]]
	done
	run -2 "$QUINE_REGENERATE" --no-such-option "$file"

	# -- ends the options: a file named -q.cpp is a file.
	mv "$file" "$work/-q.cpp"
	(cd "$work" && run -0 bounded "$QUINE_REGENERATE" --cxx "$cxx" -- -q.cpp && [[ $output == *"is up to date"* ]])
	mv "$work/-q.cpp" "$file"

	# --check writes nothing: 0 when up to date, 1 when an edit needs
	# regenerating, the file as it was.
	run -0 regenerate --check
	[[ $output == *"is up to date"* ]]
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"
	run -1 regenerate --check
	echo "$output"
	[[ $output == *"needs regenerating"* ]]
	same_bytes "$tmp/before" "$file"
	no_leftovers
}

# slow_compiler: a compiler that never ends and starts a child of its own,
# recording both process ids in $tmp/pids.
slow_compiler() {
	cxx=$tmp/slow-cxx
	cat >"$cxx" <<-EOF
		#!/bin/sh
		sleep 600 >/dev/null 2>&1 </dev/null &
		echo \$\$ \$! >"$tmp/pids"
		wait
	EOF
	chmod +x "$cxx"
}

@test "a program that does not end is stopped at its limit and the edit refused, the file as it was and TMPDIR empty" {
	limits=(--run-limit 1)
	# an edit that loops forever
	edit '// after the output' 'for(;;);'
	refused "the bootstrap program did not end within 1 s and was stopped"
	# an edit that sleeps far longer than the limit
	cp "$program" "$file"
	edit '#include <string>' $'#include <string>\n#include <unistd.h>'
	edit '// after the output' 'sleep(600);'
	refused "the bootstrap program did not end within 1 s and was stopped"
	# a compiler that never ends, and the child it started
	slow_compiler
	limits=(--build-limit 1)
	refused "the compiler ($cxx) did not end within 1 s and was stopped"
	local pid
	for pid in $(<"$tmp/pids"); do
		wait_until has_ended "$pid"
	done
}

@test "interrupted while it builds, it ends the compiler and its child, leaves the file and TMPDIR as they were and ends with 128 plus the signal" {
	slow_compiler
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"
	local signal pid child
	for signal in INT:130 TERM:143 HUP:129; do
		echo "signal: SIG${signal%:*}"
		rm -f "$tmp/pids"
		# A background job starts with SIGINT ignored, and the tool keeps an
		# ignored signal ignored: give it the default, as a terminal would.
		env --default-signal=INT,TERM,HUP "$QUINE_REGENERATE" --cxx "$cxx" -- "$file" 2>"$tmp/said" &
		pid=$!
		wait_until test -s "$tmp/pids"
		kill -s "${signal%:*}" "$pid"
		job_exits_with "${signal#*:}" "$pid"
		grep -q "interrupted by SIG${signal%:*}" "$tmp/said"
		for child in $(<"$tmp/pids"); do
			wait_until has_ended "$child"
		done
		same_bytes "$tmp/before" "$file"
		no_leftovers
	done
}

@test "on a terminal with tostop, the compiler's errors do not stop it: it refuses at once and shows them" {
	command -v tmux >/dev/null || skip "tmux is not installed"
	edit '// after the output' 'return 0'
	socket=$tmp/tmux.sock
	# Its output goes to the terminal, where a writer in a background process
	# group is stopped, with SIGTTOU at its default (tmux itself ignores it,
	# and what it starts would inherit that); its status lands in a file.
	tmux -S "$socket" -f /dev/null new-session -d -s regenerate -x 200 -y 50 \
		"stty tostop; env --default-signal=TTOU $(printf '%q ' "$QUINE_REGENERATE" --cxx "$cxx" --build-limit 20 -- "$file"); echo \$? >$(printf %q "$tmp/status"); exec sleep 600"
	wait_until status_written
	tmux -S "$socket" capture-pane -p -J -S -200 -t regenerate >"$tmp/said"
	cat "$tmp/said"
	[[ $(<"$tmp/status") == 1 ]]
	grep -q "does not build" "$tmp/said"
	grep -q "error:" "$tmp/said"
}
