#!/usr/bin/env bats
# The program is hardened as its platform's own tools read it (QUINE_HARDEN,
# on by default): on Linux position-independent, static-pie where static,
# with full RELRO and BIND_NOW, its relative relocations packed where the
# linker can; on Windows with ASLR (and high-entropy ASLR
# for a 64-bit program), NX and terminal-server awareness; everywhere with
# a stack protector. The release's own programs are checked in release.bats.

setup() {
	load lib/run
	load lib/hardening
	needs HARDENED
	[[ -x ${QUINE_OBJDUMP:-} ]] || skip "no objdump to read the program's headers (an MSVC build)"
}

@test "the program is laid out as its platform's loader hardens it" {
	if on_windows; then
		local bits=32
		"$QUINE_OBJDUMP" -f "$QUINE" | grep -q 'file format pei-x86-64' && bits=64
		echo "a $bits-bit Windows program"
		pe_hardened "$QUINE" "$QUINE_OBJDUMP" "$bits"
	else
		! have STATIC || needs STATIC_PIE
		elf_hardened "$QUINE" "${QUINE_OBJDUMP%objdump}readelf"
		# Where the linker can pack them (QUINE_PACKED_RELOCATIONS), the
		# relocations that position independence brings are packed.
		if have PACKED_RELOCATIONS; then
			elf_relocations_packed "$QUINE" "${QUINE_OBJDUMP%objdump}readelf"
		fi
	fi
}

@test "the program's own functions are stack-protected" {
	local object all objects=()
	IFS='|' read -r -a all <<<"$QUINE_OBJECTS"
	for object in "${all[@]}"; do
		[[ $object == *.res ]] || objects+=("$object") # the version resource
	done
	objects_have_stack_protector "${objects[@]}"
}
