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
# case ends; sets port from the address it prints first. With fd_limit
# set, the server may hold no more than that many file descriptors.
serve() {
	# Emptied here: the job opens them in its own time, and an earlier
	# server's address must not be read meanwhile.
	: >"$tmp/server.out"
	: >"$tmp/server.err"
	if [[ -n ${fd_limit:-} ]]; then
		(ulimit -n "$fd_limit" && exec "$QUINE_NODE" "$root/web/serve.mjs" "$@") >"$tmp/server.out" 2>"$tmp/server.err" &
	else
		"$QUINE_NODE" "$root/web/serve.mjs" "$@" >"$tmp/server.out" 2>"$tmp/server.err" &
	fi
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

# raw NAME: node http-raw.mjs's mode NAME against the server, its
# further arguments after the port.
raw() {
	local mode=$1
	shift
	bounded "$QUINE_NODE" "$root/tests/bin/http-raw.mjs" "$mode" "$port" "$@"
}

# body_start FILE: the offset in FILE, an answer as it came, where the
# first answer's body starts: past the blank line that ends its headers.
body_start() {
	local blank
	blank=$(LC_ALL=C grep -abo -m1 $'^\r$' "$1" | head -1 | cut -d: -f1)
	[[ -n $blank ]] || { echo "no end of the headers in $1" >&2; return 1; }
	echo $((blank + 2))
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

# The requests that Node's own parser answers, unless the server does:
# "WHAT|STATUS", the request's bytes made by request_bytes WHAT.
parser_rows=(
	"a request line of 1 MB|431"
	"a header of 100 kB|431"
	"HTTP/1.1 without a Host|400"
	"no HTTP at all|400"
	"HTTP/2's preface|400"
	"both Content-Length and Transfer-Encoding|400"
	"an Expect the server does not know|417"
	"CONNECT|405"
)

# request_bytes WHAT: the bytes of parser_rows' request WHAT.
request_bytes() {
	case $1 in
	"a request line of 1 MB") printf 'GET /%s HTTP/1.1\r\nHost: x\r\n\r\n' "$(head -c 1048576 /dev/zero | tr '\0' a)" ;;
	"a header of 100 kB") printf 'GET / HTTP/1.1\r\nHost: x\r\nX-Long: %s\r\n\r\n' "$(head -c 102400 /dev/zero | tr '\0' a)" ;;
	"HTTP/1.1 without a Host") printf 'GET / HTTP/1.1\r\n\r\n' ;;
	"no HTTP at all") printf 'hello, server\r\n\r\n' ;;
	"HTTP/2's preface") printf 'PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n' ;;
	"both Content-Length and Transfer-Encoding")
		printf 'GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n' ;;
	"an Expect the server does not know") printf 'GET / HTTP/1.1\r\nHost: x\r\nExpect: a-pony\r\n\r\n' ;;
	CONNECT) printf 'CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n' ;;
	*) return 1 ;;
	esac
}

@test "what Node's parser would answer by itself has every header the server promises, and the server goes on" {
	serve "$site"
	local row what wanted
	for row in "${parser_rows[@]}"; do
		IFS='|' read -r what wanted <<<"$row"
		echo "request: $what"
		request_bytes "$what" >"$tmp/request"
		run -0 raw send "$tmp/request" "$tmp/answer"
		assert_line --index 0 --regexp "^HTTP/1.1 $wanted "
		assert_line 'cross-origin-opener-policy: same-origin'
		assert_line 'cross-origin-embedder-policy: require-corp'
		assert_line 'cross-origin-resource-policy: same-origin'
		assert_line 'x-content-type-options: nosniff'
		assert_line 'cache-control: no-store'
		assert_line 'content-type: text/plain; charset=utf-8'
		[[ $wanted != 405 ]] || assert_line 'allow: GET, HEAD'
		still_serving
	done
}

@test "a request it cannot parse, pipelined behind a file being sent, is answered after the file, in order" {
	head -c 3000001 /dev/urandom >"$site/big.bin"
	serve "$site"
	local target
	for target in /index.html /big.bin; do
		echo "first: $target"
		printf 'GET %s HTTP/1.1\r\nHost: x\r\n\r\nhello, server\r\n\r\n' "$target" >"$tmp/request"
		run -0 raw send "$tmp/request" "$tmp/answer"
		assert_line --index 0 'HTTP/1.1 200 OK'
		# The whole file, then the 400 with its headers.
		local length start
		length=$(stat -c %s "$site/${target#/}")
		start=$(body_start "$tmp/answer")
		tail -c +$((start + 1)) "$tmp/answer" | head -c "$length" >"$tmp/body"
		same_bytes "$site/${target#/}" "$tmp/body"
		tail -c +$((start + 1 + length)) "$tmp/answer" >"$tmp/second"
		run -0 head -1 "$tmp/second"
		assert_output $'HTTP/1.1 400 Bad Request\r'
		run -0 tr -d '\r' <"$tmp/second"
		assert_line 'X-Content-Type-Options: nosniff'
		assert_line 'Cross-Origin-Embedder-Policy: require-corp'
		assert_line 'Cache-Control: no-store'
	done
}

@test "--no-isolation leaves the isolation headers out, wherever it stands" {
	serve --no-isolation "$site"
	request GET /
	assert_line --index 0 'HTTP/1.1 200 OK'
	refute_line --partial 'cross-origin-'
}

@test "a file cut short while it is sent ends the connection short of its length, with no next answer inside it" {
	# Sparse: no disk is spent, and far more than the sockets can hold
	# while the client does not read.
	truncate -s 64M "$site/big.bin"
	serve "$site"
	raw shortened /big.bin "$site/big.bin" 1048576 "$tmp/got"
	# One answer only: the one pipelined behind it never comes, nor waits.
	run -0 grep -ac '^HTTP/1.1 ' "$tmp/got"
	assert_output 1
	run -0 grep -ao 'HTTP/1\.1 [0-9]*' "$tmp/got"
	assert_output 'HTTP/1.1 200'
	# Fewer bytes than promised: the client can tell it was cut.
	local length got
	length=$(head -c 2000 "$tmp/got" | grep -ai -m1 '^content-length:' | tr -dc 0-9)
	assert_equal "$length" $((64 * 1048576))
	got=$(($(stat -c %s "$tmp/got") - $(body_start "$tmp/got")))
	echo "body: $got of $length bytes"
	((got < length))
	still_serving
}

@test "out of file descriptors it answers 503 with Retry-After, never 404 for a file that is there" {
	truncate -s 64M "$site/big.bin"
	# What the server holds at rest, and room for some 30 more.
	serve "$site"
	local at_rest
	at_rest=$(find "/proc/$server/fd" -mindepth 1 | wc -l)
	kill "$server"
	wait "$server" || true
	fd_limit=$((at_rest + 30))
	echo "the server holds $at_rest descriptors at rest; its limit: $fd_limit"
	serve "$site"
	# 400 clients at once, each holding on to its download; the clients
	# need descriptors of their own for that.
	(ulimit -n 1024) 2>/dev/null || skip "this shell cannot raise its descriptors to 1024 for 400 clients (ulimit -Hn: $(ulimit -Hn))"
	run -0 bounded bash -c 'ulimit -n 1024 && exec "$@"' bash \
		"$QUINE_NODE" "$root/tests/bin/http-raw.mjs" crowd "$port" /big.bin 400
	echo "$output"
	refute_line --regexp '^404 '
	assert_line --regexp '^503 retry-after:1 [0-9]+$'
	# Each either served, told to come again, or turned away unanswered.
	local line
	for line in "${lines[@]}"; do
		[[ $line =~ ^(200|503\ retry-after:1|none)\ [0-9]+$ ]] || fail "neither served nor told to come again: $line"
	done
	still_serving
}

@test "--port 0 FOLDER serves FOLDER on a free port, and prints the port it took" {
	mkdir "$tmp/0"
	printf 'the folder named 0\n' >"$tmp/0/index.html"
	cd "$tmp"
	serve --port 0 "$site"
	((port > 0))
	still_serving
}

@test "--port takes 1 and 65535, the bounds, and 0 for a free port" {
	local asked unprivileged
	unprivileged=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
	for asked in 1 65535; do
		echo "port: $asked"
		if ! serve --port "$asked" "$site"; then
			! grep -q 'the port is in use' "$tmp/server.err" || skip "port $asked is in use on this machine"
			# Below the first port a user may take, that is the refusal.
			if have !ROOT && ((asked < unprivileged)); then
				assert_equal "$(cat "$tmp/server.err")" "serve.mjs: cannot listen on 127.0.0.1:$asked: not allowed to use that port"
				continue
			fi
			fail "--port $asked was refused: $(cat "$tmp/server.err")"
		fi
		assert_equal "$port" "$asked"
		still_serving
		kill "$server"
		wait "$server" || true
		server=
	done
	serve --port 0 "$site"
	((port > 0 && port <= 65535))
	still_serving
}

@test "--port refuses what is no decimal port, past the bounds, signed, spaced or empty" {
	local value
	for value in 65536 99999 -1 +80 ' 80' '80 ' 0x50 8e1 80.0 '' '١٢٣'; do
		echo "port: '$value'"
		run --separate-stderr bounded "$QUINE_NODE" "$root/web/serve.mjs" --port "$value" "$site"
		assert_equal "$status" 2
		assert_output ''
		assert_equal "$stderr" "serve.mjs: --port takes a decimal port number from 0 to 65535, not $(printf '"%s"' "$value") (usage: node serve.mjs [--port N] [--no-isolation] FOLDER)"
	done
}

# url_path PATH: PATH with each byte that a URL's path may not hold as it
# is percent-encoded.
url_path() {
	local LC_ALL=C text=$1 out='' i c
	for ((i = 0; i < ${#text}; i++)); do
		c=${text:i:1}
		case $c in
		[A-Za-z0-9/._~@-]) out+=$c ;;
		*) printf -v c '%%%02X' "'$c" && out+=$c ;;
		esac
	done
	echo "$out"
}

@test "every file of the built page is served with the type its name calls for" {
	: "${QUINE_WEB:?QUINE_WEB must name the built page}"
	serve "$QUINE_WEB"
	local file name wanted served=()
	while IFS= read -r -d '' file; do
		name=${file##*/}
		# What a browser needs: module scripts a JavaScript type, the
		# module application/wasm (instantiateStreaming takes no other).
		case $name in
		*.html) wanted='text/html; charset=utf-8' ;;
		*.js | *.mjs) wanted='text/javascript; charset=utf-8' ;;
		*.css) wanted='text/css; charset=utf-8' ;;
		*.wasm) wanted=application/wasm ;;
		*.json) wanted=application/json ;;
		*.cpp | *.txt | *.copyright) wanted='text/plain; charset=utf-8' ;;
		*.md) wanted='text/markdown; charset=utf-8' ;;
		*.tar) wanted=application/x-tar ;;
		*.*) fail "no type is known for ${file#"$QUINE_WEB"/}: give the server one, and this table" ;;
		*) wanted=application/octet-stream ;;
		esac
		echo "file: ${file#"$QUINE_WEB"/}"
		request HEAD "/$(url_path "${file#"$QUINE_WEB"/}")"
		assert_line --index 0 'HTTP/1.1 200 OK'
		assert_line "content-type: $wanted"
		served+=("$name")
	done < <(find -L "$QUINE_WEB" -type f -print0)
	# The listing found the page itself.
	printf '%s\n' "${served[@]}" >"$tmp/served"
	assert_file_contains "$tmp/served" '^index\.html$'
	assert_file_contains "$tmp/served" '^quine\.wasm$'
	assert_file_contains "$tmp/served" '^main\.js$'
}

@test "SIGINT and SIGTERM end the server at once with status 0, a download in flight cut short" {
	truncate -s 64M "$site/big.bin"
	local signal client got length held
	for signal in INT TERM; do
		echo "signal: $signal"
		serve "$site"
		# A file of the round's own, made before the client starts: the
		# wait must not read the round before's, nor a file not there yet.
		held=$tmp/held-$signal
		: >"$held"
		"$QUINE_NODE" "$root/tests/bin/http-raw.mjs" held "$port" /big.bin "$server" >"$held" &
		client=$!
		wait_until grep -q '^started$' "$held"
		kill -s "$signal" "$server"
		job_exits_with 0 "$server"
		server=
		job_exits_with 0 "$client"
		run -0 sed -n 's/^ended after \([0-9]*\) of \([0-9]*\) bytes$/\1 \2/p' "$held"
		read -r got length <<<"$output"
		echo "the download got $got of $length bytes"
		assert_equal "$length" $((64 * 1048576))
		((got < length))
	done
}

# Each refused: ARGUMENTS, the status, and the one line it writes.
refusals=(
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
