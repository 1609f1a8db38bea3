#!/usr/bin/env bats
# The WASI runner, cmake/wasi-run.mjs, with a module of the suite's own
# (tests/fixtures/arguments-environment.cpp, built here with the leg's
# compiler and flags) that writes back its arguments and its environment:
# it must get them as a native program gets them from execve. Registered in
# the wasi leg, whose runner it is.

setup_file() {
	load lib/run
	module=$BATS_FILE_TMPDIR/arguments-environment.wasm
	local flags
	read -r -a flags <<<"$QUINE_CXX_BUILD_FLAGS"
	"$QUINE_CXX" --target=wasm32-wasi "${flags[@]}" -Wall -Wextra -Werror -o "$module" \
		"$(dirname "$QUINE_SOURCE")/tests/fixtures/arguments-environment.cpp"
	export module
}

setup() {
	load lib/run
	load lib/bytes
	tmp=$BATS_TEST_TMPDIR
}

# expect ARG... -- NAME=VALUE...: what a native program would write: the
# module's path as argv[0], then ARG..., then the environment as given.
expect() {
	local arg
	printf '%s\0' "$module"
	for arg; do
		[[ $arg == -- ]] && break
		printf '%s\0' "$arg"
		shift
	done
	shift
	echo environment
	(($# == 0)) || printf '%s\0' "$@"
}

# run_module ARG... -- NAME=VALUE...: the module under the runner, with
# exactly ARG... and the environment NAME=VALUE...
run_module() {
	local args=()
	while [[ $1 != -- ]]; do
		args+=("$1")
		shift
	done
	shift
	bounded env -i "$@" "${QUINE_RUNNER[@]}" "$module" "${args[@]}" </dev/null
}

@test "arguments and environment reach the module as execve gives them to a native program" {
	local -a many=()
	local i
	for i in $(seq 20); do many+=("argument $i"); done
	echo "none"
	expect -- >"$tmp/expected"
	returns_ 0 run_module -- >"$tmp/out"
	same_bytes "$tmp/expected" "$tmp/out"

	echo "odd arguments, odd values"
	local -a args=('' 'two words' $'a\nnew line' 'tab	here' 'é ü 字' '--version' '-h' '=' '%s%n')
	local -a vars=('EMPTY=' 'SPACED=a b' $'NEWLINE=x\ny' 'EQUALS=a=b=c' 'UTF8=é字' 'HOME=/nowhere' 'NO_COLOR=1' 'LANGUAGE=de' 'COLUMNS=40')
	expect "${args[@]}" -- "${vars[@]}" >"$tmp/expected"
	returns_ 0 run_module "${args[@]}" -- "${vars[@]}" >"$tmp/out"
	same_bytes "$tmp/expected" "$tmp/out"

	echo "twenty arguments, the environment of this case"
	local -a environment
	mapfile -d '' environment < <(env -0)
	expect "${many[@]}" -- "${environment[@]}" >"$tmp/expected"
	returns_ 0 run_module "${many[@]}" -- "${environment[@]}" >"$tmp/out"
	same_bytes "$tmp/expected" "$tmp/out"
}

@test "bytes that are not UTF-8 reach the module as U+FFFD, as the runner documents" {
	expect $'a\xefb' -- $'V=\xff' | LC_ALL=C sed $'s/\xef/\xef\xbf\xbd/; s/\xff/\xef\xbf\xbd/' >"$tmp/expected"
	returns_ 0 run_module $'a\xefb' -- $'V=\xff' >"$tmp/out"
	same_bytes "$tmp/expected" "$tmp/out"
}
