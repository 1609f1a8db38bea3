#!/usr/bin/env bats
# The WASI runner, cmake/wasi-run.mjs, with a module of the suite's own
# (tests/fixtures/arguments-environment.cpp, built here with the leg's
# compiler and flags) that writes back its arguments and its environment:
# it must get them as a native program gets them from execve. Registered in
# the wasi leg, whose runner it is.
# shellcheck disable=SC2154 # bats' run --separate-stderr sets stderr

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

# Each a module the runner cannot run, or one that traps: NAME, the status
# and the one line said; a line ending in "..." goes on in Node's own
# words, which its versions put differently. wasi-libc's abort() is a trap.
@test "a module it cannot run ends with 127, one that traps with 134, each said in one line" {
	local flags
	read -r -a flags <<<"$QUINE_CXX_BUILD_FLAGS"
	build() { # build NAME SOURCE [FLAG...]: the module NAME.wasm from SOURCE
		local name=$1 source=$2
		shift 2
		printf '%s\n' "$source" >"$tmp/$name.cpp"
		"$QUINE_CXX" --target=wasm32-wasi "${flags[@]}" "$@" -o "$tmp/$name.wasm" "$tmp/$name.cpp"
	}
	build trap 'int main() { __builtin_trap(); }'
	build aborts '#include <cstdlib>
int main() { std::abort(); }'
	build foreign 'extern "C" void not_in_wasi();
int main() { not_in_wasi(); }' -Wl,--allow-undefined
	# The smallest module there is: no functions, no exports.
	printf '\0asm\1\0\0\0' >"$tmp/empty.wasm"
	printf 'not a module\n' >"$tmp/text.wasm"

	local rows=(
		"trap|134|wasi-run: TMP/trap.wasm trapped: unreachable"
		"aborts|134|wasi-run: TMP/aborts.wasm trapped: unreachable"
		"foreign|127|wasi-run: cannot run TMP/foreign.wasm: it imports what WASI preview 1 does not have: env.not_in_wasi"
		"empty|127|wasi-run: cannot run TMP/empty.wasm: it exports no _start function: not a WASI command"
		"text|127|wasi-run: cannot load TMP/text.wasm: WebAssembly.compile()..."
		"missing|127|wasi-run: cannot load TMP/missing.wasm: ENOENT..."
	)
	local row name wanted line
	for row in "${rows[@]}"; do
		IFS='|' read -r name wanted line <<<"$row"
		echo "module: $name"
		run --separate-stderr bounded "${QUINE_RUNNER[@]}" "$tmp/$name.wasm" </dev/null
		assert_equal "$status" "$wanted"
		assert_output ''
		line=${line//TMP/$tmp}
		if [[ $line == *... ]]; then
			assert_equal "${stderr:0:${#line}-3}" "${line%...}"
			assert_equal "${stderr//$'\n'/}" "$stderr"
		else
			assert_equal "$stderr" "$line"
		fi
	done
}
