#!/usr/bin/env bats
# The playground (web/playground/): quine.cpp edited in the page and
# regenerated there, as the regenerate tool does it. The compiler is heavy,
# so the scenarios are played on warmed pages, one for each browser engine
# (two in Chromium: the user's and the page's, and the refusals' and the
# edits', in page-edits/) and two for six faulty copies of it:
# tests/bin/playground-scenarios, the suite's fixture, leaves what each
# showed in QUINE_PLAYGROUND_RESULTS/PAGE/SCENARIO/ (ENGINE/page/SCENARIO/
# for Firefox ESR and WebKitGTK); these cases judge it. The cases marked "In
# each browser engine." run once for each (QUINE_BROWSER), the others in
# Chromium. Registered only in the wasi leg, where the page is built.

setup() {
	load lib/run
	load lib/bytes
	bats_load_library bats-file
	: "${QUINE_PLAYGROUND_RESULTS:?QUINE_PLAYGROUND_RESULTS must name the folder of the playground run}"
	results=$QUINE_PLAYGROUND_RESULTS
	if [[ -f $results/missing ]]; then
		skip "$(<"$results/missing")"
	fi
	# Where this engine's page's scenarios are: Chromium's at the top.
	engine=${QUINE_BROWSER:-chromium}
	here=
	if [[ $engine != chromium ]]; then
		here=$engine/
		if [[ -f $results/$engine/missing ]]; then
			skip "$(<"$results/$engine/missing")"
		fi
	fi
	tmp=$BATS_TEST_TMPDIR
	standards=$(<"$results/standards")
}

# played DIR [FILE]: DIR's scenario was played through and left FILE
# (message), or what stopped it.
played() {
	if [[ -f $results/$1/error ]]; then
		echo "the scenario $1 could not be played: $(<"$results/$1/error")" >&2
		return 1
	fi
	assert_file_exists "$results/$1/${2:-message}"
}

# shown FILE: FILE as a terminal of 8-column tab stops shows it, trailing
# blanks dropped.
shown() {
	expand -t 8 "$1" | sed 's/ *$//'
	echo
}

# every_standard DIR: DIR's result was checked in each standard the page's
# Clang takes, each listed as a check with its time. (Each assertion returns
# at once: the helpers also run under `run !`, where bats stops nothing.)
every_standard() {
	played "$1" || return 1
	run -0 cat "$results/$1/ok" || return 1
	assert_output true || return 1
	run -0 head -1 "$results/$1/message" || return 1
	assert_output --regexp '^quine\.cpp regenerated: template [0-9]+ characters, offset [0-9]+, source [0-9]+ characters \(a fixed point in [^()]+\)$' || return 1
	run -0 sed -n '1s/.*(a fixed point in \(.*\))$/\1/p' "$results/$1/message" || return 1
	assert_output "$standards" || return 1
	local standard
	for standard in $standards; do
		run -0 cat "$results/$1/checks" || return 1
		assert_line --regexp "^done -std=${standard//+/\\+}: done, [0-9]+\.[0-9]{2} s$" || return 1
	done
}

# native_equal PAGE: for each edit, PAGE did what the regenerate tool, built
# here for this machine, does: the same bytes written, or the same refusal.
native_equal() {
	local edit name status
	for edit in "$results"/edits/*.cpp; do
		name=${edit##*/}
		name=${name%.cpp}
		[[ -e $results/$1/native-$name ]] || continue
		played "$1/native-$name" || return 1
		mkdir -p "$tmp/$1/$name"
		cp "$edit" "$tmp/$1/$name/quine.cpp"
		status=0
		(cd "$tmp/$1/$name" && bounded "$regenerate" --cxx "$cxx" -- quine.cpp >out 2>err) || status=$?
		if ((status == 0)); then
			run -0 cat "$results/$1/native-$name/ok" || return 1
			assert_output true || return 1
			same_bytes "$tmp/$1/$name/quine.cpp" "$results/$1/native-$name/result.cpp" || return 1
		else
			run -0 cat "$results/$1/native-$name/ok" || return 1
			assert_output false || return 1
			same_bytes "$tmp/$1/$name/err" "$results/$1/native-$name/message" || return 1
		fi
	done
}

# The regenerate tool, built for this machine from its own sources with its
# compiler (the wasi leg builds no program of this machine).
build_regenerate() {
	cxx=${QUINE_HOST_CXX:-c++}
	if ! command -v "$cxx" >/dev/null; then
		skip "no C++ compiler for this machine ($cxx) to build the regenerate tool with"
	fi
	regenerate=$tmp/regenerate
	local root
	root=$(dirname "$QUINE_SOURCE")
	run -0 bounded "$cxx" -std=c++17 -O1 -o "$regenerate" "$root"/tools/regenerate/*.cpp
}

# The tool's rules printed (tools/regenerate/test/print-rules.cpp), built
# for this machine from the tool's own rules.cpp.
build_rules() {
	cxx=${QUINE_HOST_CXX:-c++}
	if ! command -v "$cxx" >/dev/null; then
		skip "no C++ compiler for this machine ($cxx) to build the tool's rules with"
	fi
	local root
	root=$(dirname "$QUINE_SOURCE")
	rules=$tmp/print-rules
	run -0 bounded "$cxx" -std=c++17 -O1 -I"$root/tools/regenerate" -o "$rules" \
		"$root/tools/regenerate/rules.cpp" "$root/tools/regenerate/test/print-rules.cpp"
	"$rules" >"$tmp/tool-rules"
	"$rules" --spelled >"$tmp/spelled"
}

# page_modules DIR: the page's own modules of the playground, as
# web/playground/ has them before they are bundled, beside the splice.wasm
# the page serves, in DIR; read as ES modules, as web/package.json has them
# read (a Node before 20.19 takes a .js outside such a package for
# CommonJS).
page_modules() {
	local root
	root=$(dirname "$QUINE_SOURCE")
	mkdir -p "$1"
	cp "$root"/web/playground/*.js "$results/site/page/playground/splice.wasm" "$1/"
	echo '{ "type": "module" }' >"$1/package.json"
}

# rules_equal PLAYGROUND: the page's PLAYGROUND (page_modules), its
# splice.js calling its splice.wasm, gives the standards, flags, limits, output bound and every
# text (of the same arguments) that the tool's rules give, byte for byte.
rules_equal() {
	local root
	root=$(dirname "$QUINE_SOURCE")
	bounded "$QUINE_NODE" "$root/tests/bin/page-rules.mjs" "$1" >"$tmp/page-rules" || return 1
	same_bytes "$tmp/tool-rules" "$tmp/page-rules"
}

# spells_none PLAYGROUND: no JavaScript of the page's PLAYGROUND
# (page_modules) spells a
# standard, a flag, or any four words in a row of a text of the tool's
# rules, itself.
spells_none() {
	run -1 grep -n -F -f "$tmp/spelled" "$1"/*.js
}

# verdict_differs DIR: the terminal said that what the program wrote is not
# the text it was judged against.
verdict_differs() {
	played "$1" after-enter || return 1
	run -0 cat "$results/$1/after-enter" || return 1
	assert_output --regexp '^exited 0 differs: Exited with status 0\. What it wrote \([0-9]+ bytes\) is not quine\.cpp \([0-9]+ bytes\): they differ first at byte [0-9]+\.$' || return 1
}

# refusal_offers_nothing DIR: after DIR's refused Regenerate, clicked in
# the editor, the editor still holds the edit and nothing is offered for
# download, neither the edit nor an earlier result.
refusal_offers_nothing() {
	played "$1" || return 1
	run -0 cat "$results/$1/state" || return 1
	assert_output refused || return 1
	run -0 head -1 "$results/$1/message" || return 1
	assert_output --partial "regenerate: quine.cpp: the result program does not build with" || return 1
	same_bytes "$results/$1/edit.cpp" "$results/$1/editor.cpp" || return 1
	run -0 cat "$results/$1/download-offered" || return 1
	assert_output false || return 1
	assert_not_exist "$results/$1/download" || return 1
}

# link_opens DIR: DIR's "Link to this edit" held the typed edit after "#"
# alone, and its address, opened afresh, opened the playground on that
# edit, not regenerated, with requests only for the page's own files (and
# the browser's for the origin's icon), none of which carries the edit.
link_opens() {
	local dir=$results/$1 origin site=${1%/*}
	site=${site##*/}
	played "$1" || return 1
	origin=$(head -1 "$results/${1%/*}/server")
	origin=${origin%/}
	sed '2a // Sent by a link: «ça», ? and # and %.' "$results/site/page/quine.cpp" >"$tmp/linked.cpp"
	same_bytes "$tmp/linked.cpp" "$dir/edit.cpp" || return 1
	run -0 cat "$dir/address" || return 1
	assert_output --regexp "^${origin//./\\.}/$site/#edit=$(wc -c <"$dir/edit.cpp")\.[A-Za-z0-9_-]+\$" || return 1
	same_bytes "$dir/edit.cpp" "$dir/editor.cpp" || return 1
	run -0 cat "$dir/state" || return 1
	assert_output linked || return 1
	run -0 cat "$dir/message" || return 1
	assert_output "Opened from a link with an edit of quine.cpp ($(wc -c <"$dir/edit.cpp") bytes), not regenerated: Regenerate builds it and runs it in the terminal." || return 1
	run -0 cat "$dir/shown" || return 1
	assert_output "playground open, download not offered" || return 1
	assert_file_not_empty "$dir/requests" || return 1
	run -0 grep -c "^$origin/$site/index.html\$\|^$origin/$site/\$" "$dir/requests" || return 1
	# Beside the page's own files, the browser's own ask for its icon.
	run -1 grep -v "^$origin/$site/\|^$origin/favicon\.ico\$" "$dir/requests" || return 1
	run -1 grep 'edit=' "$dir/requests" || return 1
}

# taken_back DIR: DIR's result ran unchecked, then a later standard
# (C++20) refused it as the tool does: the editor holds the edit again, the
# program is stopped, and nothing is offered for download.
taken_back() {
	local dir=$results/$1
	played "$1" || return 1
	run -0 cat "$dir/early-state" || return 1
	assert_output unchecked || return 1
	run -0 cat "$dir/state" || return 1
	assert_output refused || return 1
	run -0 head -1 "$dir/message" || return 1
	assert_output "regenerate: quine.cpp: the result program does not build with clang++ -fno-exceptions -std=c++20 -Wall -Wextra -Wpedantic -Werror; file left as it was" || return 1
	same_bytes "$dir/edit.cpp" "$dir/editor.cpp" || return 1
	run -0 cat "$dir/download-offered" || return 1
	assert_output false || return 1
	run -0 cat "$dir/terminal" || return 1
	assert_output "stopped: Stopped: Regenerate refused what this program was built from (regenerate: quine.cpp: the result program does not build with clang++ -fno-exceptions -std=c++20 -Wall -Wextra -Wpedantic -Werror; file left as it was)." || return 1
}

# In each browser engine.
@test "the editor opens on quine.cpp byte for byte, types a tab as a tab, and keeps the folded literal from being typed into" {
	local dir=$results/${here}page/editor
	played "${here}page/editor"
	same_bytes "$results/site/page/quine.cpp" "$dir/opened.cpp"
	sed '2a \\t// typed' "$results/site/page/quine.cpp" >"$tmp/typed.cpp"
	same_bytes "$tmp/typed.cpp" "$dir/typed.cpp"
	# Delete, Backspace and letters at either end of the folded literal:
	# nothing changes.
	same_bytes "$tmp/typed.cpp" "$dir/folded.cpp"
}

# typed_regenerated DIR: DIR's typed line, Regenerate clicked with the
# literal folded, left in the editor what the regenerate tool writes for
# that edit (so not the edit: the literal is rewritten), which Download
# saved and the terminal ran to its end after Enter.
typed_regenerated() {
	local dir=$results/$1
	played "$1" || return 1
	run -0 cat "$dir/view" || return 1
	assert_output folded || return 1
	sed '2a // A line typed in the page.' "$results/site/page/quine.cpp" >"$tmp/typed.cpp"
	same_bytes "$tmp/typed.cpp" "$dir/edit.cpp" || return 1
	run -0 cat "$dir/state" || return 1
	assert_output regenerated || return 1
	build_regenerate
	rm -rf "$tmp/native"
	mkdir -p "$tmp/native"
	cp "$dir/edit.cpp" "$tmp/native/quine.cpp"
	(cd "$tmp/native" && bounded "$regenerate" --cxx "$cxx" -- quine.cpp >/dev/null) || return 1
	run ! cmp -s "$dir/edit.cpp" "$tmp/native/quine.cpp" || return 1
	same_bytes "$tmp/native/quine.cpp" "$dir/editor.cpp" || return 1
	same_bytes "$tmp/native/quine.cpp" "$dir/download/quine.cpp" || return 1
	run -0 cat "$dir/after-enter" || return 1
	assert_output "exited 0 identical: Exited with status 0. What it wrote ($(wc -c <"$dir/editor.cpp") bytes) is quine.cpp, byte for byte." || return 1
}

# In each browser engine.
@test "Regenerate clicked with the literal folded leaves the result in the editor, runs it, and Download saves it" {
	typed_regenerated "${here}page/typed"
}

# In each browser engine.
@test "after a refused Regenerate the editor keeps the edit, and Download offers nothing" {
	refusal_offers_nothing "${here}page/refused"
}

@test "a faulty page whose Download offers a refused edit fails the refusal's check" {
	played faulty-download/refused
	run ! refusal_offers_nothing faulty-download/refused
}

# In each browser engine.
@test "Back to the original puts quine.cpp back in the folded editor, after an edit and after a refusal" {
	local page=$results/${here}page
	played "${here}page/typed"
	played "${here}page/refused"
	run ! cmp -s "$results/site/page/quine.cpp" "$page/typed/before-reset.cpp"
	same_bytes "$results/site/page/quine.cpp" "$page/typed/reset.cpp"
	run ! cmp -s "$results/site/page/quine.cpp" "$page/refused/editor.cpp"
	same_bytes "$results/site/page/quine.cpp" "$page/refused/reset.cpp"
}

# ran_early DIR: DIR's result ran, the editor holding it, marked
# unchecked, as soon as the bootstrap and C++11 had passed, while other
# standards were still being checked.
ran_early() {
	local dir=$results/$1
	played "$1" || return 1
	run -0 cat "$dir/early-state" || return 1
	assert_output unchecked || return 1
	run -0 cat "$dir/early-checks" || return 1
	assert_line --regexp '^done the bootstrap \(-std=c\+\+11\): done, ' || return 1
	assert_line --regexp '^done -std=c\+\+11: done, ' || return 1
	assert_line --regexp '^running -std=' || return 1
	run -0 cat "$dir/early-terminal" || return 1
	assert_output --regexp '^(running|waiting)$' || return 1
	same_bytes "$dir/editor.cpp" "$dir/early-editor.cpp" || return 1
}

# In each browser engine.
@test "the result runs as soon as the bootstrap and C++11 have passed, marked unchecked while the other standards are checked" {
	ran_early "${here}page/typed"
}

# In each browser engine.
@test "a result that a later standard refuses is taken back after it ran, as the tool refuses it" {
	taken_back "${here}page/later"
}

@test "a faulty page that leaves a refused result running fails the taken-back check" {
	played faulty-later/later
	run ! taken_back faulty-later/later
}

# In each browser engine.
@test "an added comment line is regenerated, and its program writes the new text and ends with 0 after Enter" {
	local dir=$results/${here}page/comment
	played "${here}page/comment"
	run -0 sed -n 3p "$dir/result.cpp"
	assert_output "// A line added in the page."
	run ! cmp -s "$dir/result.cpp" "$results/site/page/quine.cpp"
	run -0 cat "$dir/before-enter"
	assert_output waiting
	run -0 cat "$dir/screen"
	assert_output "$(shown "$dir/result.cpp")"
	run -0 cat "$dir/after-enter"
	assert_output "exited 0 identical: Exited with status 0. What it wrote ($(wc -c <"$dir/result.cpp") bytes) is quine.cpp, byte for byte."
}

# In each browser engine.
@test "the result is built and run in every standard the page's Clang takes, each check listed with its time" {
	every_standard "${here}page/comment"
}

@test "a faulty page that skips a standard fails the every-standard check" {
	played faulty-standard/comment
	run ! every_standard faulty-standard/comment
}

@test "an unused variable is refused with the compiler's warning and the standard, as the tool says it" {
	played page-edits/unused
	run -0 cat "$results/page-edits/unused/ok"
	assert_output false
	run -0 cat "$results/page-edits/unused/message"
	assert_line --index 0 "regenerate: quine.cpp: the result program does not build with clang++ -fno-exceptions -std=c++11 -Wall -Wextra -Wpedantic -Werror; file left as it was"
	assert_line --regexp "^    result\.cpp:[0-9]+:[0-9]+: error: unused variable 'Unused' \[-Werror,-Wunused-variable\]$"
	run -0 cat "$results/page-edits/unused/shown-message"
	assert_output "$(cat "$results/page-edits/unused/message")"
}

@test "a trigraph in a comment is refused in C++11, which reads trigraphs" {
	played page-edits/trigraph
	run -0 cat "$results/page-edits/trigraph/message"
	assert_line --index 0 "regenerate: quine.cpp: the result program does not build with clang++ -fno-exceptions -std=c++11 -Wall -Wextra -Wpedantic -Werror; file left as it was"
	assert_line --regexp "trigraph converted to '\|' character \[-Werror,-Wtrigraphs\]"
}

@test "a program that never ends is stopped at its limit, its worker ended, and the page answers meanwhile" {
	played page-edits/loop
	run -0 cat "$results/page-edits/loop/message"
	assert_output "regenerate: quine.cpp: the bootstrap program did not end within 10 s and was stopped; file left as it was"
	# The limit was waited for, and the page answered before the refusal came.
	run -0 awk '$1 >= 10 { print "waited" }' "$results/page-edits/loop/seconds"
	assert_output waited
	run -0 awk '$1 >= 2 { print "answered" }' "$results/page-edits/loop/answers"
	assert_output answered
	assert_file_empty "$results/page-edits/loop/program-workers"
}

@test "an edit typed inside the shown literal is replaced by the derived literal in the editor, and the page says so" {
	played page-edits/literal
	run -0 cat "$results/page-edits/literal/view"
	assert_output shown
	run -0 grep -c '#inclode' "$results/page-edits/literal/edit.cpp"
	run -0 cat "$results/page-edits/literal/state"
	assert_output regenerated
	same_bytes "$results/site/page/quine.cpp" "$results/page-edits/literal/result.cpp"
	run -0 cat "$results/page-edits/literal/message"
	assert_line --index 1 "The literal on line 6 is derived: what was typed inside it was replaced by the template, escaped."
}

@test "for each edit the page writes what the regenerate tool writes, byte for byte" {
	build_regenerate
	run -0 ls "$results/page-edits"
	assert_line native-top
	native_equal page-edits
}

@test "a faulty page whose splice is JavaScript escaping its own way fails the comparison with the tool" {
	build_regenerate
	run ! native_equal faulty-splice
}

@test "the page's standards, flags, limits and texts are the tool's rules, read from the page's module" {
	build_rules
	page_modules "$tmp/page"
	rules_equal "$tmp/page"
	run -0 cat "$tmp/page-rules"
	assert_line 'strict -Wall -Wextra -Wpedantic -Werror'
	assert_line --partial ' [c++17 c++1z] '
	assert_line 'NotItsOwnSource 120: what the program writes is not its own source with the literal filled'
}

@test "the page's code spells none of the tool's standards, flags or texts itself" {
	build_rules
	run -0 cat "$tmp/spelled"
	assert_line c++17
	assert_line -- -Werror
	assert_line 'left as it was'
	page_modules "$tmp/page"
	spells_none "$tmp/page"
}

@test "a faulty page whose module's rules leave out C++17, or whose code types a refusal itself, fails the rules' checks" {
	build_rules
	page_modules "$tmp/page"
	cp -r "$tmp/page" "$tmp/faulty-rules"
	perl -pi -e 's/(this\.kept \?\?= )(JSON\.parse\(.*\));$/$1((r) => ({ ...r, standards: r.standards.filter((s) => s[0] !== "c++17") }))($2);/' \
		"$tmp/faulty-rules/splice.js"
	run -1 cmp -s "$tmp/page/splice.js" "$tmp/faulty-rules/splice.js"
	run ! rules_equal "$tmp/faulty-rules"
	cp -r "$tmp/page" "$tmp/faulty-text"
	# A refusal typed again, one word changed.
	sed -i "s/say('NotItsOwnSource')/'what the program writes is not its own source with its literal filled'/" \
		"$tmp/faulty-text/regenerate.js"
	run -1 cmp -s "$tmp/page/regenerate.js" "$tmp/faulty-text/regenerate.js"
	run ! spells_none "$tmp/faulty-text"
}

# In each browser engine.
@test "a link to an edit holds it after # alone, and opens the playground on it, not regenerated, with only the page's own requests" {
	link_opens "${here}page/link"
	assert_file_empty "$results/${here}page/outside"
}

# bad_links DIR: each spoilt link of DIR, opened afresh, opened the
# playground on quine.cpp as it is, saying why the edit could not be read.
bad_links() {
	local name why
	played "$1" || return 1
	while IFS='|' read -r name why; do
		run -0 cat "$results/$1/$name/state" || return 1
		assert_output failed || return 1
		run -0 cat "$results/$1/$name/message" || return 1
		assert_output --regexp "^This page's address holds an edit that could not be read \($why\): the editor holds quine\.cpp as it is\.\$" || return 1
		same_bytes "$results/site/page/quine.cpp" "$results/$1/$name/editor.cpp" || return 1
	done <<-'TABLE'
		cut-short|its edit was cut short or changed: [0-9]+ characters of base64url, where [0-9]+ bytes take [0-9]+
		cut-in-its-length|it does not say how long its edit is
		not-base64url|its edit is not base64url
		not-utf-8|its edit is not UTF-8 text
	TABLE
}

# In each browser engine.
@test "a link cut short, or spoilt, opens the playground on quine.cpp and says why its edit could not be read" {
	bad_links "${here}page/bad-links"
}

# link_during DIR: a link opened while a clicked Regenerate ran waited for
# its end: the page said that Regenerate's words to the end, then opened
# the link's edit in the editor, not regenerated.
link_during() {
	local dir=$results/$1
	played "$1" || return 1
	# What the page said, word for word: shown where the case fails.
	cat "$dir/words"
	run -0 cat "$dir/states" || return 1
	assert_output "running unchecked regenerated linked" || return 1
	same_bytes "$dir/linked.cpp" "$dir/editor.cpp" || return 1
	run -0 cat "$dir/message" || return 1
	assert_output "Opened from a link with an edit of quine.cpp ($(wc -c <"$dir/linked.cpp") bytes), not regenerated: Regenerate builds it and runs it in the terminal." || return 1
}

# In each browser engine.
@test "a link opened while a Regenerate runs waits for its end, then opens its edit, not regenerated" {
	link_during "${here}page/link-during"
}

@test "a faulty page whose link sends the edit to the server fails the link's check" {
	played faulty-link/link
	run ! link_opens faulty-link/link
}

# replayed DIR: in DIR's tab, isolated but without SharedArrayBuffer, the
# program ran to its pause, and Enter ended it, quine.cpp written once.
replayed() {
	local dir=$results/$1
	played "$1" || return 1
	run -0 cat "$dir/conditions" || return 1
	assert_output "isolated true, SharedArrayBuffer undefined" || return 1
	run -0 cat "$dir/before-enter" || return 1
	assert_output waiting || return 1
	run -0 cat "$dir/screen" || return 1
	assert_output "$(shown "$results/site/page/quine.cpp")" || return 1
	run -0 cat "$dir/after-enter" || return 1
	assert_output "exited 0 identical: Exited with status 0. What it wrote ($(wc -c <"$results/site/page/quine.cpp") bytes) is quine.cpp, byte for byte." || return 1
}

# In each browser engine.
@test "where the engine has no SharedArrayBuffer in an isolated page, the program still runs to its pause, and Enter ends it" {
	replayed "${here}page/no-shared-memory"
}

@test "the terminal's verdict says when what the program wrote is not the text it was built from" {
	verdict_differs page/verdict
}

@test "a faulty page whose verdict is always byte for byte fails the verdict check" {
	played faulty-verdict/verdict after-enter
	run ! verdict_differs faulty-verdict/verdict
}

@test "no request leaves the page's origin, the compiler's files included" {
	local played
	for played in page page-edits; do
		assert_file_empty "$results/$played/outside"
		run -0 grep -c '/immutable/yowasp-clang-[^/]*/llvm.core.wasm$' "$results/$played/requests"
		assert_file_empty "$results/$played/page-errors"
	done
}

@test "the compiler is fetched once the editor opens, before any Regenerate, its bytes shown as they come, and not again after a reload" {
	run -0 grep -c '/playground/splice.wasm$' "$results/page/requests-at-open"
	run -1 grep '/immutable/yowasp-clang-' "$results/page/requests-at-open"
	played page/editor
	run -0 grep -c '/immutable/yowasp-clang-[^/]*/llvm.core.wasm$' "$results/page/editor/requests"
	run -0 cat "$results/page/comment/progress"
	assert_output --regexp '^([0-9]+) \1$'
	# Each of its LLVM files once before the reload, by all the page's
	# compilers together (each imports the small bundle.js); none after.
	run -0 grep -c '/immutable/yowasp-clang-[^/]*/llvm.core.wasm$' "$results/page/reload/requests-before"
	assert_output 1
	run -0 sh -c "grep '/immutable/yowasp-clang-[^/]*/llvm' \"\$1\" | sort | uniq -d" sh "$results/page/reload/requests-before"
	assert_output ''
	played page/reload
	run -0 cat "$results/page/reload/ok"
	assert_output true
	run -1 grep '/immutable/yowasp-clang-[^/]*/llvm' "$results/page/reload/requests-after"
}
