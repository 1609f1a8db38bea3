#!/usr/bin/env bats
# The page (web/, built by the target web) in a real browser: Debian's
# Chromium, headless, driven by puppeteer-core through tests/bin/browser-check.mjs,
# with the page served by web/serve.mjs on 127.0.0.1. Registered only in the
# wasi leg, where the module and the page are built.

setup() {
	load lib/run
	load lib/bytes
	: "${QUINE_WEB:?QUINE_WEB must name the built page}"
	: "${QUINE_NODE_MODULES:?QUINE_NODE_MODULES must name the folder of the npm packages of the page}"
	: "${QUINE_NODE:?QUINE_NODE must name node}"
	if [[ -z ${QUINE_CHROMIUM:-} ]] && ! command -v chromium >/dev/null; then
		skip "Chromium is not installed (Debian: chromium), nor named by QUINE_CHROMIUM"
	fi
	root=$(dirname "$QUINE_SOURCE")
	tmp=$BATS_TEST_TMPDIR
}

teardown() {
	[[ -z ${server:-} ]] || kill "$server" 2>/dev/null || true
}

# serve FOLDER [OPTION...]: serves FOLDER on a free port of 127.0.0.1 until
# the case ends; sets url.
serve() {
	"$QUINE_NODE" "$root/web/serve.mjs" "$@" >"$tmp/server" 2>&1 &
	server=$!
	wait_until grep -q '^http://' "$tmp/server"
	url=$(head -1 "$tmp/server")
	echo "serving $1 at $url"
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

@test "a program without its pause fails the browser check: it ends before Enter" {
	# quine.cpp with the pause taken out of the program and its template:
	# still a program that writes its own source.
	local faulty=$tmp/faulty
	cp -r "$QUINE_WEB" "$faulty"
	lf "$QUINE_SOURCE" | sed -e 's/\\tstd::cin.ignore();\\n//' -e '/^\tstd::cin.ignore();$/d' >"$faulty/quine.cpp"
	run ! cmp -s "$QUINE_SOURCE" "$faulty/quine.cpp"
	# Built with the leg's own flags (cmake/wasi.cmake's).
	local flags
	read -r -a flags <<<"$QUINE_CXX_BUILD_FLAGS"
	"$QUINE_CXX" --target=wasm32-wasi -Os "${flags[@]}" -s -o "$faulty/quine.wasm" "$faulty/quine.cpp"
	returns_ 0 bounded "${QUINE_RUNNER[@]}" "$faulty/quine.wasm" </dev/null >"$tmp/out"
	same_bytes "$faulty/quine.cpp" "$tmp/out"

	serve "$faulty"
	QUINE_SOURCE=$faulty/quine.cpp run -1 check run
	echo "$output"
	assert_output --partial "expected the program to wait for Enter, but the status is exited"
}
