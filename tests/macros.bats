#!/usr/bin/env bats
# quine.cpp means the same wherever it is built. Past its #include lines,
# its code is, token for token, what is written there, as each compiler
# reads it: in every standard it knows, with each build type's flags, and
# under MSVC's macros, which no leg here builds with. A conditional on the
# standard, the compiler or the platform, or a macro that one of them
# defines, would give one build code that the other legs never run, and so
# never test.

setup() {
	load lib/run
	load lib/standards
	# The flags that choose the leg's C++ library (libc++), one a word.
	read -r -a library_flags <<<"${QUINE_CXX_FLAGS:-}"
	# The program's own options and the build's flags, as CMake gives them.
	read -r -a compile_flags <<<"${QUINE_CXX_COMPILE_FLAGS:-}"
	target_flags=()
	[[ -z ${QUINE_CXX_TARGET:-} ]] || target_flags=("--target=$QUINE_CXX_TARGET")
	tmp=$BATS_TEST_TMPDIR
	mkdir "$tmp/read"
	# The compiler reads a copy beside the reads, under a plain name that
	# its line markers give back unquoted.
	cp "$QUINE_SOURCE" "$tmp/quine.cpp"
	# The code alone: the #include lines made blank. Read so, it needs no
	# header, and so no library of MSVC's.
	sed 's/^[[:space:]]*#[[:space:]]*include[[:space:]].*//' "$QUINE_SOURCE" >"$tmp/code.cpp"
	tokens <"$tmp/code.cpp" >"$tmp/written"
}

# tokens: the C++ tokens of standard input, one a line, comments and
# white space dropped; a directive's # and words are tokens too.
tokens() {
	perl -0777 -ne '
		while (/\G(?:\s|\/\/[^\n]*|\/\*.*?\*\/)*("(?:\\.|[^"\\\n])*"|\x27(?:\\.|[^\x27\\\n])*\x27|[A-Za-z_][A-Za-z_0-9]*|[0-9][A-Za-z_0-9.]*|\S)/gs) {
			print "$1\n";
		}'
}

# main_file: of the compiler's preprocessed output on standard input, the
# lines its line markers give to quine.cpp itself, its headers' left out.
main_file() {
	awk '
	/^# [0-9]+ "/ {
		file = $0
		sub(/^# [0-9]+ "/, "", file)
		sub(/"( [0-9]+)*$/, "", file)
		own = file == "quine.cpp"
		next
	}
	own'
}

# read_as NAME FLAG...: quine.cpp as the leg's compiler reads it with FLAGs,
# headers and all; its own code's tokens to $tmp/read/NAME.
read_as() {
	local name=$1
	shift
	(cd "$tmp" && "$QUINE_CXX" "${target_flags[@]}" "$@" -E quine.cpp 2>"read/$name.err") >"$tmp/read/$name.i" ||
		{ cat "$tmp/read/$name.err" >&2; return 1; }
	main_file <"$tmp/read/$name.i" | tokens >"$tmp/read/$name"
}

# read_code_as NAME FLAG...: the code alone, its #include lines blank, as the
# compiler reads it with FLAGs; its tokens to $tmp/read/NAME.
read_code_as() {
	local name=$1
	shift
	"$QUINE_CXX" "${target_flags[@]}" "$@" -E -P "$tmp/code.cpp" 2>"$tmp/read/$name.err" >"$tmp/read/$name.i" ||
		{ cat "$tmp/read/$name.err" >&2; return 1; }
	tokens <"$tmp/read/$name.i" >"$tmp/read/$name"
}

# reads_as_written: fails unless every read in $tmp/read is the code as
# written; shows each different read once, with the names of the reads that
# gave it. Prints how many it compared.
reads_as_written() {
	local read sum count=0 differing=0
	local -A names=() first=()
	for read in "$tmp"/read/*; do
		[[ $read != *.i && $read != *.err ]] || continue
		count=$((count + 1))
		cmp -s "$tmp/written" "$read" && continue
		differing=$((differing + 1))
		sum=$(md5sum <"$read")
		names[$sum]+=" ${read##*/}"
		[[ -n ${first[$sum]:-} ]] || first[$sum]=$read
	done
	for sum in "${!names[@]}"; do
		echo "read as${names[$sum]}: the code is not what is written:" >&2
		diff -u --label written --label "${first[$sum]##*/}" "$tmp/written" "${first[$sum]}" >&2 || true
	done
	echo "$count reads, $((count - differing)) of them the code as written"
	((count > 0)) && ((differing == 0))
}

@test "in every standard the compiler knows, with each build type's flags, quine.cpp's code is, token for token, what is written" {
	local standard config configs=() built=()
	IFS='|' read -r -a configs <<<"${QUINE_CXX_CONFIG_FLAGS:-}"
	((${#configs[@]})) || configs=("as configured=")
	mapfile -t built < <(known_standards "$QUINE_CXX" "${target_flags[@]}" "${library_flags[@]}")
	assert_regex "${built[*]}" '^c\+\+11 c\+\+14 c\+\+17( |$)'
	for standard in "${built[@]}"; do
		for config in "${configs[@]}"; do
			local -a flags=()
			read -r -a flags <<<"${config#*=}"
			echo "read as $standard, ${config%%=*}: ${compile_flags[*]} ${flags[*]}"
			read_as "$standard-${config%%=*}" "${library_flags[@]}" "${compile_flags[@]}" "${flags[@]}" "-std=$standard"
		done
	done
	reads_as_written
}

@test "under MSVC's macros, 32-bit and 64-bit, with and without /Zc:__cplusplus, in every standard, quine.cpp's code is, token for token, what is written" {
	local standard lang arch arch_flags=() zc built=()
	# What MSVC predefines, with the compiler's and the platform's own
	# undefined (-undef): Visual Studio 2022's version, Windows, its C++.
	local msvc=(-undef -D_MSC_VER=1938 -D_MSC_FULL_VER=193833130 -D_MSC_BUILD=0 -D_WIN32=1
		-D_CPPRTTI=1 -D_CPPUNWIND=1 -D_MT=1 -D_NATIVE_WCHAR_T_DEFINED=1 -D_WCHAR_T_DEFINED=1
		-D_INTEGRAL_MAX_BITS=64)
	mapfile -t built < <(known_standards "$QUINE_CXX" "${target_flags[@]}")
	assert_regex "${built[*]}" '^c\+\+11 c\+\+14 c\+\+17( |$)'
	for standard in "${built[@]}"; do
		# _MSVC_LANG is the standard MSVC builds in (/std:c++14 the oldest
		# it has); __cplusplus stays C++98's unless /Zc:__cplusplus.
		lang=$("$QUINE_CXX" "${target_flags[@]}" "-std=$standard" -E -P -x c++ - <<<__cplusplus | grep -v '^$')
		((${lang%L} >= 201402)) || lang=201402L
		for arch in x86 x64; do
			if [[ $arch == x86 ]]; then
				arch_flags=(-D_M_IX86=600 -D_M_IX86_FP=2)
			else
				arch_flags=(-D_WIN64=1 -D_M_X64=100 -D_M_AMD64=100)
			fi
			for zc in 199711L "$lang"; do
				echo "read as MSVC, $arch, $standard: _MSVC_LANG=$lang, __cplusplus=$zc"
				read_code_as "msvc-$arch-$standard-$zc" "-std=$standard" "${msvc[@]}" "${arch_flags[@]}" \
					"-D_MSVC_LANG=$lang" -U__cplusplus "-D__cplusplus=$zc"
			done
		done
	done
	reads_as_written
}
