# Hardening, read from the programs as each platform's own tools read it:
# readelf for a static-pie program (hardening-check cannot judge one that
# is stripped), hardening-check for a dynamic one, objdump -p for a Windows
# one. Each check prints what it read, and fails naming what is missing.

# elf_hardened PROGRAM [READELF]: position-independent (type DYN), a
# GNU_RELRO segment, and BIND_NOW (full RELRO).
elf_hardened() {
	run -0 "${2:-readelf}" -hlWd "$1"
	# Position-independent.
	assert_line --regexp '^ *Type: +DYN '
	assert_line --regexp '^ *GNU_RELRO '
	assert_line --regexp '\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW'
}

# elf_relocations_packed PROGRAM [READELF]: the program's relative
# relocations are packed: its dynamic section has a DT_RELR table.
elf_relocations_packed() {
	run -0 "${2:-readelf}" -dW "$1"
	assert_line --regexp '^ *0x[0-9a-f]+ \(RELR\) +0x[0-9a-f]+$'
}

# main_has_stack_protector PROGRAM: the x86-64 program's main loads the
# stack protector's canary (%fs:0x28) as it starts. A stripped static
# program names no function, so main is found as glibc's _start passes it
# to __libc_start_main: the address that the entry point loads into %rdi.
main_has_stack_protector() {
	local entry main tmp=$BATS_TEST_TMPDIR
	entry=$(readelf -h "$1" | awk '/Entry point address:/ { print $4 }')
	objdump -d --no-show-raw-insn --start-address="$entry" --stop-address=$((entry + 64)) "$1" >"$tmp/start"
	main=$(sed -n 's/.*lea .*,%rdi *# *\(0x[0-9a-f]*\).*/\1/p' "$tmp/start" | head -1)
	[[ -n $main ]] || { echo "cannot find main from the entry point $entry:" >&2; cat "$tmp/start" >&2; return 1; }
	objdump -d --no-show-raw-insn --start-address="$main" --stop-address=$((main + 96)) "$1" >"$tmp/main"
	echo "main at $main:"
	grep -m1 '%fs:0x28' "$tmp/main" || { echo "main loads no stack canary:" >&2; cat "$tmp/main" >&2; return 1; }
}

# objects_have_stack_protector OBJECT...: the program's own code calls the
# stack protector's failure path, as a compiler that protected some of its
# functions leaves it.
objects_have_stack_protector() {
	local nm=${QUINE_NM:-nm}
	"$nm" "$@" | grep -E ' U _*stack_chk_fail' || { echo "no function of the program is stack-protected" >&2; return 1; }
}

# hardening_check_passes PROGRAM [CHECK...]: Debian's hardening-check finds
# each CHECK (by default PIE, the stack protector, RELRO and BIND_NOW) as
# "yes"; what it said stays in $BATS_TEST_TMPDIR/hardening-check.
hardening_check_passes() {
	local program=$1 check
	shift
	(($#)) || set -- "Position Independent Executable" "Stack protected" "Read-only relocations" "Immediate binding"
	# Its status counts every check, fortify's too: the lines say which.
	run hardening-check --verbose "$program"
	# shellcheck disable=SC2154 # bats' run sets output
	printf '%s\n' "$output" >"$BATS_TEST_TMPDIR/hardening-check"
	for check in "$@"; do
		assert_line " $check: yes"
	done
}

# pe_hardened PROGRAM OBJDUMP [64]: the PE header's DllCharacteristics have
# DYNAMIC_BASE (ASLR), NX_COMPAT and TERMINAL_SERVICE_AWARE, and, for a 64-bit
# program, HIGH_ENTROPY_VA; and the program carries GCC's stack protector
# (libssp, which only a protected function brings in).
pe_hardened() {
	local program=$1 objdump=$2 flag
	local flags=(DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE)
	[[ ${3:-} != 64 ]] || flags+=(HIGH_ENTROPY_VA)
	"$objdump" -p "$program" >"$BATS_TEST_TMPDIR/headers"
	run -0 sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/{/^SizeOfStackReserve/!p}' "$BATS_TEST_TMPDIR/headers"
	for flag in "${flags[@]}"; do
		assert_line --regexp "(^|[^A-Z_])${flag}([^A-Z_]|\$)"
	done
	# libssp's __stack_chk_fail, linked in, says so.
	run -0 grep -ca 'stack smashing detected' "$program"
}
