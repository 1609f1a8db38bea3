#!/usr/bin/env bats
# The environment is never read: with none at all or with a crowded one, the
# program writes the same bytes and waits the same way.

setup() {
	load helpers
	expected_output
}

# with_environment NAME: the command prefix that gives the program the
# environment called NAME.
with_environment() {
	case $1 in
	empty) environment=(env -i) ;;
	crowded)
		environment=(env LC_ALL=tr_TR.UTF-8 LANG=C.UTF-8 LC_CTYPE=tr_TR.UTF-8 TERM=dumb
			"PATH=$(printf '/nowhere/%04d:' $(seq 400))$PATH" POSIXLY_CORRECT=1)
		local i
		for i in $(seq 300); do
			environment+=("QUINE_NOISE_$i=$(head -c 200 /dev/zero | tr '\0' "$((i % 10))")")
		done
		;;
	esac
	echo "environment: $1 (${#environment[@]} words)"
}

@test "with an empty or a crowded environment it writes the same bytes and ends with status 0" {
	local name
	for name in empty crowded; do
		with_environment "$name"
		returns_ 0 bounded "${environment[@]}" "${QUINE_RUNNER[@]}" "$QUINE" </dev/null >"$BATS_TEST_TMPDIR/out"
		same_bytes "$BATS_TEST_TMPDIR/expected" "$BATS_TEST_TMPDIR/out"
	done
}

@test "with an empty or a crowded environment it waits for one character of input held open" {
	local name
	for name in empty crowded; do
		with_environment "$name"
		pauses_on_held_input "${environment[@]}"
	done
}
