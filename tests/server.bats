#!/usr/bin/env bats
# web/serve.mjs, the page's server, as a hostile client and a careless
# user try it: requests go out byte for byte through tests/bin/http-request.mjs
# (node's own sockets; no curl needed). Registered in the wasi leg, beside
# the page it serves.
# shellcheck disable=SC2154 # bats' run --separate-stderr sets stderr

setup() {
	load lib/run
	load lib/bytes
	: "${QUINE_NODE:?QUINE_NODE must name node}"
	root=$(dirname "$QUINE_SOURCE")
	tmp=$BATS_TEST_TMPDIR
	# The folder served, and a secret beside it that must never come out.
	site=$tmp/site
	mkdir -p "$site/sub" "$site/immutable/pkg-1.0"
	printf '<p>index</p>\n' >"$site/index.html"
	printf 'in a sub-folder\n' >"$site/sub/index.html"
	printf 'versioned bytes\n' >"$site/immutable/pkg-1.0/file.js"
	printf 'the secret outside the folder\n' >"$tmp/secret"
}

teardown() {
	[[ -z ${server:-} ]] || kill "$server" 2>/dev/null || true
}

# serve [OPTION...] FOLDER: starts the server in the background until the
# case ends; sets port from the address it prints first.
serve() {
	"$QUINE_NODE" "$root/web/serve.mjs" "$@" >"$tmp/server.out" 2>"$tmp/server.err" &
	server=$!
	wait_until has_first_line_or_ended
	[[ -s $tmp/server.out ]] || { cat "$tmp/server.err" >&2; return 1; }
	local url
	url=$(head -1 "$tmp/server.out")
	[[ $url =~ ^http://127\.0\.0\.1:([0-9]+)/$ ]] || { echo "not an address: $url" >&2; return 1; }
	port=${BASH_REMATCH[1]}
}

has_first_line_or_ended() {
	[[ -s $tmp/server.out ]] || has_ended "$server"
}

# request METHOD TARGET: the answer's status line and headers as output,
# its body in $tmp/body.
request() {
	run -0 bounded "$QUINE_NODE" "$root/tests/bin/http-request.mjs" "$port" "$1" "$2" "$tmp/body"
}

# still_serving: the server is up and answers a plain request.
still_serving() {
	request GET /
	assert_line --index 0 'HTTP/1.1 200 OK'
	printf '<p>index</p>\n' | same_bytes - "$tmp/body"
}

@test "a target it cannot decode or that is no path answers 400, and the server goes on serving" {
	serve "$site"
	local target
	for target in '/%zz' '/%' '/%C0%AF' 'http://[' '/a%2Fb' '/%00' '/..' '/sub/../../secret' '/%2e%2e/secret' 'secret' '*'; do
		echo "target: $target"
		request GET "$target"
		assert_line --index 0 'HTTP/1.1 400 Bad Request'
		run ! grep -q secret "$tmp/body"
		still_serving
	done
}

@test "methods other than GET and HEAD answer 405 with Allow: GET, HEAD, and no file" {
	serve "$site"
	local method
	for method in POST PUT DELETE OPTIONS TRACE PATCH PROPFIND; do
		echo "method: $method"
		request "$method" /index.html
		assert_line --index 0 'HTTP/1.1 405 Method Not Allowed'
		assert_line 'allow: GET, HEAD'
		run ! grep -q index "$tmp/body"
	done
	still_serving
}

@test "HEAD answers GET's status and headers, Content-Length the file's size, and no body" {
	serve "$site"
	request HEAD /sub/
	assert_line --index 0 'HTTP/1.1 200 OK'
	assert_line "content-length: $(stat -c %s "$site/sub/index.html")"
	assert_line 'content-type: text/html; charset=utf-8'
	same_bytes /dev/null "$tmp/body"
}

@test "nothing outside the folder is served, through a symbolic link to a file or to a folder either" {
	mkdir "$tmp/outside"
	printf 'the secret index outside\n' >"$tmp/outside/index.html"
	ln -s "$tmp/secret" "$site/link-out"
	ln -s "$tmp/outside" "$site/folder-out"
	ln -s / "$site/root"
	serve "$site"
	local target
	for target in /link-out /folder-out/ /folder-out/index.html /root/etc/passwd; do
		echo "target: $target"
		request GET "$target"
		assert_line --index 0 'HTTP/1.1 403 Forbidden'
		run ! grep -q secret "$tmp/body"
		run ! grep -q '^root:' "$tmp/body"
	done
	# The absolute form's .. never climbs above the folder's own root.
	request GET 'http://127.0.0.1/../secret'
	assert_line --index 0 'HTTP/1.1 404 Not Found'
	run ! grep -q secret "$tmp/body"
}

@test "a symbolic link that stays inside the folder is served, and a served folder may itself be a link" {
	ln -s sub/index.html "$site/link-in"
	ln -s "$site" "$tmp/site-link"
	serve "$tmp/site-link"
	request GET /link-in
	assert_line --index 0 'HTTP/1.1 200 OK'
	same_bytes "$site/sub/index.html" "$tmp/body"
}

@test "files come whole, byte for byte with their Content-Length, whatever their names" {
	local name
	head -c 3000001 /dev/urandom >"$site/big.bin"
	: >"$site/empty"
	printf 'odd\n' >"$site/a b%c é.txt"
	serve "$site"
	for name in big.bin empty 'a%20b%25c%20%C3%A9.txt' 'big.bin?query=1'; do
		echo "name: $name"
		request GET "/$name"
		assert_line --index 0 'HTTP/1.1 200 OK'
		local file=${name%%\?*}
		file=$(printf '%b' "${file//%/\\x}")
		assert_line "content-length: $(stat -c %s "$site/$file")"
		same_bytes "$site/$file" "$tmp/body"
	done
}

@test "what is no regular file answers 404 and holds nothing up: a missing name, a folder without its /, a FIFO" {
	mkfifo "$site/fifo"
	serve "$site"
	local target
	for target in /no-such-file /sub /fifo /fifo /fifo /fifo /fifo; do
		echo "target: $target"
		request GET "$target"
		assert_line --index 0 'HTTP/1.1 404 Not Found'
	done
	still_serving
}

@test "every answer is cross-origin isolated and no-store, but files under /immutable/ are cached" {
	serve "$site"
	local target
	for target in / /immutable/pkg-1.0/file.js /no-such-file /%zz; do
		echo "target: $target"
		request GET "$target"
		assert_line 'cross-origin-opener-policy: same-origin'
		assert_line 'cross-origin-embedder-policy: require-corp'
		assert_line 'cross-origin-resource-policy: same-origin'
		assert_line 'x-content-type-options: nosniff'
		if [[ $target == /immutable/* ]]; then
			assert_line 'cache-control: public, max-age=31536000, immutable'
		else
			assert_line 'cache-control: no-store'
		fi
	done
}

@test "--no-isolation leaves the isolation headers out, wherever it stands" {
	serve --no-isolation "$site"
	request GET /
	assert_line --index 0 'HTTP/1.1 200 OK'
	refute_line --partial 'cross-origin-'
}

@test "--port 0 FOLDER serves FOLDER on a free port, and prints the port it took" {
	mkdir "$tmp/0"
	printf 'the folder named 0\n' >"$tmp/0/index.html"
	cd "$tmp"
	serve --port 0 "$site"
	((port > 0))
	still_serving
}

# Each refused: ARGUMENTS, the status, and the one line it writes.
refusals=(
	"--port 0x50 SITE|2|serve.mjs: --port takes a decimal port number from 0 to 65535, not \"0x50\" (usage: node serve.mjs [--port N] [--no-isolation] FOLDER)"
	"--port 65536 SITE|2|serve.mjs: --port takes a decimal port number from 0 to 65535, not \"65536\" (usage: node serve.mjs [--port N] [--no-isolation] FOLDER)"
	"--port -1 SITE|2|serve.mjs: --port takes a decimal port number from 0 to 65535, not \"-1\" (usage: node serve.mjs [--port N] [--no-isolation] FOLDER)"
	"SITE --port|2|serve.mjs: --port needs a port number (usage: node serve.mjs [--port N] [--no-isolation] FOLDER)"
	"--bogus SITE|2|serve.mjs: unknown option \"--bogus\" (usage: node serve.mjs [--port N] [--no-isolation] FOLDER)"
	"SITE SITE|2|serve.mjs: one folder only, not \"SITE\" and \"SITE\" (usage: node serve.mjs [--port N] [--no-isolation] FOLDER)"
	"|2|serve.mjs: which folder? name it (usage: node serve.mjs [--port N] [--no-isolation] FOLDER)"
	"--port 0 SITE/missing|2|serve.mjs: no such folder: SITE/missing (ENOENT)"
	"SITE/index.html|2|serve.mjs: not a folder: SITE/index.html"
)

@test "bad arguments, a missing folder and a bad port are refused with one line, and nothing is served" {
	local row arguments wanted line
	for row in "${refusals[@]}"; do
		IFS='|' read -r arguments wanted line <<<"$row"
		arguments=${arguments//SITE/$site}
		line=${line//SITE/$site}
		echo "arguments: $arguments"
		# shellcheck disable=SC2086 # the row's arguments, word by word
		run --separate-stderr bounded "$QUINE_NODE" "$root/web/serve.mjs" $arguments
		assert_equal "$status" "$wanted"
		assert_output ''
		assert_equal "$stderr" "$line"
	done
}

@test "a port in use is refused with one line and status 1" {
	serve "$site"
	run --separate-stderr bounded "$QUINE_NODE" "$root/web/serve.mjs" --port "$port" "$site"
	assert_failure 1
	assert_output ''
	assert_equal "$stderr" "serve.mjs: cannot listen on 127.0.0.1:$port: the port is in use"
	still_serving
}

@test "--help prints the usage and ends with status 0" {
	run --separate-stderr bounded "$QUINE_NODE" "$root/web/serve.mjs" --help
	assert_success
	assert_output 'usage: node serve.mjs [--port N] [--no-isolation] FOLDER'
	assert_equal "$stderr" ''
}
