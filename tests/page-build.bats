#!/usr/bin/env bats
# The page's build (cmake/Web.cmake) where the builder's home is no place
# to write: npm ci, which installs the page's packages, keeps its cache in
# the build tree. Its bundle (web/build.mjs), made again with no network,
# and the bytes module that the bundles share (web/bytes.js), counting as
# the tool counts. Registered in the wasi leg, which builds the page; npm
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
	assert_file_exists "$build/web/main.js"
	assert_file_contains "$build/web/vendor/README" '^@xterm/xterm '
	same_bytes "$build/quine.wasm" "$build/web/quine.wasm"
}

# The page's scripts and style sheets, and what vendor/ holds, one a line
# as PATH SIZE SHA-256, below DIR.
bundle_of() {
	(cd "$1" && find main.* worker.js playground/*.js playground/*.css vendor -type f -printf '%p %s ' \
		-exec sha256sum {} \; | sed 's/ \([0-9a-f]*\)  .*/ \1/' | LC_ALL=C sort)
}

@test "the bundle is made again with no network at all, the same bytes, each bundled package's licence beside it" {
	: "${QUINE_WEB:?QUINE_WEB must name the built page}"
	run unshare -n true
	((status == 0)) || skip "no network namespace can be made here, to bundle without one: unshare -n says: $output"
	local compiler
	compiler=$(cd "$QUINE_WEB" && echo immutable/yowasp-clang-*)
	returns_ 0 bounded unshare -n "$QUINE_NODE" "$root/web/build.mjs" "$QUINE_NODE_MODULES/node_modules" \
		"$tmp/web" "$compiler" "$tmp/web.d"
	bundle_of "$QUINE_WEB" >"$tmp/built"
	bundle_of "$tmp/web" >"$tmp/again"
	diff -u "$tmp/built" "$tmp/again"
	# No script imports another, nor anything from a package's folder (the
	# import map is gone): the one import left is the compiler's own, at
	# run time (import(...)).
	local static_import="\\bimport *([{*\"']|[A-Za-z_\$][A-Za-z0-9_\$]* *from)"
	run grep -l -E "$static_import" "$tmp/web/main.js" "$tmp/web/worker.js" "$tmp/web"/playground/*.js
	assert_failure
	run grep -l -E "$static_import" "$root/web/main.js"
	assert_success
	run grep -c importmap "$root/web/index.html"
	assert_output 0
	# Each worker that web/'s modules start is a script the bundle made:
	# a new one needs its line in web/build.mjs. new URL(NAME,
	# import.meta.url) is beside the module, a bare NAME beside the page.
	local started at module name workers=0
	while IFS= read -r started; do
		module=${started%%:*}
		name=${started#*\'}
		name=${name%\'}
		at=.
		[[ $started != *'new URL('* ]] || at=$(dirname "$module")
		echo "$module starts ${at#./}/$name"
		assert_file_exists "$tmp/web/$at/$name"
		workers=$((workers + 1))
	done < <(cd "$root/web" && grep -o -r -E "Worker\((new URL\()?'[^']+'" --include='*.js' .)
	((workers >= 3))
	# vendor/README lists the packages in the bundles: each one esbuild
	# read (a package whose code is all left out is not there), and each
	# that web/'s modules import by name.
	sed -n 's|.*/node_modules/\(@[^/]*/[^/]*\)/.*|\1|p; t; s|.*/node_modules/\([^@/][^/]*\)/.*|\1|p' "$tmp/web.d" |
		LC_ALL=C sort -u >"$tmp/read"
	sed -n 's/^\([^ ]*\) [^ ]* (.*/\1/p' "$tmp/web/vendor/README" | LC_ALL=C sort >"$tmp/listed"
	run comm -13 "$tmp/read" "$tmp/listed"
	assert_output ''
	cat "$root"/web/*.js "$root"/web/playground/*.js |
		sed -n -E "s#^(import|.* from) '(@[^/']*/[^/']*|[^@./'][^/']*)[^']*';\$#\2#p" |
		LC_ALL=C sort -u >"$tmp/imported"
	assert_file_contains "$tmp/imported" '^@xterm/xterm$'
	run comm -23 "$tmp/imported" "$tmp/listed"
	assert_output ''
	local package
	while IFS= read -r package; do
		compgen -G "$tmp/web/vendor/$package/LICENSE*" >/dev/null || { echo "no licence for $package" >&2; return 1; }
	done <"$tmp/listed"
}

@test "the page's bytes module puts chunks together, and counts the first difference from 1 as the tool's splice does" {
	: "${QUINE_WEB:?QUINE_WEB must name the built page}"
	# Each pair A|B (printf's escapes): bytes.js's first difference is the
	# N of the splice's "byte N, line M", for the whole and piece by piece.
	cat >"$tmp/check.mjs" <<'JS'
const [root, web, ...pairs] = process.argv.slice(2);
const { readFile } = await import('node:fs/promises');
const { concat, same, firstDifference, Comparison } = await import(`${root}/web/bytes.js`);
const { Splice } = await import(`${root}/web/playground/splice.js`);
const splice = new Splice(await WebAssembly.compile(await readFile(`${web}/playground/splice.wasm`)));
const encoder = new TextEncoder();
const bytes = (text) => encoder.encode(JSON.parse(`"${text}"`));
for (const pair of pairs) {
  const [a, b] = pair.split('|').map(bytes);
  const tool = Number(/^byte (\d+),/.exec(splice.firstDifference(a, b))[1]);
  const pieces = [];
  for (let at = 0; at < b.length; at += 2) pieces.push(b.subarray(at, at + 2));
  const running = new Comparison(a);
  for (const piece of pieces) running.take(piece);
  console.log(`${pair}: tool ${tool}, page ${firstDifference(a, b)}, piece by piece ${running.firstDifference()}, ` +
    `same ${same(a, b)} ${running.same()}, put together ${same(concat(pieces), b)}`);
}
console.log(`alike: ${same(bytes('ab'), bytes('ab'))} ${same(new Uint8Array(0), new Uint8Array(0))}`);
JS
	run "$QUINE_NODE" "$tmp/check.mjs" "$root" "$QUINE_WEB" \
		'ab\ncd|ab\nce' 'ab|abc' 'abc|ab' '|x' 'x|' 'caf\u00e9!|cafe!' 'one\ntwo\nthree|one\ntwo\nthreE'
	assert_success
	local pair tool
	for pair in 'ab\ncd|ab\nce:5' 'ab|abc:3' 'abc|ab:3' '|x:1' 'x|:1' 'caf\u00e9!|cafe!:4' 'one\ntwo\nthree|one\ntwo\nthreE:13'; do
		tool=${pair##*:}
		assert_line "${pair%:*}: tool $tool, page $tool, piece by piece $tool, same false false, put together true"
	done
	assert_line 'alike: true true'
}
