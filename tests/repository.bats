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
	sed -n '/^## Suites$/,/^## /s/^| `\([a-z0-9-]*\)` |.*/\1/p' "$root/docs/testing.md" | LC_ALL=C sort >"$tmp/rows"
	# A suite without its row shows as -, a row twice or of no suite as +.
	run diff -u "$tmp/suites" "$tmp/rows"
	assert_success
}

# The scripts a developer runs by hand, each as NAME ARGS...: --help gives
# the usage with status 0; a bad argument is refused with a line saying
# what is wrong, the usage and status 2.
@test "the scripts print their usage for --help and refuse a bad argument with it" {
	local rows=(
		"install-test-deps|--list no-such-leg|install-test-deps: no packages known for the leg no-such-leg"
		"install-test-deps|--unavailable bogus|install-test-deps: no packages known for the leg bogus"
		"install-test-deps|--bogus|install-test-deps: no such option: --bogus"
		"install-test-deps|--package|install-test-deps: --package needs a package's name"
		"test-all|no-such-leg|test-all: no such leg: no-such-leg (scripts/legs lists them)"
		"test-all|--bogus no-such-leg|test-all: no such option: --bogus"
		"legs|native|legs: takes no argument, not native"
	)
	local row script args message
	for row in "${rows[@]}"; do
		IFS='|' read -r script args message <<<"$row"
		echo "row: $script $args"
		run -0 "$root/scripts/$script" --help
		assert_line --index 0 --regexp "^usage: scripts/$script( |\$)"
		# shellcheck disable=SC2086 # a row's arguments are words
		run -2 --separate-stderr "$root/scripts/$script" $args
		assert_output ''
		# shellcheck disable=SC2154 # bats' run --separate-stderr sets stderr_lines
		assert_equal "${stderr_lines[0]}" "$message"
		assert_regex "${stderr_lines[1]-}" "^usage: scripts/$script( |\$)"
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

@test "a case that outlasts the limit on the line above it is ended there and fails" {
	local started=$SECONDS
	run bounded bash "$root/tests/bin/run-case" "$(command -v bats)" "$root/tests/fixtures/limited.bats" \
		"a case that waits longer than its limit"
	assert_failure
	assert_output --partial "run-case: the case did not end within $((2 * QUINE_TIME_SCALE)) s"
	# Ended at its limit, before the sleep of 30 s it waits for.
	((SECONDS - started < 30))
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
