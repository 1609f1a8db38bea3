#!/usr/bin/env bats
# The regenerate tool in a hostile hand: saves that race its replacement,
# flags and an environment that would weaken its warnings-as-errors check,
# changes of mode, owner, attributes and links made while it runs, programs that
# litter or hide from it. Each case edits tests/fixtures/program.cpp, as
# tests/regenerate.bats does, and checks the file and what is left.
# A case tagged compiler judges the compiler the tool drives, as well as
# the tool: a build of another compiler runs only those (tests/CMakeLists.txt).

setup() {
	load lib/run
	load lib/bytes
	bats_load_library bats-file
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
	program=$(dirname "$QUINE_SOURCE")/tests/fixtures/program.cpp
	cp "$program" "$work/quine.cpp"
	file=$work/quine.cpp
}

# What a faulty tool left running from its work folder ends with the case.
teardown() {
	local left
	mapfile -t left < <(pgrep -f "$TMPDIR/regenerate" || true)
	((${#left[@]} == 0)) || kill -KILL "${left[@]}" 2>/dev/null || true
}

# regenerate [OPTION...]: runs the tool on the file with $cxx, within the
# suite's limit.
regenerate() {
	bounded "$QUINE_REGENERATE" --cxx "$cxx" "$@" -- "$file"
}

# edit OLD NEW: replaces OLD by NEW in the first line past the template
# literal's that holds OLD; fails when none does.
edit() {
	local lines i
	mapfile -t lines <"$file"
	for i in "${!lines[@]}"; do
		[[ ${lines[i]} != $'\tstd::string Code="'* ]] || continue
		if [[ ${lines[i]} == *"$1"* ]]; then
			lines[i]=${lines[i]/"$1"/"$2"}
			printf '%s\n' "${lines[@]}" | head -c -1 >"$file"
			return
		fi
	done
	echo "edit: no line holds: $1" >&2
	return 1
}

# nothing_beside: nothing but the file stands in its folder, and nothing is
# left in TMPDIR.
nothing_beside() {
	run ls -A "$work"
	assert_output quine.cpp
	run ls -A "$TMPDIR"
	assert_output ""
}

# reproduces_itself: the file builds into a program that writes it again.
reproduces_itself() {
	"$QUINE_CXX" -o "$tmp/built" "$file"
	returns_ 0 bounded "$tmp/built" </dev/null >"$tmp/out"
	same_bytes "$file" "$tmp/out"
	rm "$tmp/built" "$tmp/out"
}

# hold_renames: builds the preload library that holds the tool's renames
# (tests/fixtures/hold-renames.cpp) into $tmp/hold.so, and skips, saying
# why, where the tool cannot load it.
hold_renames() {
	ldd "$QUINE_REGENERATE" >/dev/null 2>&1 ||
		skip "the tool is not linked dynamically: no preload library can hold its renames"
	"$QUINE_CXX" -shared -fPIC -o "$tmp/hold.so" "$(dirname "$program")/hold-renames.cpp" -ldl
	hold=$tmp/hold
	mkdir "$hold"
}

# let_go N: lets the tool's Nth rename go on.
let_go() {
	: >"$hold/go-$1"
}

# Runs of the tool held at each of its renames: 27 s on two processors,
# each shared with a busy loop (bench/busy-suite.sh, 2026-12-30); 300 s
# is ten times that, times the time scale.
# case limit: 300 s
@test "a save that races the replacement is never lost: the newest is put back, an earlier one kept" {
	hold_renames
	# Each row: the saves, one for each rename the tool holds (the
	# exchange, then the exchange back), and how the newest is saved.
	local row saves way kept n text
	for row in "one save by rename:1:rename:no" "two saves by rename:2:rename:yes" \
		"a save by rename, then one written in place:2:in place:yes"; do
		IFS=: read -r _ saves way kept <<<"$row"
		echo "row: ${row%%:*}"
		cp "$program" "$file"
		edit '// after the output' '// the edit'
		rm -f "$hold"/*
		HOLD_RENAMES=$hold LD_PRELOAD=$tmp/hold.so "$QUINE_REGENERATE" --cxx "$cxx" -- "$file" >"$tmp/said" 2>&1 &
		local pid=$!
		for ((n = 1; n <= saves; n++)); do
			wait_until test -e "$hold/rename-$n"
			text="// the edit, and save $n"
			if ((n == 1)) || [[ $way == rename ]]; then
				# As sed -i and most editors save: a new file renamed over it.
				sed "s|// the edit.*|$text|" "$file" >"$tmp/new" && mv "$tmp/new" "$file"
			else
				# As an editor that writes the file in place.
				sed "s|// the edit.*|$text|" "$file" >"$tmp/new" && cat "$tmp/new" >"$file"
			fi
			cp "$file" "$tmp/newest"
			let_go "$n"
		done
		# Whatever renames come after go on at once.
		for ((; n <= 16; n++)); do let_go "$n"; done
		job_exits_with 1 "$pid"
		run cat "$tmp/said"
		assert_output --partial "changed while it was being regenerated; nothing written, run again"
		same_bytes "$tmp/newest" "$file"
		if [[ $kept == yes ]]; then
			assert_output --regexp "an earlier save is kept in $work/quine\.cpp\.regenerate\.[A-Za-z0-9]{6}\)"
			assert_file_contains "$(ls "$work"/quine.cpp.regenerate.*)" "// the edit, and save 1"
			rm "$work"/quine.cpp.regenerate.*
		else
			refute_output --partial "kept in"
		fi
		nothing_beside
	done
}

# wrapper_compiler SCRIPT: a compiler that runs the lines of SCRIPT (sh),
# then the real one, as $cxx.
wrapper_compiler() {
	cxx=$tmp/cxx
	printf '#!/bin/sh\n%s\nexec %q "$@"\n' "$1" "$QUINE_CXX" >"$cxx"
	chmod +x "$cxx"
}

# held_at_bootstrap: $cxx waits, as it starts to build the bootstrap, until
# $tmp/go exists, having made $tmp/building.
held_at_bootstrap() {
	wrapper_compiler "case \"\$*\" in *bootstrap*)
		: >'$tmp/building'
		n=0; while [ ! -e '$tmp/go' ] && [ \$n -lt 6000 ]; do sleep 0.01; n=\$((n + 1)); done ;;
	esac"
}

# attributes_here: skips, saying what is missing, unless setfattr and
# setfacl are installed and the file's file system takes both.
attributes_here() {
	command -v setfattr >/dev/null || skip "setfattr is not installed (Debian: attr)"
	command -v setfacl >/dev/null || skip "setfacl is not installed (Debian: acl)"
	setfattr -n user.probe -v 1 "$file" 2>/dev/null ||
		skip "the file system of $work takes no user extended attributes"
	setfattr -x user.probe "$file"
	setfacl -m u:nobody:r "$file" 2>/dev/null || skip "the file system of $work takes no ACLs"
	setfacl -b "$file"
}

@test "a change of mode, attributes or ACL made while it runs is not undone: the run is refused" {
	attributes_here
	held_at_bootstrap
	# Each row: the change, and what shows it.
	local -A rows=(
		['chmod 600']='stat -c %a'
		['setfattr -n user.note -v changed']='getfattr --absolute-names --only-values -n user.note'
		['setfacl -m u:nobody:r']='getfacl --absolute-names --omit-header'
	)
	local change pid
	for change in "${!rows[@]}"; do
		echo "row: $change"
		cp "$program" "$file"
		chmod 644 "$file"
		edit '// after the output' '// the edit'
		cp "$file" "$tmp/before"
		rm -f "$tmp/building" "$tmp/go"
		"$QUINE_REGENERATE" --cxx "$cxx" -- "$file" >"$tmp/said" 2>&1 &
		pid=$!
		wait_until test -e "$tmp/building"
		$change "$file"
		${rows[$change]} "$file" >"$tmp/changed"
		: >"$tmp/go"
		job_exits_with 1 "$pid"
		run cat "$tmp/said"
		assert_output --partial "changed while it was being regenerated; nothing written, run again"
		same_bytes "$tmp/before" "$file"
		run ${rows[$change]} "$file"
		assert_output "$(cat "$tmp/changed")"
		nothing_beside
	done
}

@test "a change of owner made while it runs is not undone: the run is refused" {
	needs ROOT "changing a file's owner needs root"
	held_at_bootstrap
	edit '// after the output' '// the edit'
	cp "$file" "$tmp/before"
	"$QUINE_REGENERATE" --cxx "$cxx" -- "$file" >"$tmp/said" 2>&1 &
	local pid=$!
	wait_until test -e "$tmp/building"
	chown nobody:nogroup "$file"
	: >"$tmp/go"
	job_exits_with 1 "$pid"
	run cat "$tmp/said"
	assert_output --partial "changed while it was being regenerated; nothing written, run again"
	same_bytes "$tmp/before" "$file"
	assert_file_owner nobody "$file"
	nothing_beside
}

@test "a hard link added while it runs is refused, both names left as they were, even just before the exchange" {
	held_at_bootstrap
	local row pid
	# Each row: when the link comes, and the helper that holds the tool there.
	for row in "while it builds" "between its last check and the exchange"; do
		echo "row: $row"
		cp "$program" "$file"
		edit '// after the output' '// the edit'
		cp "$file" "$tmp/before"
		rm -f "$tmp/building" "$tmp/go"
		if [[ $row == while* ]]; then
			"$QUINE_REGENERATE" --cxx "$cxx" -- "$file" >"$tmp/said" 2>&1 &
			pid=$!
			wait_until test -e "$tmp/building"
			ln "$file" "$work/other.cpp"
			: >"$tmp/go"
		else
			hold_renames
			: >"$tmp/go"
			HOLD_RENAMES=$hold LD_PRELOAD=$tmp/hold.so "$QUINE_REGENERATE" --cxx "$cxx" -- "$file" >"$tmp/said" 2>&1 &
			pid=$!
			wait_until test -e "$hold/rename-1"
			ln "$file" "$work/other.cpp"
			local n
			for ((n = 1; n <= 16; n++)); do let_go "$n"; done
		fi
		job_exits_with 1 "$pid"
		run cat "$tmp/said"
		assert_output --partial "changed while it was being regenerated; nothing written, run again (it has 2 hard links now, not 1)"
		same_bytes "$tmp/before" "$file"
		same_bytes "$tmp/before" "$work/other.cpp"
		assert_equal "$(stat -c %i "$file")" "$(stat -c %i "$work/other.cpp")"
		rm "$work/other.cpp"
		rm -rf "$tmp/hold"
		nothing_beside
	done
}

@test "the regenerated file keeps the extended attributes and ACL of the one it replaces" {
	attributes_here
	setfattr -n user.note -v 'a note, kept' "$file"
	setfacl -m u:nobody:rw,g:nogroup:r "$file"
	getfattr --absolute-names -d -m - "$file" | sed 1d >"$tmp/attributes"
	getfacl --absolute-names --omit-header "$file" >"$tmp/acl"
	stat -c %a "$file" >"$tmp/mode"
	edit '// after the output' '// the edit'
	run -0 regenerate
	assert_output --partial " regenerated: "
	reproduces_itself
	run bash -c 'getfattr --absolute-names -d -m - "$1" | sed 1d' bash "$file"
	assert_output "$(cat "$tmp/attributes")"
	run getfacl --absolute-names --omit-header "$file"
	assert_output "$(cat "$tmp/acl")"
	run stat -c %a "$file"
	assert_output "$(cat "$tmp/mode")"
	nothing_beside
}

# weakened_by ROW...: each ROW, "VARIABLE=VALUE|ARG|ARG...", runs the tool
# on an edit with an unused variable, with the variable set (none where
# the first field is empty) and the ARGs before the file: each must be
# refused, the compiler's warning shown, the file as it was.
weakened_by() {
	edit '// after the output' 'int Unused = 0;'
	cp "$file" "$tmp/before"
	local row fields assignment
	for row in "$@"; do
		echo "row: $row"
		IFS='|' read -r -a fields <<<"$row"
		assignment=${fields[0]}
		run bounded env ${assignment:+"$assignment"} "$QUINE_REGENERATE" --cxx "$cxx" "${fields[@]:1}" -- "$file"
		assert_failure 1
		assert_output --partial "does not build with $cxx -std="
		assert_output --partial "unused variable"
		same_bytes "$tmp/before" "$file"
	done
	nothing_beside
}

# quieting_files: a header that turns the warning off, a folder with a
# <string> that includes it first, a response file and a driver file (for
# g++'s option of that name) that say -w.
quieting_files() {
	printf '#pragma GCC diagnostic ignored "-Wunused-variable"\n' >"$tmp/quiet.h"
	mkdir -p "$tmp/include"
	printf '#pragma GCC diagnostic ignored "-Wunused-variable"\n#include_next <string>\n' >"$tmp/include/string"
	printf -- '-w\n' >"$tmp/quiet.rsp"
	printf -- '-w\n' >"$tmp/quiet.cfg"
	printf '*cc1plus:\n+ -w\n' >"$tmp/quiet.driver"
}

@test "no flag or variable of the caller weakens g++'s warnings-as-errors builds" {
	command -v g++ >/dev/null || skip "g++ is not installed"
	cxx=$(command -v g++)
	quieting_files
	# cc1plus wrapped, where COMPILER_PATH leads g++ first.
	mkdir "$tmp/wrapped"
	printf '#!/bin/sh\nexec %q "$@" -w\n' "$(g++ -print-prog-name=cc1plus)" >"$tmp/wrapped/cc1plus"
	chmod +x "$tmp/wrapped/cc1plus"
	weakened_by "|--cxx-flag|-Wp,-w" "|--cxx-flag|@$tmp/quiet.rsp" "|--cxx-flag|-specs=$tmp/quiet.driver" \
		"|--cxx-flag|--warn-no-unused-variable" "|--cxx-flag|-include|--cxx-flag|$tmp/quiet.h" \
		"|--cxx-flag|--include=$tmp/quiet.h" "|--cxx-flag|-DUnused=Unused __attribute__((unused))" \
		"CXXFLAGS=-DUnused=Unused[[gnu::unused]]" "CPLUS_INCLUDE_PATH=$tmp/include" "COMPILER_PATH=$tmp/wrapped"
}

@test "no flag or variable of the caller weakens clang++'s warnings-as-errors builds" {
	command -v clang++ >/dev/null || skip "clang++ is not installed"
	cxx=$(command -v clang++)
	quieting_files
	weakened_by "|--cxx-flag|--config|--cxx-flag|$tmp/quiet.cfg" "CCC_OVERRIDE_OPTIONS=+-w" "|--cxx-flag|-Wp,-w" "CPLUS_INCLUDE_PATH=$tmp/include"
}

# bats test_tags=compiler
@test "a flag that stops the bootstrap's build before linking is named for what it did" {
	edit '// after the output' '// the edit'
	cp "$file" "$tmp/before"
	run -1 regenerate --cxx-flag -fsyntax-only
	assert_output --partial "the bootstrap program was not written by the compiler"
	same_bytes "$tmp/before" "$file"
	nothing_beside
}

@test "a program that forks a child to write after it ends is judged with what the child wrote: refused" {
	edit '#include <string>' $'#include <string>\n#include <unistd.h>'
	edit '// after the output' "std::cout.flush(); if (fork() == 0) { usleep(100000); std::cout << 'x'; std::cout.flush(); _exit(0); }"
	cp "$file" "$tmp/before"
	run -1 regenerate
	assert_output --partial "what the program writes is not its own source"
	same_bytes "$tmp/before" "$file"
	nothing_beside
}

@test "a program that signals its parent cannot stop or end the tool" {
	edit '#include <string>' $'#include <string>\n#include <csignal>\n#include <unistd.h>'
	cp "$file" "$tmp/posix.cpp"
	# Each row: the signal, the status, and what the tool says.
	local row signal expected said
	for row in "SIGSTOP:1:did not end within 2 s" "SIGTSTP:0: regenerated: " "SIGKILL:1:was ended by SIGKILL" \
		"SIGTERM:0: regenerated: "; do
		IFS=: read -r signal expected said <<<"$row"
		echo "row: kill(getppid(), $signal)"
		cp "$tmp/posix.cpp" "$file"
		edit '// after the output' "kill(getppid(), $signal);"
		run bounded "$QUINE_REGENERATE" --cxx "$cxx" --run-limit 2 -- "$file"
		assert_equal "$status" "$expected"
		assert_output --partial "$said"
		nothing_beside
	done
}

# started_then_killed WHAT: starts the tool on the edited file, waits until
# $tmp/pids holds WHAT's process id, and kills the tool by SIGKILL; sets
# pid, the process WHAT wrote.
started_then_killed() {
	"$QUINE_REGENERATE" --cxx "$cxx" --build-limit 100 --run-limit 100 -- "$file" >"$tmp/said" 2>&1 &
	local tool=$!
	wait_until test -s "$tmp/pids"
	pid=$(head -1 "$tmp/pids")
	kill -KILL "$tool"
	job_exits_with 137 "$tool"
}

@test "after SIGKILL of the tool nothing it started lives on, however it detached, and the next run removes its folder" {
	edit '#include <string>' $'#include <string>\n#include <cstdio>\n#include <unistd.h>'
	cp "$file" "$tmp/posix.cpp"
	local -A programs=(
		[loops]='for (;;) {}'
		[sleeps detached]='if (fork() == 0) { setsid(); if (fork() == 0) { PID sleep(600); } _exit(0); } sleep(600);'
	)
	local pid way statement
	for way in "${!programs[@]}"; do
		echo "row: a program that $way"
		rm -f "$tmp/pids"
		cp "$tmp/posix.cpp" "$file"
		statement="{ std::FILE* F = std::fopen(\"$tmp/pids\", \"a\"); if (F) { std::fprintf(F, \"%d\\\\n\", static_cast<int>(getpid())); std::fclose(F); } }"
		if [[ ${programs[$way]} == *PID* ]]; then
			edit '// after the output' "${programs[$way]/PID/$statement}"
		else
			edit '// after the output' "$statement ${programs[$way]}"
		fi
		started_then_killed
		wait_until has_ended "$pid"
	done

	echo "row: a compiler that sleeps in a session of its own"
	cp "$program" "$file"
	wrapper_compiler "(setsid sh -c 'echo \$\$ >\"$tmp/pids\"; exec sleep 600' >/dev/null 2>&1 </dev/null &)
		sleep 600"
	rm -f "$tmp/pids"
	started_then_killed
	wait_until has_ended "$pid"

	# What SIGKILL left, the next run removes.
	run ls "$TMPDIR"
	assert_output --regexp '^regenerate\.'
	cxx=$QUINE_CXX
	run -0 regenerate --check
	nothing_beside
}

@test "a second run at once keeps the first one's work folder" {
	held_at_bootstrap
	edit '// after the output' '// the edit'
	"$QUINE_REGENERATE" --cxx "$cxx" -- "$file" >"$tmp/said" 2>&1 &
	local first=$!
	wait_until test -e "$tmp/building"
	cp "$program" "$tmp/other.cpp"
	run -0 bounded "$QUINE_REGENERATE" --check --cxx "$QUINE_CXX" -- "$tmp/other.cpp"
	: >"$tmp/go"
	job_exits_with 0 "$first"
	run cat "$tmp/said"
	assert_output --partial " regenerated: "
	reproduces_itself
	nothing_beside
}

@test "the programs run in the work folder, so that what they write there goes with it" {
	edit '#include <string>' $'#include <string>\n#include <cstdio>'
	edit '// after the output' '{ std::FILE* F = std::fopen("quine.lock", "w"); if (F) std::fclose(F); }'
	cp "$file" "$tmp/before"
	cd "$work"
	run -0 bounded "$QUINE_REGENERATE" --cxx "$cxx" -- quine.cpp
	assert_output --partial " regenerated: "
	nothing_beside

	# From the caller's folder still: a TMPDIR and a compiler named by
	# relative paths.
	cp "$tmp/before" "$file"
	ln -s "$QUINE_CXX" "$work/c++"
	mkdir "$work/tmp"
	run -0 bounded env TMPDIR=tmp "$QUINE_REGENERATE" --cxx ./c++ -- quine.cpp
	assert_output --partial " regenerated: "
	rm "$work/c++"
	rmdir "$work/tmp"
	nothing_beside
}
