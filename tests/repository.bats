#!/usr/bin/env bats
# The repository as a newcomer meets it: a checkout on any platform keeps
# its scripts runnable, every case that is written is run, the set-up
# installs what the legs need, and the documents name the legs there are.

setup() {
	load lib/run
	load lib/bytes
	root=$(dirname "$QUINE_SOURCE")
	tmp=$BATS_TEST_TMPDIR
}

# crlf_clone: a clone of this repository into $tmp/clone as Git for
# Windows makes it, with core.autocrlf=true.
crlf_clone() {
	git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || skip "$root is not a git checkout"
	git -c core.autocrlf=true clone -q "$root" "$tmp/clone"
}

@test "a checkout with Git for Windows' core.autocrlf=true gives CRLF to quine.cpp alone, every one of its line ends" {
	crlf_clone
	local file with_cr=()
	while IFS= read -r -d '' file; do
		[[ $(git -C "$tmp/clone" check-attr binary -- "$file") == *": binary: set" ]] && continue
		grep -q $'\r' "$tmp/clone/$file" && with_cr+=("$file")
	done < <(git -C "$tmp/clone" ls-files -z)
	assert_equal "${with_cr[*]}" quine.cpp
	lf "$tmp/clone/quine.cpp" >"$tmp/lf"
	crlf "$tmp/lf" >"$tmp/crlf"
	same_bytes "$tmp/crlf" "$tmp/clone/quine.cpp"
}

@test "in a checkout with Git for Windows' core.autocrlf=true the output, pause and fixed-point cases pass, none skipped" {
	crlf_clone
	# The clone built as a developer builds it, the second generation from
	# what its program writes, and its own cases on it, against its own
	# quine.cpp. Their skips are theirs, not this suite's.
	bounded cmake -S "$tmp/clone" -B "$tmp/clone/build" -D QUINE_DEVELOPER_MODE=ON \
		-D QUINE_COMPILER_SUITES=OFF >"$tmp/configured"
	bounded cmake --build "$tmp/clone/build" --parallel >"$tmp/built"
	run bounded env -u QUINE_SKIP_REPORT ctest --test-dir "$tmp/clone/build" -L '^(output|pause|fixed-point)$' \
		--output-on-failure --parallel 4
	assert_success
	# Every case of those suites ran, and none was skipped.
	local cases
	cases=$(grep -h '^@test ' "$root"/tests/{output,pause,fixed-point}.bats | wc -l)
	assert_line --regexp "^100% tests passed, 0 tests failed out of $cases\$"
	refute_output --partial "(Skipped)"
}

# configures_copy_with FIXTURE: a copy of the work tree with tests/fixtures/FIXTURE
# as tests/extra.bats, configured as a developer would; $output has what
# configuring said.
configures_copy_with() {
	"$root/tests/bin/copy-tree" "$root" "$tmp/copy"
	cp "$root/tests/fixtures/$1" "$tmp/copy/tests/extra.bats"
	run bounded cmake -S "$tmp/copy" -B "$tmp/copy/build" -D QUINE_DEVELOPER_MODE=ON \
		-D QUINE_COMPILER_SUITES=OFF
}

@test "a new .bats file runs without being listed, its single-quoted and indented cases too" {
	configures_copy_with unlisted.bats
	assert_success
	ctest --test-dir "$tmp/copy/build" -N -L '^extra$' | sed -n 's/^ *Test *#[0-9]*: //p' >"$tmp/found"
	printf '%s\n' "extra: a single-quoted case" "extra: an indented case" >"$tmp/wanted"
	diff -u "$tmp/wanted" "$tmp/found"
}

@test "a case that bats counts but that cannot be registered stops configuring, saying which file" {
	configures_copy_with unregistrable.bats
	assert_failure
	assert_output --partial "extra.bats: bats counts 2 case(s),"
}

# A machine with nothing installed: dpkg knows no package, and apt-get and
# sudo only say what they were asked.
fresh_machine() {
	mkdir "$tmp/bin"
	printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/dpkg-query"
	printf '#!/bin/sh\necho "$*" >>"%s"\n' "$tmp/asked" >"$tmp/bin/apt-get"
	printf '#!/bin/sh\ncase $1 in --print-foreign-architectures) ;; *) echo "dpkg $*" >>"%s" ;; esac\n' \
		"$tmp/asked" >"$tmp/bin/dpkg"
	printf '#!/bin/sh\nexec "$@"\n' >"$tmp/bin/sudo"
	chmod +x "$tmp/bin"/*
}

@test "on a fresh machine the set-up installs the build tool of every generator the presets use" {
	fresh_machine
	PATH=$tmp/bin:$PATH "$root/scripts/install-test-deps" >/dev/null
	run -0 grep -m1 '^install ' "$tmp/asked"
	assert_output --partial " --no-remove "
	local install="$output " generator package
	# The presets' generators, and CMake's own default where a preset names none.
	{
		echo "Unix Makefiles"
		sed -n 's/.*"generator": "\([^"]*\)".*/\1/p' "$root/CMakePresets.json"
	} | sort -u >"$tmp/generators"
	while IFS= read -r generator; do
		case $generator in
		"Unix Makefiles") package='make' ;;
		Ninja*) package=ninja-build ;;
		*) echo "no package known for the generator $generator" >&2; return 1 ;;
		esac
		echo "$generator: $package"
		assert_regex "$install" " $package "
	done <"$tmp/generators"
}

@test "the set-up of the native leg alone installs neither Windows', other processors' nor the release's tools" {
	fresh_machine
	PATH=$tmp/bin:$PATH "$root/scripts/install-test-deps" native >/dev/null
	run grep -m1 '^install ' "$tmp/asked"
	assert_success
	assert_output --partial " bats "
	# Wine, qemu and the cross compilers; the release's MinGW-w64, lintian,
	# debootstrap, wasm32 libraries and Node.
	refute_output --regexp 'wine|qemu|-linux-gnu|mingw|lintian|debootstrap|wasm32|nodejs'
	# No foreign architecture either: that is Wine's.
	run grep 'add-architecture' "$tmp/asked"
	assert_failure
}

@test "every leg has its presets, its packages in the set-up and its row in docs/testing.md" {
	"$root/scripts/legs" >"$tmp/legs"
	assert_file_not_empty "$tmp/legs"
	# The rows of the legs table, in the presets' order.
	sed -n '/^## Legs$/,/^## /s/^| `\([a-z0-9]*\)` |.*/\1/p' "$root/docs/testing.md" >"$tmp/rows"
	same_bytes "$tmp/legs" "$tmp/rows"
	# Configure, build and workflow presets of the test preset's name.
	local kind leg
	for kind in configure build workflow; do
		(cd "$root" && cmake --list-presets=$kind) | sed -n 's/^  "\([^"]*\)".*/\1/p' >"$tmp/$kind"
	done
	while IFS= read -r leg; do
		for kind in configure build workflow; do
			assert_file_contains "$tmp/$kind" "^$leg\$"
		done
		"$root/scripts/install-test-deps" --list "$leg" >/dev/null
	done <"$tmp/legs"
}

@test "every suite has its row in docs/testing.md's table of suites" {
	find "$root/tests" -maxdepth 1 -name '*.bats' -printf '%f\n' | sed 's/\.bats$//' | LC_ALL=C sort >"$tmp/suites"
	assert_file_not_empty "$tmp/suites"
	# The first table of the section is the suites'; tables of figures follow.
	awk '/^## / { on = $0 == "## Suites" } on && /^\|/ { seen = 1; print; next } seen && on { exit }' "$root/docs/testing.md" |
		sed -n 's/^| `\([a-z0-9-]*\)` |.*/\1/p' | LC_ALL=C sort >"$tmp/rows"
	# A suite without its row shows as -, a row twice or of no suite as +.
	run diff -u "$tmp/suites" "$tmp/rows"
	assert_success
}

# The scripts of scripts/ and bench/, one a line as DIR/NAME, as the
# folders hold them (a new one is in the list by being there); KIND is
# "shell" for those run as they are, "node" for the benchmarks' Node
# halves. A C source is no script.
scripts_of_kind() {
	local script
	(cd "$root" && find scripts bench -maxdepth 1 -type f ! -name '*.c' | LC_ALL=C sort) |
		while IFS= read -r script; do
			case $1:$script in
			node:*.mjs | shell:*.sh) echo "$script" ;;
			*:*.mjs | *:*.sh) ;;
			shell:*) echo "$script" ;;
			esac
		done
}

# Each as "SCRIPT|ARGS|FIRST-LINE": ARGS, words, are refused with status 2,
# FIRST-LINE on standard error, then the usage.
script_rows=(
	"scripts/install-test-deps|--list no-such-leg|install-test-deps: no packages known for the leg no-such-leg"
	"scripts/install-test-deps|bogus|install-test-deps: no packages known for the leg bogus"
	"scripts/install-test-deps|--package|install-test-deps: --package needs a package's name"
	"scripts/test-all|no-such-leg|test-all: no such leg: no-such-leg (scripts/legs lists them)"
	"scripts/legs|native|legs: takes no argument, not native"
	"scripts/browser-picture|docs/browser.png|browser-picture: takes no argument, not 'docs/browser.png'"
	"scripts/console-picture|now|console-picture: takes no argument, not 'now'"
	"scripts/fresh-machine|sid|fresh-machine: not a suite: 'sid'"
	"scripts/fresh-machine|bookworm no-such-leg|fresh-machine: not a leg: 'no-such-leg'"
	"scripts/package|--verify extra|package: nothing goes after --verify: 'extra'"
	"bench/busy-suite.sh|--fast|busy-suite.sh: no such option: --fast"
	"bench/page-flood.sh|0|page-flood.sh: SECONDS must be a positive number, not '0'"
	"bench/page-flood.sh|10 20|page-flood.sh: one argument at most, not 2"
	"bench/page-typing.sh|0|page-typing.sh: BYTES must be a positive number, not '0'"
	"bench/page-typing.sh|10 20|page-typing.sh: one argument at most, not 2"
	"bench/playground.sh|build/wasi again|playground.sh: one argument at most, not 2"
	"bench/regenerate-kill.sh|build/native/tools/quine-regenerate 0|regenerate-kill.sh: REPEATS must be a positive number, not '0'"
	"bench/regenerate.sh|build/native/tools/quine-regenerate five|regenerate.sh: REPEATS must be a positive number, not 'five'"
	"bench/serve.sh|web/serve.mjs 0|serve.sh: CLIENTS must be a positive number, not '0'"
	"bench/startup.sh|now|startup.sh: takes no argument, not 'now'"
	"bench/wasm.sh|now|wasm.sh: takes no argument, not 'now'"
	"bench/wine-prefix.sh|a b c|wine-prefix.sh: 2 arguments at most, not 3"
	"bench/page-flood.mjs|http://127.0.0.1:1/ 0|page-flood.mjs: SECONDS must be a positive number, not \"0\""
	"bench/page-typing.mjs|http://127.0.0.1:1/ 0|page-typing.mjs: BYTES must be a positive number, not \"0\""
	"bench/playground.mjs|http://127.0.0.1:1/|playground.mjs: takes URL and EDIT, not 1 argument(s)"
)

# a_copy_that_tells: a copy of the work tree in $tmp/copy, and in $tmp/fake
# tools that install, build or run what a script would (apt-get, cmake,
# node, a compiler, a browser, Wine): each writes its name to $tmp/marks and
# fails. $tmp/home and $tmp/tmpdir, empty, are HOME and TMPDIR, and the
# scripts run from $tmp/cwd, empty too.
a_copy_that_tells() {
	"$root/tests/bin/copy-tree" "$root" "$tmp/copy"
	mkdir "$tmp/fake" "$tmp/home" "$tmp/tmpdir" "$tmp/cwd"
	local tool
	for tool in apt-get apt sudo dpkg dpkg-query debootstrap cmake make ninja node npm npx cc c++ gcc g++ \
		clang++-19 chromium wine wineserver xvfb-run Xvfb xdotool hyperfine valgrind git; do
		printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$tmp/marks" >"$tmp/fake/$tool"
		chmod +x "$tmp/fake/$tool"
	done
	snapshot >"$tmp/before"
}

# snapshot: every entry of the copy with its type, size, mode and time.
snapshot() {
	(cd "$tmp/copy" && find . -printf '%p %y %s %m %T@\n' | LC_ALL=C sort)
}

# run_script SCRIPT ARG...: the copy's SCRIPT with the telling tools first
# on PATH, from $tmp/cwd; bats' run, standard error apart.
run_script() {
	local script=$1 command
	shift
	command=("$tmp/copy/$script")
	[[ $script != *.mjs ]] || command=("$node" "$tmp/copy/$script")
	cd "$tmp/cwd" || return
	run --separate-stderr bounded env PATH="$tmp/fake:$PATH" HOME="$tmp/home" TMPDIR="$tmp/tmpdir" \
		"${command[@]}" "$@"
}

# answers_for_itself KIND: each script of KIND answers --help with its
# usage and status 0, and refuses an unknown option and its rows'
# arguments with status 2, a line saying what is wrong and the usage;
# nothing was run, installed or written meanwhile.
answers_for_itself() {
	local scripts script row name args message usage_line
	mapfile -t scripts < <(scripts_of_kind "$1")
	((${#scripts[@]})) || fail "found no $1 script in scripts/ or bench/"
	a_copy_that_tells
	for script in "${scripts[@]}"; do
		echo "script: $script"
		[[ $1 == node || -x $root/$script ]] || fail "$script is not executable"
		name=${script##*/}
		usage_line="^usage: (node )?$script( |\$)"
		run_script "$script" --help
		assert_equal "$status" 0
		assert_line --index 0 --regexp "$usage_line"
		# Refused: an option it does not know, and the table's arguments.
		local refusals=("--no-such-option|$name: ") found=0
		for row in "${script_rows[@]}"; do
			[[ $row == "$script|"* ]] || continue
			refusals+=("${row#"$script|"}")
			found=1
		done
		((found)) || fail "$script has no row in script_rows: give it one, with a bad argument of its own"
		for row in "${refusals[@]}"; do
			IFS='|' read -r args message <<<"$row"
			echo "  refused: $script $args"
			# shellcheck disable=SC2086 # a row's arguments are words
			run_script "$script" $args
			assert_equal "$status" 2
			assert_output ''
			# shellcheck disable=SC2154 # bats' run --separate-stderr sets stderr_lines
			if [[ $args == --no-such-option ]]; then
				assert_regex "${stderr_lines[0]}" "^$name: .*--no-such-option"
			else
				assert_equal "${stderr_lines[0]}" "$message"
			fi
			printf '%s\n' "${stderr_lines[@]}" | grep -qE "$usage_line" || fail "no usage among what it said"
		done
	done
	# Nothing ran that installs, builds or runs; nothing was written.
	[[ ! -e $tmp/marks ]] || fail "the scripts ran: $(cat "$tmp/marks")"
	snapshot >"$tmp/after"
	diff -u "$tmp/before" "$tmp/after"
	run find "$tmp/home" "$tmp/tmpdir" "$tmp/cwd" -mindepth 1
	assert_output ''
}

@test "every script of scripts/ and bench/ answers --help, and refuses a bad argument before it installs, builds or writes a thing" {
	answers_for_itself shell
}

@test "the benchmarks' Node halves answer --help, and refuse a bad argument before they start a browser" {
	node=$(command -v node) || skip "Node.js is not installed (no node on PATH): it runs bench/*.mjs"
	answers_for_itself node
}

# release_doc_command HEADING-WORDS: the command of the sh block that
# follows the first line of docs/release.md holding HEADING-WORDS.
release_doc_command() {
	awk -v words="$1" '
		index($0, words) { found = 1 }
		found && /^```sh$/ { inside = 1; next }
		inside && /^```$/ { exit }
		inside { print }
	' "$root/docs/release.md"
}

# What a folder of downloads holds, with SHA256SUMS saved LF or CRLF:
# "WHAT|ENDS|STATUS|NAMED", NAMED being what the check must print.
download_check_rows=(
	"the packages, sound|lf|0|"
	"the packages, sound|crlf|0|"
	"one package, sound|crlf|0|"
	"a package damaged|crlf|1|: FAILED"
	"a package the sums do not list|crlf|1|quine-0-extra.zip"
	"no package|crlf|1|"
)

@test "docs/release.md's download check takes sound packages whatever SHA256SUMS's line ends, and refuses the rest" {
	local command names row what ends wanted named name line i=0
	command=$(release_doc_command "To check a download")
	[[ -n $command ]] || fail "no sh block after \"To check a download\" in docs/release.md"
	echo "the command: $command"
	# The packages' names as the page lists them beside their sums; the
	# packages themselves are small stand-ins.
	mapfile -t names < <(sed -n 's/^[0-9a-f]\{64\}  \(quine[-_].*\)$/\1/p' "$root/docs/release.md")
	((${#names[@]} >= 5)) || fail "docs/release.md lists ${#names[@]} packages with their sums, not five"
	for row in "${download_check_rows[@]}"; do
		IFS='|' read -r what ends wanted named <<<"$row"
		echo "row: $what, SHA256SUMS with $ends"
		i=$((i + 1))
		mkdir "$tmp/$i"
		for name in "${names[@]}"; do
			head -c 1000 /dev/urandom >"$tmp/$i/$name"
		done
		(cd "$tmp/$i" && sha256sum -- "${names[@]}") >"$tmp/sums"
		case $what in
		"one package, sound") (cd "$tmp/$i" && rm -- "${names[@]:1}") ;;
		"a package damaged") printf x >>"$tmp/$i/${names[1]}" ;;
		"a package the sums do not list") printf 'extra\n' >"$tmp/$i/quine-0-extra.zip" ;;
		"no package") (cd "$tmp/$i" && rm -- "${names[@]}") ;;
		esac
		if [[ $ends == crlf ]]; then
			sed 's/$/\r/' "$tmp/sums" >"$tmp/$i/SHA256SUMS"
			run grep -c $'\r$' "$tmp/$i/SHA256SUMS"
			assert_output "${#names[@]}"
		else
			cp "$tmp/sums" "$tmp/$i/SHA256SUMS"
		fi
		run bash -c 'cd "$1" && exec sh -c "$2"' sh "$tmp/$i" "$command"
		assert_equal "$status" "$wanted"
		[[ -z $named ]] || assert_output --partial "$named"
		# Sound: each package said OK, and nothing else said.
		if ((wanted == 0)); then
			assert_output --partial ': OK'
			for line in "${lines[@]}"; do
				[[ $line == *": OK" ]] || fail "said of sound packages: $line"
			done
		fi
	done
}

@test "a plain build, as a user runs it, builds the program alone, and it writes quine.cpp" {
	"$root/tests/bin/copy-tree" "$root" "$tmp/copy"
	bounded cmake -S "$tmp/copy" -B "$tmp/plain" >"$tmp/configured"
	bounded cmake --build "$tmp/plain" >"$tmp/built"
	# No suite, no tool, no second generation, no CDash.
	assert_not_exists "$tmp/plain/tests"
	assert_not_exists "$tmp/plain/tools"
	assert_not_exists "$tmp/plain/DartConfiguration.tcl"
	find "$tmp/plain" -type f -perm -u+x ! -path '*/CMakeFiles/*' | sed "s|^$tmp/plain/||" >"$tmp/programs"
	echo quine >"$tmp/wanted"
	diff -u "$tmp/wanted" "$tmp/programs"
	returns_ 0 bounded "$tmp/plain/quine" </dev/null >"$tmp/out"
	lf "$QUINE_SOURCE" >"$tmp/expected"
	same_bytes "$tmp/expected" "$tmp/out"
}

# thousands N: N with a comma between each group of three digits, as the
# documents write numbers.
thousands() {
	sed ':a; s/\B[0-9]\{3\}\>/,&/; ta' <<<"$1"
}

@test "the figures the documents give of quine.cpp are those of quine.cpp as it is" {
	# quine.cpp as the program writes it on Linux, whatever this checkout's
	# line ends.
	lf "$QUINE_SOURCE" >"$tmp/lf"
	local chars feeds literal_line offset
	chars=$(stat -c %s "$tmp/lf")
	feeds=$(tr -cd '\n' <"$tmp/lf" | wc -c)
	# The literal that holds the template, and the offset one past its
	# opening quote: what comes before it is the template's own beginning.
	literal_line=$(grep -n -m1 '"' "$tmp/lf" | cut -d: -f1)
	offset=$(($(head -c "$chars" "$tmp/lf" | sed -z 's/".*//' | wc -c) + 1))
	printf '%s\n' \
		"changing.md	literal on line $literal_line " \
		"changing.md	first $offset characters" \
		"changing.md	$(thousands "$chars") characters in $((feeds + 1)) lines" \
		"windows.md	the output is $(thousands $((chars + feeds))) bytes" >"$tmp/figures"
	cat "$tmp/figures"
	local page phrase missing=0
	while IFS=$'\t' read -r page phrase; do
		tr '\n' ' ' <"$root/docs/$page" | grep -qF -- "$phrase" || {
			echo "docs/$page does not say: $phrase" >&2
			missing=1
		}
	done <"$tmp/figures"
	((missing == 0))
}

# cache_settings FILE...: the QUINE_ names that FILE's option( and
# set(... CACHE ...) declare, one a line, sorted and once each; strings and
# comments are read as empty.
cache_settings() {
	perl -0777 -ne 's/("(?:[^"\\]|\\.)*")|#[^\n]*/defined $1 ? q("") : q()/ge;
		while (/\b(option|set)\(\s*(QUINE_\w+)([^)]*)\)/g) { my ($how, $name, $rest) = ($1, $2, $3); print "$name\n" if $how eq "option" || $rest =~ /\bCACHE\b/ }' "$@" |
		LC_ALL=C sort -u
}

@test "every option and cache setting of the build is declared in cmake/Options.cmake, as docs/building.md says" {
	assert_file_contains "$root/docs/building.md" 'Every option is declared'
	cache_settings "$root/cmake/Options.cmake" >"$tmp/declared"
	assert_file_contains "$tmp/declared" '^QUINE_STATIC$'
	local files=()
	mapfile -t files < <(cd "$root" && git ls-files -- CMakeLists.txt '*/CMakeLists.txt' '*.cmake' | sed "s|^|$root/|")
	((${#files[@]} > 5))
	cache_settings "${files[@]}" >"$tmp/everywhere"
	# The one that Options.cmake says the toolchain files set, before the
	# project is configured.
	assert_file_contains "$root/cmake/Options.cmake" 'QUINE_WINEARCH alone is set in the MinGW-w64 toolchain'
	# A name declared elsewhere but not in Options.cmake shows as +.
	run diff -u "$tmp/declared" <(grep -vx QUINE_WINEARCH "$tmp/everywhere")
	assert_success
	# And a document says what each is for.
	local name missing=0
	while IFS= read -r name; do
		grep -qw -- "$name" "$root/docs/building.md" "$root/docs/testing.md" "$root/docs/web.md" || {
			echo "no document names $name" >&2
			missing=1
		}
	done <"$tmp/everywhere"
	((missing == 0))
}

@test "clang-format leaves quine.cpp and the regenerate cases' program as they are" {
	command -v clang-format >/dev/null || skip "clang-format is not installed (Debian: clang-format)"
	local file
	for file in quine.cpp tests/fixtures/program.cpp; do
		echo "untouched: $file"
		run clang-format --dry-run -Werror "$root/$file"
		assert_success
		assert_output ''
		clang-format "$root/$file" >"$tmp/formatted"
		same_bytes "$root/$file" "$tmp/formatted"
	done
}

@test "clang-format lays out a file of tools/ in tools/.clang-format's style" {
	command -v clang-format >/dev/null || skip "clang-format is not installed (Debian: clang-format)"
	printf 'int f( int a ){ if(a) return 1; return 0; }\n' >"$tmp/unformatted"
	clang-format --assume-filename="$root/tools/example.cpp" <"$tmp/unformatted" >"$tmp/formatted"
	printf 'int f(int a)\n{\n\tif (a)\n\t\treturn 1;\n\treturn 0;\n}\n' >"$tmp/wanted"
	same_bytes "$tmp/wanted" "$tmp/formatted"
}

@test "the regenerate tool's sources are laid out as clang-format lays them out" {
	command -v clang-format >/dev/null || skip "clang-format is not installed (Debian: clang-format)"
	[[ -n ${QUINE_TOOLS_BUILD:-} ]] ||
		skip "this build has no regenerate tool (QUINE_TOOLS_BUILD is not set), and so no format-check target"
	run bounded cmake --build "$QUINE_TOOLS_BUILD" --target format-check
	assert_success
}

# shell_files: the repository's shell files, one a line, as git lists them:
# those named .bats, .bash or .sh, and those whose first line starts a
# shell.
shell_files() {
	local file first
	while IFS= read -r -d '' file; do
		case $file in
		*.bats | *.bash | *.sh) echo "$file" ;;
		*)
			[[ -f $root/$file ]] || continue
			IFS= read -r first <"$root/$file" || true
			[[ ! $first =~ ^\#!(/usr/bin/env\ |/bin/|/usr/bin/)(ba)?sh([[:space:]]|$) ]] || echo "$file"
			;;
		esac
	done < <(git -C "$root" ls-files -z)
}

@test "shellcheck finds no error and no warning in any shell file, the bats files read as bash" {
	git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || skip "$root is not a git checkout"
	command -v shellcheck >/dev/null || skip "shellcheck is not installed (Debian: shellcheck)"
	local files bats=() others=()
	mapfile -t files < <(shell_files)
	local file
	for file in "${files[@]}"; do
		if [[ $file == *.bats ]]; then bats+=("$file"); else others+=("$file"); fi
	done
	# Each kind is found: scripts without an extension, libraries, suites.
	printf '%s\n' "${others[@]}" >"$tmp/others"
	assert_file_contains "$tmp/others" '^\.ci/run$'
	assert_file_contains "$tmp/others" '^tests/lib/run\.bash$'
	assert_file_contains "$tmp/others" '^bench/startup\.sh$'
	printf '%s\n' "${bats[@]}" >"$tmp/bats"
	assert_file_contains "$tmp/bats" '^tests/output\.bats$'
	# From the top, where the files' "# shellcheck source=" lines start.
	cd "$root"
	run shellcheck --severity=warning --format=gcc -- "${others[@]}"
	assert_success
	assert_output ''
	run shellcheck --severity=warning --format=gcc --shell=bash -- "${bats[@]}"
	assert_success
	assert_output ''
}

# ended_at_limit N CASE LIMIT: the run N of CASE (tests/fixtures/limited.bats)
# failed, said that it did not end within LIMIT times the time scale, and
# ended before the 30 s times the time scale that the case waits for.
ended_at_limit() {
	local ended seconds
	read -r ended seconds <"$tmp/$1.end"
	run cat "$tmp/$1.out"
	assert_line "1..1"
	assert_output --partial "run-case: the case did not end within $(($3 * QUINE_TIME_SCALE)) s"
	refute_output --partial "left running, now ended"
	((ended != 0)) || fail "run-case ended with status 0"
	((seconds < 30 * QUINE_TIME_SCALE)) || fail "it took $seconds s, the whole wait of the case"
	echo "run-case ended with status $ended after $seconds s"
}

@test "a case that outlasts its limit is ended there and fails, however it hangs, and the limit grows by the time scale" {
	load lib/leftovers
	local fixture=$root/tests/fixtures/limited.bats mark="QUINE_LIMIT_MARK=$$-$RANDOM" i pids=() cases=(
		"a case that waits longer than its limit"
		"a case whose child ignores the signals that would end it"
		"a case whose captured command has a child that holds its output"
		"a case that leaves a process holding bats' output"
		"a case of the default limit that waits longer than it"
	)
	# Side by side: each takes its limit.
	for i in "${!cases[@]}"; do
		(
			started=$SECONDS status=0
			env "$mark" QUINE_CASE_LIMIT=1 bash "$root/tests/bin/run-case" "$(command -v bats)" "$fixture" \
				"${cases[i]}" >"$tmp/$i.out" 2>&1 || status=$?
			echo "$status $((SECONDS - started))" >"$tmp/$i.end"
		) &
		pids+=("$!")
	done
	for i in "${!pids[@]}"; do
		job_exits_with 0 "${pids[i]}"
	done
	# The line above a case sets its limit, 2 s; the default is
	# QUINE_CASE_LIMIT's, 1 s here.
	for i in 0 1 2 3; do
		row "${cases[i]}" ended_at_limit "$i" "${cases[i]}" 2
	done
	row "${cases[4]}" ended_at_limit 4 "${cases[4]}" 1
	rows_pass
	# Nothing of theirs runs on.
	run marked_pids "$mark"
	assert_output ''
}

@test "a table case runs every row, fails once naming each row that failed, and lists a skipped row with the skips" {
	local fixture=$root/tests/fixtures/table.bats case="a table of rows that pass, fail and skip"
	QUINE_SKIP_REPORT=$tmp/skips QUINE_LEG=leg run bounded bash "$root/tests/bin/run-case" "$(command -v bats)" \
		"$fixture" "$case"
	assert_failure 1
	assert_line --index 1 "not ok 1 $case"
	# Every row ran, in order, after the rows that failed.
	local ran
	ran=$(grep -o 'ran: .*' <<<"$output")
	assert_equal "$ran" $'ran: the first passes\nran: the second fails\nran: the fifth passes'
	assert_output --partial "-- values do not equal --"
	refute_output --partial "not reached after the failed assertion"
	assert_output --partial $'# 2 row(s) of the table failed:\n#   the second fails: status 1\n#   the fourth fails an assertion: status 1'
	assert_equal "$(<"$tmp/skips")" "leg:table: $case, row \"the third skips\" # skip nothing for the third here"

	case="a table of one function"
	run bounded bash "$root/tests/bin/run-case" "$(command -v bats)" "$fixture" "$case"
	assert_failure 1
	assert_equal "$(grep -o 'ran: .*' <<<"$output")" $'ran: one passes\nran: two fails\nran: three passes'
	assert_output --partial $'# 1 row(s) of the table failed:\n#   two fails: status 1'
}

# conditions CASE [NAME=VALUE...]: runs CASE of tests/fixtures/conditions.bats
# through run-case, with NAME=VALUE in its environment.
conditions() {
	local case=$1
	shift
	run env "$@" QUINE_SKIP_REPORT="$tmp/skips" QUINE_LEG=leg \
		bash "$root/tests/bin/run-case" "$(command -v bats)" "$root/tests/fixtures/conditions.bats" "$case"
}

@test "a condition is tried once and a skip gives its reason, and one not declared or a build fact other than 0 or 1 fails the case" {
	conditions "a case that asks for a condition that is not declared"
	assert_failure 1
	assert_output --partial "no condition NO_SUCH_CONDITION is declared in tests/lib/prereqs.bash"
	refute_output --partial "not reached"

	local case="a case that needs a static program"
	conditions "$case" QUINE_STATIC=0
	assert_failure 77
	assert_equal "$(<"$tmp/skips")" "leg:conditions: $case # skip the program is linked dynamically: it reads a static program"
	rm "$tmp/skips"
	conditions "$case" QUINE_STATIC=1
	assert_success
	assert_output --partial "ran: static"
	assert_file_not_exists "$tmp/skips"
	local value
	for value in true ON '' 2; do
		conditions "$case" QUINE_STATIC="$value"
		assert_failure 1
		assert_output --partial "QUINE_STATIC must be 0 or 1, as CMake passes it (run the suite through ctest), not '$value'"
		refute_output --partial "ran: static"
	done

	conditions "a case that asks for a condition three times"
	assert_success
	assert_output --partial "unmet: none"
	assert_output --partial "tried: 1"
}

# tests/bin/time-scale's factor for a compile and a number of processors:
# "MS PROCESSORS FACTOR", the idle machine's compile taking 300 ms.
time_scale_rows=(
	"1 2 1"
	"300 2 1"
	"301 2 2"
	"600 15 2"
	"631 2 3"
	"3000 6 10"
	"300 1 2"
	"900 1 6"
)

@test "the time scale grows with a slower compile, rounded up, and doubles on one processor" {
	local row ms processors factor failed=0
	for row in "${time_scale_rows[@]}"; do
		read -r ms processors factor <<<"$row"
		run -0 "$root/tests/bin/time-scale" --compile-ms "$ms" --processors "$processors"
		[[ ${lines[0]} == "$factor" ]] || { echo "$ms ms on $processors: factor ${lines[0]}, not $factor" >&2; failed=1; }
	done
	return "$failed"
}

@test "the time scale is the caller's where QUINE_TIME_SCALE is set, and anything but a whole number above 0 is refused" {
	QUINE_TIME_SCALE=7 run -0 "$root/tests/bin/time-scale"
	assert_line --index 0 7
	local value
	for value in 0 -1 1.5 x ' 2' '2 '; do
		QUINE_TIME_SCALE=$value run -2 "$root/tests/bin/time-scale"
		assert_line --index 0 "time-scale: QUINE_TIME_SCALE must be a whole number above 0: '$value'"
	done
	run -2 "$root/tests/bin/time-scale" --compile-ms 0x10 --processors 2
	run -2 "$root/tests/bin/time-scale" --compile-ms 100
	run -0 "$root/tests/bin/time-scale" --help
	assert_line --index 0 --partial "prints the factor"
}

@test "the whole run's CTest options are ones CTest obeys: its timeout, scaled, ends a case that outlasts it" {
	# The base test preset of a presets file of its own, with a timeout of
	# 1 s, twice that at scale 2; the case sleeps far longer.
	cat >"$tmp/presets.json" <<'JSON'
{"version": 6, "testPresets": [{"name": "base", "hidden": true,
  "output": {"outputOnFailure": true},
  "execution": {"noTestsAction": "error", "timeout": 1}}]}
JSON
	run -0 cmake -D SCALE=2 -D PRESETS="$tmp/presets.json" -P "$root/cmake/CTestOptions.cmake"
	local options=("${lines[@]}")
	mkdir "$tmp/tests"
	echo 'add_test(sleeper sleep 60)' >"$tmp/tests/CTestTestfile.cmake"
	run -8 bounded ctest --test-dir "$tmp/tests" "${options[@]}"
	assert_output --regexp "sleeper \.*\*\*\*Timeout +2\.[0-9]+ sec"
}
