#!/usr/bin/env bats
# The regenerate tool in a hostile hand: saves that race its replacement,
# flags and an environment that would weaken its warnings-as-errors check,
# changes of mode, owner and attributes made while it runs, programs that
# litter or hide from it. Each case edits tests/fixtures/program.cpp, as
# tests/regenerate.bats does, and checks the file and what is left.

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
	((EUID == 0)) || skip "changing a file's owner needs root"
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
