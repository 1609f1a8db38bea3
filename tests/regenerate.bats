#!/usr/bin/env bats
# The regenerate tool re-splices the template literal and the offset after
# an edit, and refuses what it cannot splice or what the build would reject,
# leaving the file as it was. Apart from the first case, the cases edit a
# program of their own, tests/fixtures/program.cpp, at places it keeps for
# them, so that no case depends on how quine.cpp's own lines read. The
# splice and the command line are tested function by function too
# (tools/regenerate/test); here is what only the whole tool shows: the
# programs it starts, the files it replaces, the signals it takes.
# A case tagged compiler judges the compiler the tool drives, as well as
# the tool: a build of another compiler runs only those (tests/CMakeLists.txt).

setup() {
	load lib/run
	load lib/bytes
	load lib/pty
	if [[ -z ${QUINE_REGENERATE:-} ]]; then
		skip "the regenerate tool is not built here (QUINE_REGENERATE is not set): it is built for Linux, natively"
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
	pty_stop
	local list ids
	for list in "$tmp/pids" "$tmp/jobs"; do
		if [[ -f $list ]]; then
			read -r -d '' -a ids <"$list" || true
			kill -KILL "${ids[@]}" 2>/dev/null || true
		fi
	done
	if [[ -n ${shared:-} ]]; then
		rm -rf "$shared"
	fi
	# What a faulty tool left running from its work folder, however it
	# detached (setsid leaves the case's session).
	local left
	left=$(left_running)
	[[ -z $left ]] || kill -KILL $left 2>/dev/null || true
}

# left_running: the processes still running from a work folder of the
# tool's in this case's TMPDIR (the programs it built, and what they or the
# compiler started there), by process id.
left_running() {
	pgrep -f "$TMPDIR/regenerate" || true
}

# stopped PID: process PID is stopped (Ctrl-Z, SIGSTOP).
stopped() {
	grep -q '^State:[[:space:]]*T' "/proc/$1/status" 2>/dev/null
}

# pid_into FILE: a C++ statement that appends the process id to FILE (the
# edit needs <cstdio> and <unistd.h>: with_posix).
pid_into() {
	printf '{ std::FILE* F = std::fopen("%s", "a"); if (F) { std::fprintf(F, "%%d\\n", static_cast<int>(getpid())); std::fclose(F); } }' "$1"
}

# with_posix: the edited program includes <cstdio>, <fcntl.h> and <unistd.h>.
with_posix() {
	edit '#include <string>' $'#include <string>\n#include <cstdio>\n#include <fcntl.h>\n#include <unistd.h>'
}

# regenerate_command [ENV...] [OPTION...]: sets `command` to the tool's
# command line for $file: env with each leading ENV (NAME=VALUE, -i, -u NAME,
# --ignore-signal=..., --default-signal=...), then the tool with --cxx
# $cxx (none where cxx is empty: the cases of CXX), $limits, each OPTION,
# -- and $file.
regenerate_command() {
	local environment=()
	while (($#)); do
		case $1 in
		-u) environment+=("$1" "$2") && shift ;;
		-i) environment+=("$1") ;;
		--ignore-signal=* | --default-signal | --default-signal=* | [A-Za-z_]*=*) environment+=("$1") ;;
		*) break ;;
		esac
		shift
	done
	command=(env "${environment[@]}" "$QUINE_REGENERATE")
	[[ -z $cxx ]] || command+=(--cxx "$cxx")
	command+=("${limits[@]}" "$@" -- "$file")
}

# regenerate [ENV...] [OPTION...]: runs that command, within the limit.
regenerate() {
	regenerate_command "$@"
	bounded "${command[@]}"
}

# start_regenerate [ENV...] [OPTION...]: starts that command as a job of
# the case's, its output into $tmp/said, its process id in $pid (env
# becomes the tool).
start_regenerate() {
	regenerate_command "$@"
	"${command[@]}" >"$tmp/said" 2>&1 &
	pid=$!
	echo "$pid" >>"$tmp/jobs"
}

# said_partly TEXT: what the job wrote holds TEXT.
said_partly() {
	run cat "$tmp/said"
	assert_output --partial "$1"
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
	assert_output --partial " regenerated: "
	reproduces_itself
	rm "$tmp/built" "$tmp/out"
	no_leftovers
}

# refused REASON [NAME...]: the tool refuses the edited file with status 1
# and REASON, the file byte for byte as it was and nothing left beside it
# but the NAMEs the case made there.
refused() {
	local reason=$1
	shift
	cp "$file" "$tmp/before"
	run -1 regenerate
	assert_output --partial "$reason"
	same_bytes "$tmp/before" "$file"
	no_leftovers "$@"
}

# bats test_tags=compiler
@test "on the committed quine.cpp and on its own program it changes nothing" {
	local source
	for source in "$QUINE_SOURCE" "$program"; do
		# As committed: LF, whatever line ends the checkout gave it.
		lf "$source" >"$file"
		cp "$file" "$tmp/committed"
		run -0 regenerate
		assert_output --partial "is up to date"
		same_bytes "$tmp/committed" "$file"
		no_leftovers
	done
}

# bats test_tags=compiler
@test "after an edit it leaves a file whose program reproduces itself" {
	# A line before the literal: the offset moves, in both numbers.
	local before after added='#include <cstdlib>'
	before=$(offset_written)
	edit '#include <string>' $'#include <string>\n'"$added"
	regenerates
	after=$(offset_written)
	assert_equal "$after" "$((before + ${#added} + 1))"
	run output_line
	assert_output --partial "Code.substr(0, $after) << Code2 << Code.substr($after);"

	# An escape pass that writes an apostrophe as itself, which is valid
	# inside a double-quoted literal: past its escaped backslashes, the
	# literal then holds no \'.
	edit "Code2 += \"\\\\\\'\";" "Code2 += \"'\";"
	regenerates
	grep -F 'std::string Code="' "$file" | sed 's/\\\\//g' >"$tmp/literal"
	run ! grep -F "\\'" "$tmp/literal"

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
	local at rows=(
		# what the file lacks   where      old                   new                      the refusal says
		"no literal named Code" literal 'std::string Code="' 'std::string Text="' "looked for the template literal"
		"no output line" program 'Code.substr(0, ' 'Code.substring(0, ' "looked for the output line"
		"a second template literal" program 'std::string Code2=' $'std::string Code="";\n\tstd::string Code2=' "looked for one template literal"
		"a second output line" program '// after the output' "$(output_line)" "looked for the output line"
	)
	# (Not i: a helper of bats' sets an i of its own.)
	for ((at = 0; at < ${#rows[@]}; at += 5)); do
		echo "row: ${rows[at]}"
		cp "$program" "$file"
		edit_in "${rows[at + 1]}" "${rows[at + 2]}" "${rows[at + 3]}"
		refused "${rows[at + 4]}"
	done
}

# bats test_tags=compiler
@test "an edit that does not build, or whose program does not write its own source, is refused and the file left as it was" {
	# a syntax error: the compiler's own words are shown
	edit '// after the output' 'return 0'
	refused "does not build"
	assert_output --partial "error:"

	# a line feed written as itself puts raw line ends inside the literal
	cp "$program" "$file"
	edit 'Code2 += "\\n";' 'Code2 += "\n";'
	refused "what the program writes is not a source of this shape"
}

# bats test_tags=compiler
@test "an edit that is a fixed point in one standard but not in another is refused, naming the standard" {
	# In C++11 and C++14 "??!" is a trigraph for "|", in C++17 on it is not.
	edit '// after the output' '// really??!'
	refused "-std=c++11"
}

# bats test_tags=compiler
@test "a result that does not build in one standard past C++11 alone is refused, naming that standard" {
	load lib/standards
	# Each standard by its own __cplusplus, as the compiler defines it.
	local standard value checked=0
	for standard in $(known_standards "$cxx"); do
		[[ $standard != c++11 ]] || continue
		value=$(printf '__cplusplus\n' | "$cxx" "-std=$standard" -E -P -x c++ - | tr -d '[:space:]')
		echo "standard: $standard (__cplusplus $value)"
		cp "$program" "$file"
		edit '// after the output' $'// after the output\n#if __cplusplus == '"$value"$'\n#error only in '"$standard"$'\n#endif'
		refused "the result program does not build with $cxx -std=$standard -Wall -Wextra -Wpedantic -Werror"
		assert_output --partial "only in $standard"
		checked=$((checked + 1))
	done
	# C++14 and C++17 at the least: a compiler that knows fewer is not one
	# the suite builds with.
	((checked >= 2)) || fail "$cxx knows only $(known_standards "$cxx" | tr '\n' ' ')"
}

@test "what the bootstrap writes is checked itself, where it is not what the early checks guessed" {
	# The guess spells each @ as the file's literal does, as itself; the
	# bootstrap writes a $. Built from the guess, the program writes what
	# the bootstrap wrote; built from that, which would replace the file,
	# it does not.
	dollar_for_at
	refused "what the program writes differs from it"
	assert_output --partial "-Werror, what the program writes differs from it"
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

@test "the compiler is --cxx, else CXX, else c++, and CXXFLAGS and --cxx-flag reach the bootstrap's build alone, with no shell" {
	wrapper_compiler "echo \"\$*\" >>'$tmp/compiled'"
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"

	# CXX is what users set; CXXFLAGS is split at blanks, as build tools
	# read it. Of all the builds, only the bootstrap's takes them.
	local wrapper=$cxx
	cxx=
	run -0 regenerate CXX="$wrapper" CXXFLAGS="-DQUINE_FROM_FLAGS  -DANOTHER"
	run grep -c -- '-DQUINE_FROM_FLAGS -DANOTHER -std=c++11 -o .*/bootstrap ' "$tmp/compiled"
	assert_output 1
	run grep -c -- '-DQUINE_FROM_FLAGS' "$tmp/compiled"
	assert_output 1
	run grep -c -- '-Werror' "$tmp/compiled"
	refute_output 0

	cp "$tmp/before" "$file"
	rm "$tmp/compiled"
	cxx=$wrapper
	run -0 regenerate -u CXX -u CXXFLAGS --cxx-flag '-DQUINE_FROM_FLAGS'
	run grep -c -- '-DQUINE_FROM_FLAGS -std=c++11 -o .*/bootstrap ' "$tmp/compiled"
	assert_output 1
	# A flag is one argument, never a command line: a blank or a ; in it
	# stays in it.
	cp "$tmp/before" "$file"
	run regenerate -u CXX --cxx-flag '-DQUINE_FROM_FLAGS; touch hacked'
	assert_file_not_exists hacked
	assert_file_not_exists "$work/hacked"
}

@test "with no environment (env -i), c++ is found on the system's PATH and builds there too, and an empty PATH is named" {
	[[ -x /usr/bin/c++ || -x /bin/c++ ]] || skip "there is no c++ in /bin or /usr/bin (Debian: g++)"
	# Neither --cxx nor CXX: the compiler is c++, found on the system's own
	# PATH, and its linker must be found there too. (TMPDIR stays the
	# case's, to show that nothing is left in it.)
	cxx=
	lf "$QUINE_SOURCE" >"$file"
	run -0 regenerate -i TMPDIR="$TMPDIR" --check
	assert_output --partial "is up to date"

	cp "$program" "$file"
	edit '// after the output' '// edited'
	run -0 regenerate -i TMPDIR="$TMPDIR"
	assert_output --partial " regenerated: "
	reproduces_itself
	rm "$tmp/built" "$tmp/out"

	# An empty PATH names the current folder alone, which holds no c++.
	edit '// edited' '// edited again'
	cp "$file" "$tmp/before"
	cd "$work"
	run -1 regenerate -i TMPDIR="$TMPDIR" PATH=
	assert_output --partial "the compiler (c++) cannot be started: No such file or directory (PATH is set, and empty"
	refute_output --partial "does not build"
	same_bytes "$tmp/before" "$file"
	no_leftovers
}

# bats test_tags=compiler
@test "a bootstrap that fails by the caller's flags or environment alone says so, and an edit that fails is the edit's" {
	[[ $cxx == /* ]] || cxx=$(command -v "$cxx")
	local gxx
	gxx=$(command -v g++) || skip "g++ is not installed"
	# A header of the caller's that takes the place of the library's.
	mkdir "$tmp/include"
	echo '#error a header of the environment' >"$tmp/include/iostream"
	edit '// after the output' '// edited'
	cp "$file" "$tmp/edited"
	local at rows=(
		# the cause                  the compiler  the environment  the refusal says
		"a PATH without g++'s assembler" "$gxx" PATH=/nonexistent "see your environment (PATH=/nonexistent)"
		"a header in CPLUS_INCLUDE_PATH" "$cxx" CPLUS_INCLUDE_PATH="$tmp/include" "see your environment (no PATH)"
		"a header in CXXFLAGS that is not there" "$cxx" CXXFLAGS="-include $tmp/no-such-header.h" "see your flags, and your environment"
	)
	for ((at = 0; at < ${#rows[@]}; at += 4)); do
		echo "row: ${rows[at]}"
		cp "$tmp/edited" "$file"
		cxx=${rows[at + 1]}
		run -1 regenerate -i TMPDIR="$TMPDIR" "${rows[at + 2]}"
		assert_output --partial "the bootstrap program does not build with $cxx "
		assert_output --partial "though the file builds warnings as errors with the tool's flags and environment: ${rows[at + 3]}"
		same_bytes "$tmp/edited" "$file"
		no_leftovers
	done
	# An edit that does not build, warnings as errors or not.
	edit '// edited' 'return 0'
	refused "the bootstrap program does not build with $cxx -std=c++11; file left as it was"
	refute_output --partial "though the file builds"
}

@test "a symlink is followed: its target is regenerated and the link stays a link" {
	mv "$file" "$work/real.cpp"
	ln -s real.cpp "$file"
	edit_target() { file=$work/real.cpp edit "$@"; }
	edit_target '// after the output' '// edited through the link'
	run -0 regenerate
	assert_link_exists "$file"
	assert_equal "$(readlink "$file")" real.cpp
	file=$work/real.cpp reproduces_itself
	assert_file_contains "$work/real.cpp" '// edited through the link'
	rm "$tmp/built" "$tmp/out"
	no_leftovers real.cpp
}

@test "a file with a second hard link is refused, both names left as they were" {
	edit '// after the output' '// edited'
	ln "$file" "$work/other.cpp"
	refused "has 2 hard links" other.cpp
	assert_equal "$(stat -c %h "$file")" 2
}

@test "a file its owner may not write is refused, naming its mode, and --check still reads it" {
	edit '// after the output' '// edited'
	local mode
	for mode in 0444 0400 0555 0464 0466; do
		echo "mode: $mode"
		chmod "$mode" "$file"
		refused "is read-only (mode $mode): it is left as it is"
		assert_equal "$(stat -c %04a "$file")" "$mode"
		run -1 regenerate --check
		assert_output --partial "needs regenerating"
	done
	# Its owner's write permission alone is enough.
	chmod 0644 "$file"
	regenerates
}

# Modes a regenerated file keeps, setuid, setgid and the sticky bit among
# them: a change of owner clears the first two, so the mode must come after.
kept_modes=(0644 0600 0755 2644 2755 4755 6750 1644 3775)

@test "the regenerated file keeps its whole mode: setuid, setgid and the sticky bit too" {
	local mode
	for mode in "${kept_modes[@]}"; do
		echo "mode: $mode"
		cp "$program" "$file"
		edit '// after the output' '// edited'
		chmod "$mode" "$file"
		regenerates
		assert_equal "$(stat -c %04a "$file")" "$mode"
	done
}

@test "run as root on another user's file, it keeps the file's owner, group and whole mode" {
	needs ROOT "changing a file's owner needs root"
	local mode
	for mode in 0640 "${kept_modes[@]}"; do
		echo "mode: $mode"
		cp "$program" "$file"
		edit '// after the output' '// edited'
		chown nobody:nogroup "$file"
		chmod "$mode" "$file"
		regenerates
		assert_equal "$(stat -c '%U:%G %04a' "$file")" "nobody:nogroup $mode"
	done
}

@test "anything but a regular file is refused up front, with what it is" {
	rm "$file"
	mkdir "$file"
	run -1 regenerate
	assert_output --partial "is a directory, not a regular file"
	rmdir "$file"

	mkfifo "$file"
	run -1 regenerate
	assert_output --partial "is not a regular file (a FIFO or pipe)"

	# A pipe, as a shell gives one.
	file=/dev/stdin regenerate_command
	run -1 bounded bash -c 'echo x | "$@"' bash "${command[@]}"
	assert_output --partial "/dev/stdin: is not a regular file (a FIFO or pipe)"
}

@test "a file with CRLF line ends is refused, saying so and how to mend it" {
	sed -i 's/$/\r/' "$file"
	refused "has CRLF line ends"
	assert_output --partial "convert it to LF"
}

@test "a later edit saved while it builds is never lost: the tool refuses and leaves it" {
	# A compiler that, on its first program, says so and waits for the word.
	wrapper_compiler "case \"\$*\" in *bootstrap*)
		: >'$tmp/building'
		n=0; while [ ! -e '$tmp/go' ] && [ \$n -lt 600 ]; do sleep 0.1; n=\$((n + 1)); done ;;
	esac"
	edit '// after the output' '// the first edit'
	start_regenerate
	wait_until test -e "$tmp/building"
	# As an editor saves: sed -i.
	sed -i 's|// the first edit|// the first edit, and a second one|' "$file"
	cp "$file" "$tmp/saved"
	touch "$tmp/go"
	job_exits_with 1 "$pid"
	said_partly "changed while it was being regenerated; nothing written, run again"
	same_bytes "$tmp/saved" "$file"
	no_leftovers
}

@test "with SIGCHLD ignored by whoever started it, it still waits for its programs" {
	edit '// after the output' '// edited'
	run -0 regenerate --ignore-signal=CHLD
	reproduces_itself
}

# bats test_tags=compiler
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

@test "a folder a program made in TMPDIR and took its own write permission from goes with the run" {
	# Root may remove it whatever its permissions: the run is nobody's then.
	local as=()
	if have ROOT; then
		command -v setpriv >/dev/null || skip "setpriv is not installed (Debian: util-linux)"
		as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
		"${as[@]}" test -x "$QUINE_REGENERATE" || skip "user nobody cannot run $QUINE_REGENERATE"
		# The case's own folders are root's alone; teardown removes this one.
		shared=$(mktemp -d /tmp/regenerate-locked.XXXXXX)
		chmod 755 "$shared"
		mkdir "$shared/tmp"
		cp "$file" "$shared/quine.cpp"
		chown -R nobody:nogroup "$shared"
		file=$shared/quine.cpp
		export TMPDIR=$shared/tmp
	fi
	with_posix
	edit '#include <unistd.h>' $'#include <unistd.h>\n#include <cstdlib>\n#include <sys/stat.h>'
	edit '// after the output' '{ std::string D = std::string(std::getenv("TMPDIR")) + "/locked"; mkdir(D.c_str(), 0700); std::FILE* F = std::fopen((D + "/file").c_str(), "w"); if (F) std::fclose(F); chmod(D.c_str(), 0500); }'
	regenerate_command
	run -0 bounded "${as[@]}" "${command[@]}"
	assert_output --partial " regenerated: "
	same_bytes /dev/null <(ls -A "$TMPDIR")
}

@test "after --, a file named like an option is a file" {
	mv "$file" "$work/-q.cpp"
	cd "$work"
	file=-q.cpp
	run -0 regenerate
	assert_output --partial "-q.cpp is up to date"
}

@test "--check writes nothing: status 0 when the file is up to date, 1 when an edit needs regenerating" {
	run -0 regenerate --check
	assert_output --partial "is up to date"
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"
	run -1 regenerate --check
	assert_output --partial "needs regenerating"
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
	# an edit that loops forever: the bootstrap, or a check of what it will
	# most likely write, begun beside it, is the first past the limit
	edit '// after the output' 'for(;;);'
	refused " program did not end within 1 s and was stopped"
	assert_output --regexp "the (bootstrap|result) program did not end"
	# an edit that sleeps far longer than the limit
	cp "$program" "$file"
	edit '#include <string>' $'#include <string>\n#include <unistd.h>'
	edit '// after the output' 'sleep(600);'
	refused " program did not end within 1 s and was stopped"
	assert_output --regexp "the (bootstrap|result) program did not end"
	# a compiler that never ends, and the child it started
	slow_compiler
	limits=(--build-limit 1)
	refused "the compiler ($cxx) did not end within 1 s and was stopped"
	local pid
	for pid in $(<"$tmp/pids"); do
		wait_until has_ended "$pid"
	done
}

# dollar_for_at: the edited escape pass writes each @ as a $, which the
# file holds nowhere: what the bootstrap writes is then not the guess its
# checks begin with, and is no fixed point either.
dollar_for_at() {
	edit 'default: Code2 += *i;' $'case \'@\': Code2 += "\\x24"; break;\n\t\t\tdefault: Code2 += *i;'
}

# first_cores N: the first N processors this process may run on, as
# taskset -c takes them; fails where it may use fewer.
first_cores() {
	local ranges range from to core cores=()
	IFS=, read -r -a ranges < <(awk '$1 == "Cpus_allowed_list:" { print $2 }' /proc/self/status)
	for range in "${ranges[@]}"; do
		from=${range%-*} to=${range#*-}
		for ((core = from; core <= to && ${#cores[@]} < $1; core++)); do
			cores+=("$core")
		done
	done
	((${#cores[@]} == $1)) || return 1
	(IFS=, && echo "${cores[*]}")
}

@test "the first job past its limit ends the run: the jobs beside it end, no other starts, and the refusal names it" {
	command -v taskset >/dev/null || skip "taskset is not installed (Debian: util-linux)"
	# Each job that never ends writes its process ID into $tmp/starts as it
	# starts. The tool runs as many jobs at once as it may use processors:
	# on one, the jobs of a run that went on past a limit would be started
	# one after another, each waited out in turn.
	hanging_compiler() {
		cxx=$tmp/hanging-cxx
		printf '#!/bin/sh\necho $$ >>%q\nexec sleep 600\n' "$tmp/starts" >"$cxx"
		chmod +x "$cxx"
	}
	# The bootstrap, or what it writes, never ends (built with $cxx, in
	# every standard).
	hanging_program() {
		with_posix
		edit '// after the output' "$(pid_into "$tmp/starts") sleep(600);"
	}
	# The result never ends past C++11; the bootstrap is built in C++11.
	hanging_past_cxx11() {
		with_posix
		edit '// after the output' $'// after the output\n#if __cplusplus > 201103L\n'"$(pid_into "$tmp/starts") sleep(600);"$'\n#endif'
	}
	# The bootstrap writes each @ in the literal as a $, so that the result
	# differs from the checks' guess, which ends (the file has no $); the
	# result, which holds one, does not.
	hanging_unforeseen() {
		with_posix
		dollar_for_at
		edit '// after the output' "if (Code.find('\\x24') != std::string::npos) { $(pid_into "$tmp/starts") sleep(600); }"
	}
	local at cores rows=(
		# what never ends                    processors  the limit           made by             the refusal says
		"the compiler, on one processor" 1 "--build-limit 1" hanging_compiler "the compiler ($tmp/hanging-cxx) did not end within 1 s and was stopped"
		"the compiler, on two processors" 2 "--build-limit 1" hanging_compiler "the compiler ($tmp/hanging-cxx) did not end within 1 s and was stopped"
		"the bootstrap program" 1 "--run-limit 1" hanging_program "the bootstrap program did not end within 1 s and was stopped"
		"the result program past C++11" 1 "--run-limit 1" hanging_past_cxx11 "the result program did not end within 1 s and was stopped"
		"the result program, not the guess" 1 "--run-limit 1" hanging_unforeseen "the result program did not end within 1 s and was stopped"
	)
	for ((at = 0; at < ${#rows[@]}; at += 5)); do
		echo "row: ${rows[at]}"
		cp "$program" "$file"
		cxx=$QUINE_CXX
		rm -f "$tmp/starts"
		cores=$(first_cores "${rows[at + 1]}") || skip "this case needs ${rows[at + 1]} processors, and may use fewer"
		read -r -a limits <<<"${rows[at + 2]}"
		"${rows[at + 3]}"
		cp "$file" "$tmp/before"
		regenerate_command
		run -1 bounded taskset -c "$cores" "${command[@]}"
		assert_output --partial "${rows[at + 4]}"
		# As many jobs started as there are processors: those that had
		# started beside it were ended with it, and no other began.
		run cat "$tmp/starts"
		assert_equal "${#lines[@]}" "${rows[at + 1]}"
		local started
		for started in "${lines[@]}"; do
			has_ended "$started" || fail "process $started, started by the run, is still running after it"
		done
		same_bytes "$tmp/before" "$file"
		no_leftovers
	done
}

# start_watched [ENV...] [OPTION...]: as start_regenerate, under a perl
# parent that writes how the tool ended, as waitpid tells it, into
# $tmp/ended: "signal N" or "status N" (a shell's status is 128 plus N
# either way). The tool's process id is in $pid.
start_watched() {
	command -v perl >/dev/null || skip "perl is not installed (Debian: perl-base), to tell a death by a signal from an exit"
	regenerate_command "$@"
	rm -f "$tmp/ended" "$tmp/tool-pid"
	# shellcheck disable=SC2016 # perl's variables
	perl -e '
		my ($pidfile, $ended) = splice(@ARGV, 0, 2);
		my $pid = fork() // die "fork: $!";
		if ($pid == 0) { exec { $ARGV[0] } @ARGV or die "exec: $!" }
		open(my $p, ">", "$pidfile.new") or die; print $p "$pid\n"; close $p; rename("$pidfile.new", $pidfile);
		waitpid($pid, 0);
		my $how = ($? & 127) ? "signal " . ($? & 127) : "status " . ($? >> 8);
		open(my $e, ">", "$ended.new") or die; print $e "$how\n"; close $e; rename("$ended.new", $ended);
	' "$tmp/tool-pid" "$tmp/ended" "${command[@]}" >"$tmp/said" 2>&1 &
	echo "$!" >>"$tmp/jobs"
	wait_until test -s "$tmp/tool-pid"
	pid=$(<"$tmp/tool-pid")
	echo "$pid" >>"$tmp/jobs"
}

# ended_by HOW: the watched tool has ended, as HOW says ("signal 15").
ended_by() {
	wait_until test -s "$tmp/ended"
	assert_equal "$(<"$tmp/ended")" "$1"
}

# The signals whose default action ends a process (signal(7)), but the
# faults the tool leaves to their default (SIGILL, SIGTRAP, SIGABRT,
# SIGBUS, SIGFPE, SIGSEGV) and SIGKILL: by name, then each real-time one.
ending_signals() {
	printf '%s\n' HUP INT QUIT USR1 USR2 PIPE ALRM TERM STKFLT XCPU XFSZ VTALRM PROF IO PWR SYS
	local n
	for ((n = $(kill -l RTMIN); n <= $(kill -l RTMAX); n++)); do
		echo "$n"
	done
}

# Forty-seven rows, a run of the tool and a signal each: some 8 s on an
# idle machine; 600 s, the limit of ten cases, holds the slowest machine.
# case limit: 600 s
@test "interrupted while it builds by any signal that would end it, it ends the compiler, removes its work folder and dies by that signal" {
	slow_compiler
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"
	# A dying tool must not leave a core in the folder it ran in.
	ulimit -c 0
	local signal number name child
	while read -r signal; do
		# Real-time signals come by number, and the tool names them from
		# SIGRTMIN.
		if [[ $signal == [0-9]* ]]; then
			number=$signal name=SIGRTMIN
		else
			number=$(kill -l "$signal") name=SIG$signal
		fi
		echo "signal: $name ($number)"
		rm -f "$tmp/pids"
		# A background job starts with SIGINT and SIGQUIT ignored, and the
		# tool keeps an ignored signal ignored: the default, as a terminal
		# gives.
		start_watched --default-signal
		wait_until test -s "$tmp/pids"
		kill -s "$signal" "$pid"
		ended_by "signal $number"
		said_partly "interrupted by $name"
		for child in $(<"$tmp/pids"); do
			wait_until has_ended "$child"
		done
		same_bytes "$tmp/before" "$file"
		no_leftovers
	done < <(ending_signals)
}

# signalling_compiler SIGNAL...: a compiler that, as it starts to build the
# bootstrap, sends each SIGNAL to the tool (its parent is the start-up
# step, whose parent is the tool), then builds. It marks $tmp/signalled
# first: a tool that a signal ends may end the compiler before its next
# line.
signalling_compiler() {
	cxx=$tmp/signalling-cxx
	cat >"$cxx" <<-EOF
		#!/bin/sh
		case "\$*" in *bootstrap*)
			tool=\$(sed -n 's/^PPid:[[:space:]]*//p' /proc/\$PPID/status)
			: >"$tmp/signalled"
			for signal in $*; do kill -s "\$signal" "\$tool"; done ;;
		esac
		exec "$QUINE_CXX" "\$@"
	EOF
	chmod +x "$cxx"
}

@test "with SIGHUP and SIGTERM ignored at its start, as under nohup, both stay ignored and the run goes on" {
	signalling_compiler HUP TERM
	edit '// after the output' '// edited'
	start_watched --ignore-signal=HUP,TERM
	ended_by "status 0"
	assert_file_exists "$tmp/signalled"
	said_partly " regenerated: "
	reproduces_itself
	# Not ignored, the same compiler's signals end it.
	cp "$program" "$file"
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"
	rm "$tmp/signalled"
	start_watched --default-signal=HUP,TERM
	ended_by "signal $(kill -l HUP)"
	assert_file_exists "$tmp/signalled"
	said_partly "interrupted by SIGHUP"
	same_bytes "$tmp/before" "$file"
}

@test "on a terminal with tostop, the compiler's errors do not stop it: it refuses at once and shows them" {
	needs TMUX
	edit '// after the output' 'return 0'
	# Its output goes to the terminal, where a writer in a background process
	# group is stopped, with SIGTTOU at its default (tmux itself ignores it,
	# and what it starts would inherit that); its status lands in a file.
	# Room for the compile that fails, on a busy machine too.
	limits=(--build-limit "$(scaled 20)")
	regenerate_command --default-signal=TTOU
	pty_start "stty tostop; $(printf '%q ' "${command[@]}"); echo \$? >$(printf %q "$tmp/status")"
	ends_with 1
	run cat "$BATS_TEST_TMPDIR/raw"
	assert_output --partial "does not build"
	assert_output --partial "error:"
}

@test "nothing a program or the compiler starts outlives the run, however it detaches, after a fixed point, a refusal or a signal" {
	# A program's output counts once all it started have ended, or its
	# limit passed: the sleepers below hold each program to its limit.
	limits=(--run-limit 2)
	with_posix
	cp "$file" "$tmp/posix.cpp"
	local way
	local -A ways=(
		[setsid]='if (fork() == 0) { setsid(); sleep(600); _exit(0); }'
		[setpgid]='if (fork() == 0) { setpgid(0, 0); sleep(600); _exit(0); }'
		[double fork]='if (fork() == 0) { if (fork() == 0) { setsid(); sleep(600); } _exit(0); }'
	)
	for way in "${!ways[@]}"; do
		echo "a program that leaves a child behind by $way"
		cp "$tmp/posix.cpp" "$file"
		edit '// after the output' "${ways[$way]}"
		# (Not run here: what it leaves would outlive the case.)
		run -0 regenerate
		assert_output --partial " regenerated: "
		no_leftovers
		assert_equal "$(left_running)" ""
		# The same, refused: it writes one character too many.
		cp "$tmp/posix.cpp" "$file"
		edit '// after the output' "${ways[$way]} std::cout << ' ';"
		refused "what the program writes is not its own source"
		assert_equal "$(left_running)" ""
	done

	echo "a compiler that leaves a process of its own session behind"
	cp "$program" "$file"
	edit '// after the output' '// edited'
	wrapper_compiler "(setsid sh -c 'sleep 600; :' \"\$TMPDIR/compiler-child\" >/dev/null 2>&1 </dev/null &)"
	regenerates
	assert_equal "$(left_running)" ""

	echo "interrupted while such a compiler waits"
	wrapper_compiler "(setsid sh -c 'sleep 600; :' \"\$TMPDIR/compiler-child\" >/dev/null 2>&1 </dev/null &)
		: >'$tmp/building'; sleep 600"
	start_regenerate --default-signal=TERM
	wait_until test -e "$tmp/building"
	wait_until pgrep -f "$TMPDIR/regenerate.*/compiler-child"
	kill -TERM "$pid"
	job_exits_with 143 "$pid"
	assert_equal "$(left_running)" ""
	no_leftovers
}

# leaves_a_watcher FILE HOW: a C++ statement that appends the process id to
# FILE, then forks a child (HOW, a statement, detaching it or not) that
# watches FILE: should another program append to it while the child lives,
# the child writes FILE.outlived (the edit needs with_posix).
leaves_a_watcher() {
	local count
	count=$(printf '[]() -> int { int N = 0; if (std::FILE* F = std::fopen("%s", "r")) { for (int C = std::fgetc(F); C != EOF; C = std::fgetc(F)) N += C == 10; std::fclose(F); } return N; }' "$1")
	printf '%s if (fork() == 0) { %s const auto Lines = %s; const int Seen = Lines(); while (Lines() == Seen) usleep(1000); if (std::FILE* O = std::fopen("%s.outlived", "w")) std::fclose(O); _exit(0); }' \
		"$(pid_into "$1")" "$2" "$count" "$1"
}

@test "what a job leaves running ends with it, before the next job starts: at its limit, or when its launcher is killed" {
	command -v taskset >/dev/null || skip "taskset is not installed (Debian: util-linux)"
	# On one processor the jobs run one after another: each program that
	# runs after the one that left the watcher appends to the file it
	# watches.
	local cores
	cores=$(first_cores 1) || skip "this case needs a processor to run on"
	with_posix
	edit '#include <string>' $'#include <string>\n#include <csignal>'
	cp "$file" "$tmp/posix.cpp"
	local row how expected said rows=(
		# how the watcher is left, the status, what the tool says
		"in a session of its own, the program ended in time:0: regenerated: "
		"in the program's group, its launcher killed by the program:1:the bootstrap program (-std=c++11) was ended by SIGKILL"
	)
	limits=(--run-limit 2)
	for row in "${rows[@]}"; do
		IFS=: read -r how expected said <<<"$row"
		echo "row: a watcher $how"
		cp "$tmp/posix.cpp" "$file"
		rm -f "$tmp/runs" "$tmp/runs.outlived"
		if [[ $how == "in a session"* ]]; then
			edit '// after the output' "$(leaves_a_watcher "$tmp/runs" 'setsid();')"
		else
			edit '// after the output' "$(leaves_a_watcher "$tmp/runs" '') kill(getppid(), SIGKILL);"
		fi
		regenerate_command
		run bounded taskset -c "$cores" "${command[@]}"
		assert_equal "$status" "$expected"
		assert_output --partial "$said"
		# Programs ran after the first, and none found its watcher living.
		run wc -l <"$tmp/runs"
		((output > 1))
		assert_file_not_exists "$tmp/runs.outlived"
		assert_equal "$(left_running)" ""
	done
}

@test "a program that loops is ended by the kernel at its CPU limit even when the tool itself is killed" {
	with_posix
	edit '// after the output' "$(pid_into "$tmp/pids") for (;;) {}"
	limits=(--run-limit 1)
	start_regenerate
	local program
	wait_until test -s "$tmp/pids"
	kill -KILL "$pid"
	program=$(head -1 "$tmp/pids")
	# A second or two of CPU past the limit, whoever is left to count it.
	wait_until has_ended "$program"
	# What SIGKILL leaves, no tool can remove: the work folder.
	rm -rf "$TMPDIR"/regenerate.*
}

# goes_on PID: process PID is not stopped.
goes_on() {
	! stopped "$1"
}

@test "Ctrl-Z stops the programs it runs with it, and the time it stays stopped does not count against their limit" {
	with_posix
	# The first program waits, running, until the case says go; those after
	# it find the word there and end at once.
	# The limit must not pass before the case has stopped the first
	# program: 4 s on an idle machine, times the time scale.
	local limit program go=$tmp/go
	limit=$(scaled 4)
	edit '// after the output' "$(pid_into "$tmp/pids") while (access(\"$go\", F_OK) != 0) usleep(1000);"
	limits=(--run-limit "$limit")
	start_regenerate
	wait_until test -s "$tmp/pids"
	program=$(head -1 "$tmp/pids")
	kill -TSTP "$pid"
	wait_until stopped "$pid"
	wait_until stopped "$program"
	# Stopped past the limit: were that time counted, the program would be
	# ended the moment it goes on.
	still_waits_for $((limit + 1)) goes_on "$program"
	kill -CONT "$pid"
	wait_until goes_on "$program"
	touch "$go"
	job_exits_with 0 "$pid"
	said_partly ' regenerated: '
	reproduces_itself
}

@test "the programs it starts have only standard input, output and error open, whatever it was given" {
	# A compiler that fails when any of descriptors 3 to 9 is open (its
	# shell keeps its script on a higher one).
	wrapper_compiler 'for fd in 3 4 5 6 7 8 9; do
		if [ -e "/proc/$$/fd/$fd" ]; then echo "the compiler has descriptor $fd open" >&2; exit 1; fi
	done'
	with_posix
	edit '// after the output' 'for (int Fd = 3; Fd < 1024; ++Fd) if (fcntl(Fd, F_GETFD) != -1) { std::cerr << "descriptor " << Fd << " is open"; return 3; }'
	run -0 regenerate 3</dev/null 4>"$tmp/four" 7<"$file"
	assert_output --partial ' regenerated: '
	# Run here with no descriptor open past standard error either.
	"$QUINE_CXX" -o "$tmp/built" "$file"
	returns_ 0 bounded bash -c 'for fd in /proc/$$/fd/*; do fd=${fd##*/}; ((fd <= 2)) || eval "exec $fd>&-"; done; exec "$@"' \
		bash "$tmp/built" </dev/null >"$tmp/out"
	same_bytes "$file" "$tmp/out"
}

# reads_input: the compiler reads its standard input to its end before it
# builds, and the edited program writes what it reads from its own after
# its source; the limits are short enough for a faulty run to end soon.
reads_input() {
	wrapper_compiler 'cat >/dev/null'
	edit '// after the output' 'for (std::string Line; std::getline(std::cin, Line);) std::cout << Line;'
	limits=(--build-limit 20 --run-limit 5)
}

@test "with its standard input a pipe held open, empty or not, no program or compiler reads from it" {
	reads_input
	cp "$file" "$tmp/edited"
	mkfifo "$tmp/input"
	local text held
	for text in "" "a line no program may read"; do
		echo "in the pipe: '$text'"
		cp "$tmp/edited" "$file"
		# Opened for reading and writing: a writer holds it open as long as
		# the case does (the tool itself is one).
		exec {held}<>"$tmp/input"
		[[ -z $text ]] || echo "$text" >&"$held"
		run -0 regenerate <&"$held"
		assert_output --partial " regenerated: "
		reproduces_itself
		rm "$tmp/built" "$tmp/out"
		no_leftovers
		# The file, now up to date, as it is.
		run -0 regenerate --check <&"$held"
		assert_output --partial "is up to date"
		exec {held}>&-
	done
}

@test "on a terminal as its standard input, no program or compiler reads from it" {
	needs TMUX
	reads_input
	# A reader in a background process group is stopped, with SIGTTIN at
	# its default (tmux ignores it, and what it starts would inherit that).
	regenerate_command --default-signal=TTIN
	pty_start "$(printf '%q ' "${command[@]}"); echo \$? >$(printf %q "$tmp/status")"
	ends_with 0
	run cat "$BATS_TEST_TMPDIR/raw"
	assert_output --partial " regenerated: "
	reproduces_itself
}

@test "with standard input and output closed at its start, a program that writes to standard error still regenerates" {
	edit '// after the output' 'std::cerr << "a note on standard error\n";'
	regenerate_command
	# (Not bounded, which hands its command a standard input of its own.)
	returns_ 0 timeout -k 5 "$QUINE_WAIT_LIMIT" "${command[@]}" <&- >&- 2>"$tmp/said"
	reproduces_itself
	no_leftovers
}

# bats test_tags=compiler
@test "flags from CXXFLAGS or --cxx-flag cannot turn a warning off in the warnings-as-errors build" {
	edit '// after the output' 'int Unused = 0;'
	cp "$file" "$tmp/before"
	local flags
	for flags in "-w" "-Wno-unused-variable -DX" "-Wno-error"; do
		echo "with CXXFLAGS=$flags"
		run -1 regenerate CXXFLAGS="$flags"
		assert_output --partial "does not build with $cxx"
		assert_output --partial "-Wall -Wextra -Wpedantic -Werror"
		assert_output --partial "unused"
		assert_line --partial "the warnings-as-errors builds leave out $flags:"
		same_bytes "$tmp/before" "$file"
	done
	run -1 regenerate --cxx-flag -Wno-unused-variable
	assert_output --partial "leave out -Wno-unused-variable"
	same_bytes "$tmp/before" "$file"
	no_leftovers
}

@test "with --cxx given twice, an edit is refused unless both compilers take it warnings as errors" {
	command -v g++ >/dev/null || skip "g++ is not installed"
	command -v clang++ >/dev/null || skip "clang++ is not installed"
	# A byte that is not UTF-8 lands in the literal, which clang refuses; a
	# bidirectional control character, which g++ refuses. Each time the
	# other compiler comes last.
	local row
	for row in $'\xff:clang++:g++:-Winvalid-source-encoding' $'\xe2\x80\xae:g++:clang++:bidi'; do
		IFS=: read -r character refuses other warning <<<"$row"
		cp "$program" "$file"
		edit '// after the output' "// after the output $character"
		cp "$file" "$tmp/before"
		cxx=$refuses
		run -1 regenerate --cxx "$other"
		assert_output --partial "does not build with $refuses"
		assert_output --partial "$warning"
		same_bytes "$tmp/before" "$file"
	done
	cp "$program" "$file"
	edit '// after the output' '// edited'
	cxx=g++
	run -0 regenerate --cxx clang++
	assert_output --regexp ' \(a fixed point in c\+\+11 .* with g\+\+; in c\+\+11 .* with clang\+\+\)$'
	reproduces_itself
}

# bats test_tags=compiler
@test "a lone CR is no Windows line end: the refusal is the compiler's, not CRLF's" {
	edit '// after the output' $'// a lone\rCR'
	refused "the bootstrap program does not build"
	refute_output --partial "CRLF"
}

@test "a file with the longest name a file may have, 255 bytes, regenerates" {
	local long
	long=$(printf 'q%.0s' {1..251}).cpp
	cp "$program" "$work/$long"
	rm "$file"
	file=$work/$long
	edit '// after the output' '// edited'
	run -0 regenerate
	assert_output --partial " regenerated: "
	# (Built under its usual name: clang's temporary files take the name's
	# length too.)
	mv "$work/$long" "$work/quine.cpp"
	file=$work/quine.cpp
	reproduces_itself
	rm "$tmp/built" "$tmp/out"
	no_leftovers
}

@test "--check of a file with a second hard link reads it: only writing would split the links" {
	ln "$file" "$work/other.cpp"
	run -0 regenerate --check
	assert_output --partial "is up to date"
	edit '// after the output' '// edited'
	run -1 regenerate --check
	assert_output --partial "needs regenerating"
	assert_equal "$(stat -c %h "$file")" 2
}

@test "--check needs only to read: as another user, on a file it may not write, beside which it may not write" {
	needs ROOT "running the tool as another user needs root"
	command -v setpriv >/dev/null || skip "setpriv is not installed"
	as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
	"${as_nobody[@]}" test -x "$QUINE_REGENERATE" || skip "user nobody cannot run $QUINE_REGENERATE"
	# The case's own folders are root's alone: this one, in /tmp, nobody
	# may read; teardown removes it.
	shared=$(mktemp -d /tmp/regenerate-check.XXXXXX)
	chmod 755 "$shared"
	cp "$program" "$shared/quine.cpp"
	mkdir "$shared/tmp"
	chown nobody "$shared/tmp"
	file=$shared/quine.cpp regenerate_command TMPDIR="$shared/tmp" --check
	run -0 bounded "${as_nobody[@]}" "${command[@]}"
	assert_output --partial "is up to date"
	same_bytes /dev/null <(ls -A "$shared/tmp")
}

@test "what a program writes is bounded: past many times the file's size it is stopped and the edit refused" {
	edit '// after the output' 'for (int I = 0; I < 65536; ++I) std::cout << std::string(16384, *"x");'
	refused "the bootstrap program (-std=c++11) wrote more than"
	assert_output --partial "bytes to a file and was stopped (SIGXFSZ)"
}

@test "what the compiler writes is bounded as a program's output is: past the bound it is stopped, its first lines shown" {
	command -v g++ >/dev/null || skip "g++ is not installed"
	# A compiler that writes its first words, then a mebibyte more than the
	# bound, to standard error or output, and fails.
	flooding_compiler() {
		cxx=$tmp/flooding-cxx
		printf '#!/bin/sh\n{ echo "error: the first words"; head -c %d /dev/zero | tr "\\0" x; } >&%d\nexit 1\n' \
			$((bound + 1048576)) "$1" >"$cxx"
		chmod +x "$cxx"
	}
	local at bound rows=(
		# what writes                                                   the compiler        its first lines
		"g++, on a line of 5,000 stray bytes (some 200 MB of messages)" g++ "error: stray"
		"a compiler, to standard error" "flooding_compiler 2" "error: the first words"
		"a compiler, to standard output" "flooding_compiler 1" "error: the first words"
	)
	for ((at = 0; at < ${#rows[@]}; at += 3)); do
		echo "row: ${rows[at]}"
		cp "$program" "$file"
		# A careless paste, as g++ takes it: an error for each byte, each
		# showing the line.
		edit '// after the output' $'// after the output\n'"$(printf '\x01%.0s' {1..5000})"
		bound=$(($(stat -c %s "$file") * 16 + 65536))
		cxx=${rows[at + 1]}
		[[ $cxx != flooding_compiler* ]] || $cxx
		refused "wrote more than $bound bytes of messages and was stopped"
		assert_output --regexp $'\n    [^\n]*'"${rows[at + 2]}"
	done
}

@test "under a file size limit too small for its own files, it ends by SIGXFSZ and leaves nothing behind" {
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"
	regenerate_command
	run bounded bash -c 'ulimit -f 1 && exec "$@"' bash "${command[@]}"
	assert_failure
	assert_output --partial "File too large"
	same_bytes "$tmp/before" "$file"
	no_leftovers
}

@test "a program the compiler wrote that is not an executable is refused, never run by a shell" {
	# A compiler that writes a shell script without #! as the program.
	cxx=$tmp/text-cxx
	cat >"$cxx" <<-EOF
		#!/bin/sh
		case "\$*" in *-fsyntax-only*) exec $(printf %q "$QUINE_CXX") "\$@" ;; esac
		while [ \$# -gt 1 ]; do [ "\$1" = -o ] && out=\$2; shift; done
		printf 'touch %s\n' $(printf %q "$tmp/hacked") >"\$out"
		chmod +x "\$out"
	EOF
	chmod +x "$cxx"
	edit '// after the output' '// edited'
	refused "the bootstrap program is not an executable program but a file that begins \"touch "
	assert_file_not_exists "$tmp/hacked"
}

@test "a limit too large to add to the clock is refused before anything runs, with the largest allowed, on standard error" {
	local option
	for option in --build-limit --run-limit; do
		regenerate_command "$option" 1e10
		run -2 --separate-stderr bounded "${command[@]}"
		# shellcheck disable=SC2154 # run --separate-stderr sets stderr
		assert_equal "$stderr" "regenerate: $option: expects a number of seconds from 0.001 to 1000000000, not '1e10' (regenerate --help lists the options)"
		assert_output ''
		no_leftovers
	done
	# The largest itself is taken.
	run -0 regenerate --build-limit 1e9 --run-limit 1e9
	assert_output --partial "is up to date"
}

@test "--help writes the usage to standard output with status 0, and runs nothing" {
	run -0 --separate-stderr "$QUINE_REGENERATE" --help
	assert_line --index 0 "usage: regenerate [OPTION...] [--] FILE"
	# shellcheck disable=SC2154 # run --separate-stderr sets stderr
	assert_equal "$stderr" ''
	no_leftovers
}

# help_options: the options --help lists, one a line, an alias before its
# option.
help_options() {
	"$QUINE_REGENERATE" --help | sed -n 's/^  \(-[^ ]*\).*/\1/p' | sed 's/,$//'
	"$QUINE_REGENERATE" --help | sed -n 's/^  -[^ ]*, \(-[^ ]*\).*/\1/p'
}

@test "--help lists the options of the parser's table, each of them taken, and the docs' synopsis names the same" {
	local source
	source=$(dirname "$QUINE_SOURCE")
	# The table the parser looks each option up in: its alias, then its name.
	sed -n 's/^[[:space:]]*{OptionId::[A-Za-z]*, "\([^"]*\)", "\([^"]*\)".*/\2 \1/p' \
		"$source/tools/regenerate/command_line.cpp" | tr " " "\n" | sed "/^$/d" | LC_ALL=C sort >"$tmp/table"
	help_options | LC_ALL=C sort >"$tmp/help"
	diff -u "$tmp/table" "$tmp/help"
	grep -qx -- --cxx-library "$tmp/help"
	# docs/changing.md's synopsis: every option but the help itself.
	grep '^regenerate \[' "$source/docs/changing.md" | grep -o '\[-[^] ]*' | tr -d '[' | LC_ALL=C sort >"$tmp/docs"
	grep -vx -e -h -e --help "$tmp/help" | diff -u "$tmp/docs" -
	# Each is taken: alone, it asks for its word or for the file, never
	# unknown; an option out of the table is.
	local option
	while read -r option; do
		run bounded "$QUINE_REGENERATE" "$option"
		refute_output --partial "unknown option"
	done <"$tmp/help"
	run -2 bounded "$QUINE_REGENERATE" --cxx-libraries
	assert_output --partial "--cxx-libraries: unknown option"
	no_leftovers
}

@test "a refusal before any build shows its cause: a compiler that cannot start or cannot build C++11, a TMPDIR that is not there" {
	local at compiler=$cxx
	# A compiler that knows no C++11.
	printf '#!/bin/sh\ncase "$*" in *-std=c++11*) echo "no C++11 here" >&2; exit 1 ;; esac\nexec %q "$@"\n' \
		"$QUINE_CXX" >"$tmp/no-cxx11"
	chmod +x "$tmp/no-cxx11"
	local rows=(
		# the cause   --cxx   the environment   the refusal says
		"a compiler that is not there" "" CXX="$tmp/no-such-compiler" "the compiler ($tmp/no-such-compiler) cannot be started: No such file or directory"
		"a compiler named with its launcher" "" CXX="ccache g++" "the compiler (ccache g++) cannot be started: No such file or directory (--cxx and CXX name one program"
		"a compiler that cannot build C++11" "$tmp/no-cxx11" LC_ALL=C "the compiler ($tmp/no-cxx11) does not build C++11 (-std=c++11): it ended with status 1, not 0"
		"a TMPDIR that is not there" "$compiler" TMPDIR="$tmp/no-such-folder" "cannot create a work folder in $tmp/no-such-folder (TMPDIR): No such file or directory"
	)
	for ((at = 0; at < ${#rows[@]}; at += 4)); do
		echo "row: ${rows[at]}"
		cxx=${rows[at + 1]}
		run -1 regenerate "${rows[at + 2]}"
		assert_output --partial "${rows[at + 3]}"
	done
	no_leftovers
}

# bats test_tags=compiler
@test "a refusal by the compiler shows the compiler's own words below the reason, indented" {
	run -1 regenerate CXXFLAGS="-include $tmp/no-such-header.h"
	assert_line --regexp '^    .*no-such-header\.h'
}

@test "with no space left in TMPDIR, the refusal says so and names the folder" {
	needs ROOT "mounting a small TMPDIR needs root"
	command -v unshare >/dev/null || skip "unshare is not installed"
	unshare -m true 2>/dev/null || skip "no mount namespace may be made here"
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"
	regenerate_command
	run -1 bounded unshare -m bash -c 'mount -t tmpfs -o size=16k none "$TMPDIR" && exec "$@"' bash "${command[@]}"
	assert_output --regexp "no space left[: ].*$TMPDIR/regenerate\."
	same_bytes "$tmp/before" "$file"
}

@test "with TMPDIR on a file system mounted noexec, the refusal names it and the work folder, and says what to do" {
	needs ROOT "mounting a folder noexec needs root"
	command -v unshare >/dev/null || skip "unshare is not installed (Debian: util-linux)"
	unshare -m true 2>/dev/null || skip "no mount namespace may be made here"
	local at rows=(
		# the environment  the folder mounted noexec  the refusal says
		TMPDIR="$TMPDIR" "$TMPDIR" "TMPDIR ($TMPDIR) is on a file system mounted noexec, where the programs built in the work folder $TMPDIR/regenerate."
		"-u TMPDIR" /tmp "/tmp (TMPDIR is not set) is on a file system mounted noexec, where the programs built in the work folder /tmp/regenerate."
	)
	cp "$file" "$tmp/before"
	for ((at = 0; at < ${#rows[@]}; at += 3)); do
		echo "row: ${rows[at]}"
		local environment
		read -r -a environment <<<"${rows[at]}"
		regenerate_command "${environment[@]}"
		# Mounted again in place, noexec, in a mount namespace of the case's
		# own: what the folder holds stays there.
		run -1 bounded unshare -m sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,noexec "$1" && shift && exec "$@"' \
			sh "${rows[at + 1]}" "${command[@]}"
		assert_output --partial "${rows[at + 2]}"
		assert_output --partial " cannot be started: set TMPDIR to a folder where programs may run; file left as it was"
		same_bytes "$tmp/before" "$file"
		no_leftovers
	done
}

@test "when its message cannot be written, the file is regenerated and the status is not 0" {
	[[ -w /dev/full ]] || skip "there is no /dev/full"
	edit '// after the output' '// edited'
	regenerate_command
	run -1 bounded bash -c '"$@" >/dev/full' bash "${command[@]}"
	assert_output --partial "cannot write to standard output: No space left on device"
	reproduces_itself
}

@test "when the folder cannot be synced after the replacement, it says the file was regenerated and what failed, status 1" {
	command -v strace >/dev/null || skip "strace is not installed (Debian: strace)"
	strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
	edit '// after the output' '// edited'
	regenerate_command
	# The tool's first fsync is the new file's, the second the folder's.
	run -1 bounded strace -o /dev/null -e trace=fsync -e inject=fsync:error=EIO:when=2 "${command[@]}"
	assert_output --partial " regenerated: "
	assert_output --partial "regenerated, but a crash may bring back the old text: fsync of the folder $work: Input/output error"
	reproduces_itself
	rm "$tmp/built" "$tmp/out"
	no_leftovers
}

@test "a system call that fails is named in the refusal, status 1, the file as it was" {
	command -v strace >/dev/null || skip "strace is not installed (Debian: strace)"
	strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
	edit '// after the output' '// edited'
	cp "$file" "$tmp/before"
	regenerate_command
	local at rows=(
		# the call fails    with      the refusal says
		prctl EINVAL "regenerate: cannot start: prctl(PR_SET_CHILD_SUBREAPER): Invalid argument"
		prlimit64 EPERM "getrlimit(RLIMIT_FSIZE): Operation not permitted; file left as it was"
		rt_sigtimedwait EINVAL "sigtimedwait: Invalid argument; file left as it was"
		waitid EINVAL "waitid: Invalid argument; file left as it was"
	)
	for ((at = 0; at < ${#rows[@]}; at += 3)); do
		echo "row: ${rows[at]} fails with ${rows[at + 1]}"
		run -1 bounded strace -o /dev/null -e trace="${rows[at]}" -e inject="${rows[at]}:error=${rows[at + 1]}" "${command[@]}"
		assert_output --partial "${rows[at + 2]}"
		same_bytes "$tmp/before" "$file"
		no_leftovers
	done
}

# tracer_of PID: the process that traces PID (0 for none).
tracer_of() {
	awk '$1 == "TracerPid:" { print $2 }' "/proc/$1/status"
}

@test "an edit saved between its last check and the replacement is put back, and the run refused" {
	command -v strace >/dev/null || skip "strace is not installed (Debian: strace)"
	strace -o /dev/null true 2>/dev/null || skip "strace cannot trace here"
	edit '// after the output' '// the first edit'
	# The replacement held as it starts, for as long as the case needs: the
	# delay outlasts any case, and ends when its tracer does (strace -D
	# traces from a process of its own, so that the tool stays the case's
	# job). The tracer is ended once the save is made, as sed -i saves.
	regenerate_command
	strace -D -o "$tmp/trace" -e trace=rename,renameat,renameat2 \
		-e inject=rename,renameat,renameat2:delay_enter=3600s:when=1 \
		"${command[@]}" >"$tmp/said" 2>&1 &
	pid=$!
	echo "$pid" >>"$tmp/jobs"
	wait_until grep -q rename "$tmp/trace"
	local tracer
	tracer=$(tracer_of "$pid")
	((tracer > 0)) || fail "the tool (process $pid) is held at its exchange, but /proc names no tracer"
	echo "$tracer" >>"$tmp/jobs"
	sed -i 's|// the first edit|// the first edit, and a second one|' "$file"
	cp "$file" "$tmp/saved"
	kill -KILL "$tracer"
	job_exits_with 1 "$pid"
	said_partly "changed while it was being regenerated; nothing written, run again"
	same_bytes "$tmp/saved" "$file"
	no_leftovers
}
