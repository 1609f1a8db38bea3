#!/usr/bin/env bats
# The page's build (cmake/Web.cmake) where the builder's home is no place
# to write: npm ci, which installs the page's packages, keeps its cache in
# the build tree. Registered in the wasi leg, which builds the page; npm
# fetches from its registry, as the leg's own build does.

setup() {
	load lib/run
	load lib/bytes
	root=$(dirname "$QUINE_SOURCE")
	tmp=$BATS_TEST_TMPDIR
	command -v npm >/dev/null || skip "npm is not installed, to install the page's packages"
	: "${QUINE_NODE_MODULES:?QUINE_NODE_MODULES must name the folder of the npm packages of the page}"
}

@test "the page builds with HOME where nothing can be made, npm's cache in the build tree" {
	local build=$tmp/build
	# Nothing can be made under /proc, not even by root: mkdir fails there
	# as on a read-only HOME.
	local home=/proc/no-such-home
	run ! mkdir -p "$home/.npm"
	bounded cmake -S "$root" -B "$build" --toolchain "$root/cmake/wasi.cmake" \
		-DQUINE_DEVELOPER_MODE=OFF --log-level=WARNING >"$tmp/configure.log"
	# The leg's own build has fetched the packages into its cache: a copy
	# of it spares the registry a second download of every one.
	local leg_cache
	leg_cache=$(dirname "$QUINE_NODE_MODULES")/npm-cache
	[[ ! -d $leg_cache ]] || cp -R "$leg_cache" "$build/npm-cache"
	HOME=$home bounded cmake --build "$build" --target web >"$tmp/build.log" 2>&1 ||
		{ tail -20 "$tmp/build.log" >&2; return 1; }
	assert_dir_exists "$build/npm-cache/_cacache"
	assert_file_exists "$build/web/index.html"
	assert_file_exists "$build/web/vendor/xterm/xterm.mjs"
	same_bytes "$build/quine.wasm" "$build/web/quine.wasm"
}
