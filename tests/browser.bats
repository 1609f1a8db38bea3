#!/usr/bin/env bats
# The page (web/, built by the target web) in a real browser, each case in
# each engine of Debian's (QUINE_BROWSER: Chromium, Firefox ESR, WebKitGTK;
# tests/lib/browsers.mjs starts them), driven through
# tests/bin/browser-check.mjs, with the page served by web/serve.mjs on
# 127.0.0.1. Registered only in the
# wasi leg, where the module and the page are built. The cases of typing put
# a module of the suite's own in the program's place, built by the case with
# the leg's compiler (tests/fixtures/reads.cpp: it writes back each read), so
# that the bytes the program got are compared exactly.

setup() {
	load lib/run
	load lib/bytes
	: "${QUINE_WEB:?QUINE_WEB must name the built page}"
	: "${QUINE_NODE_MODULES:?QUINE_NODE_MODULES must name the folder of the npm packages of the page}"
	: "${QUINE_NODE:?QUINE_NODE must name node}"
	root=$(dirname "$QUINE_SOURCE")
	# The engine: QUINE_BROWSER's (each case is registered once for each),
	# Chromium where unset; one not installed is skipped, named.
	engine=${QUINE_BROWSER:-chromium}
	local missing
	missing=$("$QUINE_NODE" --input-type=module -e \
		'const { missing } = await import(process.argv[1]); console.log(missing(process.argv[2]) ?? "")' \
		"$root/tests/lib/browsers.mjs" "$engine")
	[[ -z $missing ]] || skip "$missing"
	tmp=$BATS_TEST_TMPDIR
}

teardown() {
	[[ -z ${server:-} ]] || kill "$server" 2>/dev/null || true
}

# serve FOLDER [OPTION...]: serves FOLDER on a free port of 127.0.0.1 until
# the case ends; sets url.
serve() {
	if [[ -n ${server:-} ]]; then
		kill "$server" 2>/dev/null || true
		wait "$server" 2>/dev/null || true
	fi
	# A file of each server's own: what an earlier one writes as it ends
	# never lands in the next one's.
	local said=$tmp/server.$((++served))
	"$QUINE_NODE" "$root/web/serve.mjs" "$@" >"$said" 2>&1 &
	server=$!
	wait_until grep -q '^http://' "$said"
	url=$(grep -m 1 '^http://' "$said")
	echo "serving $1 at $url"
}

# module_of SOURCE MODULE [FLAG...]: builds SOURCE into MODULE with the
# leg's own compiler and flags (cmake/wasi.cmake's), and FLAGs.
module_of() {
	local flags
	read -r -a flags <<<"$QUINE_CXX_BUILD_FLAGS"
	"$QUINE_CXX" --target=wasm32-wasi -Os "${flags[@]}" "${@:3}" -s -o "$2" "$1"
}

# typed KEYS: the page, with tests/fixtures/reads.cpp's module in place of
# the program's, served; KEYS (a JSON list, see browser-check.mjs) typed
# once it waits. The bytes it read are left in $tmp/got, the terminal's
# text in $tmp/got.screen; browser-check.mjs's lines in $output.
typed() {
	local page=$tmp/reads
	rm -rf "$page"
	cp -r "$QUINE_WEB" "$page"
	module_of "$root/tests/fixtures/reads.cpp" "$page/quine.wasm"
	serve "$page"
	run -0 timeout -k 5 $((3 * QUINE_WAIT_LIMIT)) "$QUINE_NODE" "$root/tests/bin/browser-check.mjs" type "$url" "$tmp/got" "$1"
	echo "$output"
}

# check MODE: browser-check.mjs in MODE on the page served; its own waits
# have the suite's limit, the whole check three times that.
check() {
	timeout -k 5 $((3 * QUINE_WAIT_LIMIT)) "$QUINE_NODE" "$root/tests/bin/browser-check.mjs" "$1" "$url"
}

@test "in a browser the terminal shows quine.cpp exactly, no status before Enter, and Enter ends it with status 0" {
	local size
	size=$(lf "$QUINE_SOURCE" | wc -c)
	serve "$QUINE_WEB"
	run -0 check run
	echo "$output"
	assert_line "after Enter: exited: Exited with status 0. What it wrote ($size bytes) is quine.cpp, byte for byte."
}

@test "served without the cross-origin isolation headers the page says what it needs and runs nothing" {
	serve "$QUINE_WEB" --no-isolation
	run -0 check unisolated
	echo "$output"
	assert_output --partial 'status: unavailable: This page cannot run the program here'
	assert_output --partial 'Cross-Origin-Embedder-Policy: require-corp'
}

@test "in an engine that isolates nothing, with the headers sent, the page replays the program rather than blame them" {
	[[ $engine != webkit ]] || skip "WebDriver cannot take SharedArrayBuffer and the isolation away before the page's scripts run"
	local size
	size=$(lf "$QUINE_SOURCE" | wc -c)
	serve "$QUINE_WEB"
	run -0 check not-isolating
	echo "$output"
	assert_line 'conditions: isolated false, SharedArrayBuffer undefined'
	refute_output --partial 'Cross-Origin'
	assert_line "after Enter: exited: Exited with status 0. What it wrote ($size bytes) is quine.cpp, byte for byte."
}

@test "opened from disk, the page says that it has to be served, and with what" {
	url="file://$QUINE_WEB/index.html"
	run -0 check from-disk
	echo "$output"
	assert_output --partial 'status: unavailable: This page has to be served over HTTP'
	assert_output --partial 'Cross-Origin-Embedder-Policy: require-corp'
	assert_output --partial 'node web/serve.mjs FOLDER'
}

@test "a program without its pause fails the browser check: it ends before Enter" {
	# quine.cpp with the pause taken out of the program and its template:
	# still a program that writes its own source.
	local faulty=$tmp/faulty
	cp -r "$QUINE_WEB" "$faulty"
	lf "$QUINE_SOURCE" | sed -e 's/\\tstd::cin.ignore();\\n//' -e '/^\tstd::cin.ignore();$/d' >"$faulty/quine.cpp"
	run ! cmp -s "$QUINE_SOURCE" "$faulty/quine.cpp"
	# Built with the leg's own flags (cmake/wasi.cmake's).
	module_of "$faulty/quine.cpp" "$faulty/quine.wasm"
	returns_ 0 bounded "${QUINE_RUNNER[@]}" "$faulty/quine.wasm" </dev/null >"$tmp/out"
	same_bytes "$faulty/quine.cpp" "$tmp/out"

	serve "$faulty"
	QUINE_SOURCE=$faulty/quine.cpp run -1 check run
	echo "$output"
	assert_output --partial "expected the program to wait for Enter, but the status is exited"
}

# The keys below as browser-check.mjs types them.
enter='{"press": "Enter"}'
backspace='{"press": "Backspace"}'
ctrl_d='{"press": "d", "with": ["Control"]}'

@test "in a browser Ctrl-D hands over the line typed without a line feed, and on an empty line ends the input" {
	typed '["abc", '"$ctrl_d"', '"$ctrl_d"']'
	assert_line 'reads: 3 0'
	printf abc >"$tmp/expected"
	same_bytes "$tmp/expected" "$tmp/got"
}

@test "in a browser the page shows the status the program ended with and that what it wrote is not quine.cpp" {
	local size
	size=$(lf "$QUINE_SOURCE" | wc -c)
	typed '["ab", '"$enter"', '"$ctrl_d"']'
	# "3:ab\n" and "0:", from the module that ends with status 1.
	# Bytes counted from 1, as the regenerate tool counts them.
	assert_line "end: exited: Exited with status 1. What it wrote (7 bytes) is not quine.cpp ($size bytes): they differ first at byte 1."
	assert_line 'exit status: 1'
}

@test "in a browser the verdict sees a start of quine.cpp, more than it, and a byte changed, counting bytes from 1" {
	# The program writes quine.cpp; the page judges it against the text
	# served beside it, here made to differ. Each row: how the text is
	# made from quine.cpp, then where the page is to say they first differ
	# (SIZE: quine.cpp's size).
	local size row make at
	size=$(lf "$QUINE_SOURCE" | wc -c)
	local -a rows=(
		"head -c -1|SIZE"                         # it writes more than the text: the text's last byte too
		"sed -z 's/\$/x/'|SIZE+1"                 # it writes the text's start only: all but an added x
		"sed -z '1s/^./@/'|1"                     # the first byte changed
		"sed -z 's/.\$/@/'|SIZE"                  # the last byte changed
	)
	for row in "${rows[@]}"; do
		IFS='|' read -r make at <<<"$row"
		at=$((${at//SIZE/$size}))
		rm -rf "$tmp/judged"
		cp -r "$QUINE_WEB" "$tmp/judged"
		lf "$QUINE_SOURCE" | eval "$make" >"$tmp/judged/quine.cpp"
		run ! cmp -s "$tmp/judged/quine.cpp" <(lf "$QUINE_SOURCE")
		serve "$tmp/judged"
		run -0 check enter
		echo "$output"
		assert_line "end: exited differs: Exited with status 0. What it wrote ($size bytes) is not quine.cpp ($(wc -c <"$tmp/judged/quine.cpp") bytes): they differ first at byte $at."
	done
}

@test "in a browser Backspace takes back a whole character, however many bytes and cells it takes" {
	# An emoji (4 bytes, 2 cells), a letter and its accent (2 code points),
	# an emoji with its skin tone (2 code points, 8 bytes), a tab (up to 8
	# cells), and a wide character at a row's end, wrapped to the next.
	local wide
	wide=$(printf 'x%.0s' {1..119})
	# Each line is typed once the last one is written back.
	typed '["a😀", '"$backspace"', "b", '"$enter"', {"shown": "3:ab"},
		"e\u0301x", '"$backspace"', '"$backspace"', "y", '"$enter"', {"shown": "2:y"},
		"👍🏽", '"$backspace"', "z", '"$enter"', {"shown": "2:z"},
		"t\t", '"$backspace"', "u", '"$enter"', {"shown": "3:tu"},
		"'"$wide"'界", '"$backspace"', "v", '"$enter"', {"shown": "v"}, '"$ctrl_d"']'
	assert_line 'reads: 3 2 2 3 121 0'
	printf 'ab\ny\nz\ntu\n%sv\n' "$wide" >"$tmp/expected"
	same_bytes "$tmp/expected" "$tmp/got"
	# Each line is shown as it ends up, then what the program wrote back.
	printf 'ab\n3:ab\ny\n2:y\nz\n2:z\ntu\n3:tu\n%sv\n121:%sv\n0:\n' "$wide" "$wide" >"$tmp/expected.screen"
	same_bytes "$tmp/expected.screen" "$tmp/got.screen"
}

@test "in a browser cursor and function keys, Escape, Alt with a key and the terminal's replies type nothing" {
	# The replies, as xterm.js sends them: a colour (OSC, ended by ST, then
	# by BEL), the device's attributes (CSI with a private marker), a
	# setting (DCS); a paste's brackets keep the text between them.
	typed '["ab", {"press": "ArrowLeft"}, {"press": "ArrowRight"}, {"press": "ArrowUp"}, {"press": "ArrowDown"},
		{"press": "Home"}, {"press": "End"}, {"press": "Delete"}, {"press": "PageUp"}, {"press": "F1"}, {"press": "F12"},
		{"press": "Escape"}, {"press": "x", "with": ["Alt"]}, {"press": "ArrowLeft", "with": ["Shift"]},
		{"input": "\u001b]11;rgb:0000/0000/0000\u001b\\"}, {"input": "\u001b]10;rgb:ffff/ffff/ffff\u0007"},
		{"input": "\u001b[?1;2c"}, {"input": "\u001bP1$r0m\u001b\\"},
		{"input": "\u001b[200~c\u001b[201~"}, "d", '"$enter"', '"$ctrl_d"']'
	assert_line 'reads: 5 0'
	printf 'abcd\n' >"$tmp/expected"
	same_bytes "$tmp/expected" "$tmp/got"
	assert_line --regexp '^end: exited: '
}

@test "in a browser a line of 10,000 bytes reaches the program whole, in several reads" {
	local line
	line=$(printf 'x%.0s' {1..9999})
	typed '["'"$line"'", '"$enter"', '"$ctrl_d"']'
	printf '%s\n' "$line" >"$tmp/expected"
	same_bytes "$tmp/expected" "$tmp/got"
	assert_line --regexp '^reads: ([0-9]+ ){2,}0$'
}

@test "in a browser a long line of multibyte characters is read in pieces that each end where a character ends" {
	# 2, 3 and 4 bytes a character: whatever a piece's size, some boundary
	# falls inside a character unless the page cuts before it.
	local line
	line=$(printf 'é€😀%.0s' {1..1500})
	typed '["'"$line"'", '"$enter"', '"$ctrl_d"']'
	printf '%s\n' "$line" >"$tmp/expected"
	same_bytes "$tmp/expected" "$tmp/got"
	assert_line --regexp '^reads: ([0-9]+ ){2,}0$'
	refute_line --partial 'holds part of a UTF-8 character'
}

@test "in a browser Ctrl-W, Ctrl-U and Ctrl-V edit the line, and other control characters are typed" {
	# Each row: the keys of one line, and the bytes it is to reach the
	# program as. Lines typed ahead reach it one to a read.
	local -a keys=(
		'"one two  ", {"press": "w", "with": ["Control"]}, "three"'
		'"gone", {"press": "u", "with": ["Control"]}, "kept"'
		'{"press": "v", "with": ["Control"]}, '"$ctrl_d"', {"press": "v", "with": ["Control"]}, '"$backspace"
		'{"press": "Tab"}, {"press": "a", "with": ["Control"]}, {"press": "g", "with": ["Control"]}'
	)
	local -a lines=('one three' kept $'\x04\x7f' $'\t\x01\x07')
	local all='' row expected=$tmp/expected sizes=''
	: >"$expected"
	for row in "${!keys[@]}"; do
		all+="${keys[row]}, $enter, "
		printf '%s\n' "${lines[row]}" >>"$expected"
		sizes+="$((${#lines[row]} + 1)) "
	done
	typed "[$all$ctrl_d]"
	same_bytes "$expected" "$tmp/got"
	assert_line "reads: ${sizes}0"
}

@test "in a browser every printable ASCII character typed, the space too, is echoed and reaches the program as typed" {
	# Typed key by key, then as one piece of text (as a paste or an input
	# method gives it); each line is written back before the next.
	local text='' code json
	for code in {32..126}; do
		text+=$(printf "\\x$(printf %x "$code")")
	done
	((${#text} == 95))
	json=${text//\\/\\\\}
	json=${json//\"/\\\"}
	typed '[{"keys": "'"$json"'"}, '"$enter"', {"shown": "96:'"$json"'"}, "'"$json"'", '"$enter"', '"$ctrl_d"']'
	assert_line 'reads: 96 96 0'
	printf '%s\n%s\n' "$text" "$text" >"$tmp/expected"
	same_bytes "$tmp/expected" "$tmp/got"
	printf '%s\n96:%s\n%s\n96:%s\n0:\n' "$text" "$text" "$text" "$text" >"$tmp/expected.screen"
	same_bytes "$tmp/expected.screen" "$tmp/got.screen"
}

@test "in a browser Ctrl-C and Ctrl-backslash end the program as their signals do, before it reads the line" {
	local key shown code
	for key in 'c Ctrl-C 130' 'Backslash Ctrl-\ 131'; do
		read -r key shown code <<<"$key"
		typed '["typed", {"press": "'"$key"'", "with": ["Control"]}]'
		assert_line --partial "end: interrupted: Ended by $shown, as its signal ends a console program (a shell reports status $code)."
		assert_line 'exit status: none'
		assert_line 'reads: '
		assert_file_empty "$tmp/got"
	done
}

@test "in a browser a program that traps is shown stopped by a fault, with no exit status" {
	local page=$tmp/trap
	cp -r "$QUINE_WEB" "$page"
	printf '%s\n' '#include <stdlib.h>' '#include <unistd.h>' \
		'int main() { write(1, "before\n", 7); abort(); }' >"$tmp/trap.cpp"
	module_of "$tmp/trap.cpp" "$page/quine.wasm"
	serve "$page"
	run -0 check ends
	echo "$output"
	assert_line --regexp '^end: trapped: Stopped by a fault \(a WebAssembly trap: .+\), as a crash ends a native program. What it wrote \(7 bytes\) is not quine.cpp'
	assert_line 'exit status: none'
}

@test "in a browser Ctrl-C ends a program that is busy and never reads" {
	local page=$tmp/busy
	cp -r "$QUINE_WEB" "$page"
	printf '%s\n' 'int main() { for (volatile int i = 0;; i = i + 1) {} }' >"$tmp/busy.cpp"
	module_of "$tmp/busy.cpp" "$page/quine.wasm"
	serve "$page"
	run -0 check interrupt
	echo "$output"
	assert_line --partial 'end: interrupted: Ended by Ctrl-C'
	assert_line 'exit status: none'
}

@test "in a browser a program that writes without end keeps the page's memory bounded, and Ctrl-C ends it" {
	[[ $engine == chromium ]] || skip "the page's memory is read through Chromium's DevTools protocol, which $engine has not"
	local page=$tmp/flood
	cp -r "$QUINE_WEB" "$page"
	module_of "$root/tests/fixtures/flood.cpp" "$page/quine.wasm"
	serve "$page"
	run -0 check flood
	echo "$output"
	assert_line --partial 'end: interrupted: Ended by Ctrl-C'
	assert_line --regexp '^after Ctrl-C, the page.s memory: '
	assert_line --regexp '^the terminal shows [0-9]+ whole lines, numbered one after another'
	assert_line 'the first 1048576 bytes it wrote are its numbered lines, byte for byte'
}

@test "in a browser a program that writes 200,000 lines and ends has every byte counted and its last line shown" {
	# Each line a write of its own: the terminal keeps up, so that writes
	# fall anywhere in the ring, some across its end.
	local page=$tmp/lines count=200000 size
	cp -r "$QUINE_WEB" "$page"
	module_of "$root/tests/fixtures/flood.cpp" "$page/quine.wasm" -DLINES=$count -DBLOCK=64
	size=$(seq "$count" | awk '{ size += length("line " $0 ": a program that writes without end") + 1 } END { print size }')
	serve "$page"
	run -0 check lines
	echo "$output"
	assert_line "end: exited: Exited with status 0. What it wrote ($size bytes) is not quine.cpp ($(lf "$QUINE_SOURCE" | wc -c) bytes): they differ first at byte 1."
	assert_line "last line shown: line $count: a program that writes without end"
	assert_line 'the first 1048576 bytes it wrote are its numbered lines, byte for byte'
}

@test "in a browser a program that asks the terminal for the largest counts is shown, and ends" {
	# Repeats, inserted and deleted lines, scrolls and tabs back, each of
	# 2,147,483,647: xterm.js carries them out one at a time.
	local page=$tmp/counts
	cp -r "$QUINE_WEB" "$page"
	module_of "$root/tests/fixtures/counts.cpp" "$page/quine.wasm"
	serve "$page"
	run -0 check ends
	echo "$output"
	assert_line --regexp '^end: exited: Exited with status 0\. What it wrote \([0-9]+ bytes\) is not quine.cpp'
	assert_line 'last line shown: after'
}
