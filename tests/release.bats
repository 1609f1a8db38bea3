#!/usr/bin/env bats
# The release: what each package holds, what its program writes, its
# licence and notices, what the .deb says of itself and what lintian says of
# it, the manual page, the version resource, what `cmake --install` puts
# where, that two releases made far apart are the same bytes, and that they
# are the bytes recorded for this version. Then scripts/package as a hostile
# hand runs it: refused calls, a dirty or read-only tree, interrupts, a full
# disk, a reader that stops reading, a linked or held chroot, and a CRLF
# checkout. tests/bin/release-build makes the two releases first (a CTest
# fixture) into $QUINE_RELEASE.

# shellcheck disable=SC2154 # stderr: set by bats' run --separate-stderr

setup() {
	load lib/run
	load lib/bytes
	load lib/hardening
	: "${QUINE_RELEASE:?QUINE_RELEASE must name the folder that release-build filled}"
	: "${QUINE_VERSION:?QUINE_VERSION must give the project version}"
	a=$QUINE_RELEASE/a/build
	b=$QUINE_RELEASE/second/b-elsewhere/build
	packages=$a/packages
	root=$(dirname "$QUINE_SOURCE")
	tmp=$BATS_TEST_TMPDIR
	top=quine-$QUINE_VERSION-Linux-x86_64
	zip=$packages/quine-$QUINE_VERSION-win32.zip
	tgz=$packages/$top.tar.gz
	deb=$packages/quine_${QUINE_VERSION}_amd64.deb
	wasm=$packages/quine-$QUINE_VERSION-wasm32-wasi.wasm
	web=$packages/quine-$QUINE_VERSION-web.zip

	# Each package's files, once: the zip's; the tar.gz's within its folder,
	# which is also what `cmake --install` of the Linux build puts below its
	# prefix; the .deb's; and what `cmake --install` of the Windows build
	# puts below its prefix (the zip is its component `zip`).
	zip_files=(quine.exe quine.cpp LICENSE.txt notices/{README,gcc,mingw-w64,GPL-3}.txt)
	tgz_files=(bin/quine share/doc/quine/{quine.cpp,LICENSE}
		share/doc/quine/notices/{README,gcc.copyright,glibc.copyright,GPL-3,LGPL-2.1} share/man/man1/quine.1)
	deb_files=(usr/bin/quine usr/share/doc/quine/{quine.cpp,copyright,changelog.gz} usr/share/man/man1/quine.1.gz)
	windows_install_files=(bin/quine.exe share/doc/quine/{quine.cpp,LICENSE} share/doc/quine/notices/{README,gcc,mingw-w64,GPL-3}.txt)
	# The web zip's files: the page, its scripts bundled, the module and its
	# source, the licences of the npm packages bundled (their list in
	# vendor/README), ours and the runtime's notices.
	web_files=(index.html main.js main.css worker.js quine.wasm quine.cpp LICENSE
		notices/{README,wasi-libc.copyright,llvm.copyright,Apache-2.0,CC0-1.0}
		playground/{NOTICES.md,clang-worker.js,playground.css,playground.js,program-worker.js,splice.wasm}
		vendor/README vendor/@bjorn3/browser_wasi_shim/LICENSE-{MIT,APACHE} vendor/@xterm/xterm/LICENSE
		vendor/@codemirror/{commands,lang-cpp,language,state,view}/LICENSE vendor/@lezer/{common,cpp,highlight,lr}/LICENSE
		vendor/{@marijn/find-cluster-break,style-mod,w3c-keyname}/LICENSE)
	# The playground's compiler, in a folder named by its version.
	local clang
	clang=immutable/yowasp-clang-$(sed -n '/"node_modules\/@yowasp\/clang"/,/}/s/.*"version": "\(.*\)".*/\1/p' "$root/web/package-lock.json")
	web_files+=("$clang"/{bundle.js,llvm-resources.tar,llvm.core.wasm,llvm.core2.wasm,llvm.core3.wasm,llvm.core4.wasm}
		"$clang"/{package.json,README.md,LICENSE-Apache-2.0.txt,wasi-libc.copyright})
	# The .wasm's sections, in order: no custom one (no names, no producers,
	# no debug data), as the stripped module has them.
	wasm_sections=(TYPE IMPORT FUNCTION TABLE MEMORY GLOBAL EXPORT ELEM CODE DATA)
}

# files_in DIR: every file and folder below DIR, one a line, sorted.
files_in() {
	(cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
}

# holds_exactly DIR PATH...: DIR holds these files and the folders on their
# way, and nothing else.
holds_exactly() {
	local dir=$1 path
	shift
	for path in "$@"; do
		while [[ $path == */* ]]; do
			echo "$path"
			path=${path%/*}
		done
		echo "$path"
	done | LC_ALL=C sort -u >"$tmp/wanted"
	files_in "$dir" >"$tmp/found"
	diff -u "$tmp/wanted" "$tmp/found"
}

# writes_its_source DIR PROGRAM SOURCE [RUNNER...]: PROGRAM, run from DIR,
# writes SOURCE (both relative to DIR) byte for byte and ends with status 0;
# and SOURCE is quine.cpp with this platform's line ends (expected-source).
writes_its_source() {
	local dir=$1 program=$2 source=$3
	shift 3
	(cd "$dir" && returns_ 0 bounded "$@" "./$program" </dev/null >"$tmp/out")
	same_bytes "$dir/$source" "$tmp/out"
	same_bytes "$tmp/expected-source" "$dir/$source"
}

unpack() {
	mkdir "$tmp/zip" "$tmp/tgz" "$tmp/deb" "$tmp/web"
	unzip -q "$zip" -d "$tmp/zip"
	unzip -q "$web" -d "$tmp/web"
	tar -xzf "$tgz" -C "$tmp/tgz"
	dpkg-deb -x "$deb" "$tmp/deb"
}

@test "each package holds exactly its files, and its program writes that package's quine.cpp byte for byte" {
	local wine
	wine=$(command -v wine) || skip "Wine is not installed, to run the zip's quine.exe"
	unpack

	echo "zip"
	holds_exactly "$tmp/zip" "${zip_files[@]}"
	crlf "$QUINE_SOURCE" >"$tmp/expected-source"
	writes_its_source "$tmp/zip" quine.exe quine.cpp \
		env -u TMPDIR WINEDEBUG=-all WINEARCH=win64 WINEPREFIX="$QUINE_RELEASE/wineprefix-win64" "$wine"

	lf "$QUINE_SOURCE" >"$tmp/expected-source"
	echo "tar.gz"
	holds_exactly "$tmp/tgz" "${tgz_files[@]/#/$top/}"
	writes_its_source "$tmp/tgz/$top" bin/quine share/doc/quine/quine.cpp

	echo "deb"
	holds_exactly "$tmp/deb" "${deb_files[@]}"
	writes_its_source "$tmp/deb/usr" bin/quine share/doc/quine/quine.cpp
}

@test "each package's program waits on input held open, and one character ends it with status 0" {
	load lib/pause
	local wine
	wine=$(command -v wine) || skip "Wine is not installed, to run the zip's quine.exe"
	command -v node >/dev/null || skip "Node.js is not installed, to run the module (cmake/wasi-run.mjs)"
	unpack
	# Each as its users start it; the zip's with Windows' line ends.
	lf "$QUINE_SOURCE" >"$tmp/expected"
	held_pause --settle 3 0 "file:$tmp/held-out" "$tmp/tgz/$top/bin/quine"
	held_pause --settle 3 0 "file:$tmp/held-out" "$tmp/deb/usr/bin/quine"
	held_pause --settle 3 0 "file:$tmp/held-out" node "$root/cmake/wasi-run.mjs" "$wasm"
	crlf "$QUINE_SOURCE" >"$tmp/expected"
	# A Wine prefix of this case's own, made by a first run, so that what
	# Wine says as it makes one is not taken for the program's.
	local zip_program=(env WINEDEBUG=-all WINEARCH=win64 WINEPREFIX="${QUINE_CASE_DIR:-$tmp}/wineprefix" "$wine" "$tmp/zip/quine.exe")
	bounded "${zip_program[@]}" </dev/null >/dev/null 2>&1
	held_pause --settle 3 0 "file:$tmp/held-out" "${zip_program[@]}"
}

# wasm_interface MODULE: what MODULE imports from (each module name once)
# and what it exports, as Node's WebAssembly reads it.
wasm_interface() {
	node -e '
		const module = new WebAssembly.Module(require("fs").readFileSync(process.argv[1]));
		const from = [...new Set(WebAssembly.Module.imports(module).map((i) => i.module))].sort();
		console.log("imports from:", from.join(" "));
		console.log("exports:", WebAssembly.Module.exports(module).map((e) => `${e.name} (${e.kind})`).sort().join(" "));
	' "$1"
}

@test "the module and the page's zip hold exactly their parts, and the module writes quine.cpp under Node's WASI" {
	command -v node >/dev/null || skip "Node.js is not installed, to run the module (cmake/wasi-run.mjs)"
	command -v llvm-objdump-19 >/dev/null || skip "llvm-objdump-19 (llvm-19) is not installed, to read the module's sections"
	unpack
	lf "$QUINE_SOURCE" >"$tmp/expected-source"

	echo "wasm"
	printf '%s\n' "${wasm_sections[@]}" >"$tmp/wanted"
	llvm-objdump-19 -h "$wasm" | awk '$1 ~ /^[0-9]+$/ { print $2 }' >"$tmp/found"
	diff -u "$tmp/wanted" "$tmp/found"
	# A WASI preview 1 program: it needs nothing else of its runtime.
	wasm_interface "$wasm" | tee "$tmp/interface"
	printf '%s\n' "imports from: wasi_snapshot_preview1" "exports: _start (function) memory (memory)" |
		diff -u - "$tmp/interface"
	(returns_ 0 bounded node "$root/cmake/wasi-run.mjs" "$wasm" </dev/null >"$tmp/out")
	same_bytes "$tmp/expected-source" "$tmp/out"

	echo "web.zip"
	holds_exactly "$tmp/web" "${web_files[@]}"
	writes_its_source "$tmp/web" quine.wasm quine.cpp node "$root/cmake/wasi-run.mjs"
	# The page runs the very module released beside it.
	same_bytes "$wasm" "$tmp/web/quine.wasm"
}

@test "every package carries the MIT licence as its users expect it, the .deb's in Debian's machine-readable format" {
	unpack
	crlf "$root/LICENSE" >"$tmp/license-crlf"
	same_bytes "$tmp/license-crlf" "$tmp/zip/LICENSE.txt"
	same_bytes "$root/LICENSE" "$tmp/tgz/$top/share/doc/quine/LICENSE"
	same_bytes "$root/LICENSE" "$tmp/web/LICENSE"

	local copyright=$tmp/deb/usr/share/doc/quine/copyright
	run cat "$copyright"
	assert_line --index 0 "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
	assert_line 'Files: *'
	assert_line 'Copyright: 2026 The quine developers'
	assert_line 'License: Expat'
	# The licence paragraph, its indent and its " ." lines undone, is LICENSE.
	sed -n '/^License: Expat$/,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' >"$tmp/text"
	tail -n +5 "$root/LICENSE" >"$tmp/wanted"
	diff -u "$tmp/wanted" "$tmp/text"
	assert_file_contains "$root/LICENSE" '^Copyright (c) 2026 The quine developers$'
}

@test "the static programs carry the notices of the runtime linked into them" {
	unpack
	local notices=$tmp/tgz/$top/share/doc/quine/notices
	assert_file_contains "$notices/LGPL-2.1" 'GNU Lesser General Public'
	assert_file_contains "$notices/gcc.copyright" 'GCC RUNTIME LIBRARY EXCEPTION'
	assert_file_contains "$notices/README" 'GNU C Library'
	assert_file_contains "$notices/README" 'g++ -static -o quine quine\.cpp'
	assert_file_contains "$tmp/zip/notices/mingw-w64.txt" 'ZPL-2\.1'
	assert_file_contains "$tmp/zip/notices/gcc.txt" 'GCC RUNTIME LIBRARY EXCEPTION'
	assert_file_contains "$tmp/zip/notices/README.txt" 'MinGW-w64 runtime'
	# The module's runtime: wasi-libc, and LLVM's libc++, libc++abi and
	# compiler-rt, under Apache-2.0 with LLVM's exceptions.
	local web_notices=$tmp/web/notices
	assert_file_contains "$web_notices/wasi-libc.copyright" 'Upstream-Name: wasi-libc'
	assert_file_contains "$web_notices/llvm.copyright" 'LLVM Exceptions to the Apache 2\.0 License'
	assert_file_contains "$web_notices/Apache-2.0" 'Apache License'
	assert_file_contains "$web_notices/CC0-1.0" 'CC0 1\.0 Universal'
	assert_file_contains "$web_notices/README" 'libc++abi-19-dev-wasm32'
	assert_file_contains "$web_notices/README" 'vendor/README'
	assert_file_contains "$tmp/web/vendor/README" '^@xterm/xterm [0-9.]* (MIT): @xterm/xterm/LICENSE; in main.css, main.js$'
	local file
	for file in "$tmp/zip"/*.txt "$tmp/zip"/notices/*.txt; do
		echo "CRLF: ${file#"$tmp/zip/"}"
		run ! grep -q $'[^\r]$' "$file"
	done
}

@test "the deb names itself, depends on what dpkg-shlibdeps found, links Debian's libraries and holds no build folder" {
	dpkg-deb --info "$deb"
	printf '%s\n' quine "$QUINE_VERSION" "$(dpkg --print-architecture)" >"$tmp/wanted"
	dpkg-deb --field "$deb" Package Version Architecture | sed 's/^[^:]*: //' >"$tmp/found"
	diff -u "$tmp/wanted" "$tmp/found"
	local field
	for field in Maintainer Section Priority Description Installed-Size; do
		[[ -n $(dpkg-deb --field "$deb" "$field") ]] || { echo "no $field" >&2; return 1; }
	done
	run dpkg-deb --field "$deb" Depends
	assert_output --regexp '^libc6 \(>= [^)]*\).*libstdc\+\+6 \(>= '

	mkdir "$tmp/deb"
	dpkg-deb -x "$deb" "$tmp/deb"
	run bash -c 'objdump -p "$1" | sed -n "s/^ *NEEDED *//p"' needed "$tmp/deb/usr/bin/quine"
	assert_line 'libstdc++.so.6'
	assert_line 'libc.so.6'

	dpkg-deb --contents "$deb" | awk '{ print $NF }' >"$tmp/contents"
	run ! grep -vE '^\./(usr/.*)?$' "$tmp/contents"
	run ! grep -iE 'build|/tmp/|release' "$tmp/contents"
}

@test "lintian --pedantic reports no error and no warning on the deb" {
	command -v lintian >/dev/null || skip "lintian is not installed"
	local status=0
	bounded lintian --pedantic --info --no-tag-display-limit --color never "$deb" >"$tmp/lintian" 2>&1 || status=$?
	cat "$tmp/lintian"
	((status == 0))
	run ! grep -E '^[EW]: ' "$tmp/lintian"
}

@test "the manual page renders with no warning from every place it is installed, and man finds it there" {
	command -v man >/dev/null || skip "man is not installed (Debian: man-db)"
	unpack
	local page
	for page in "$tmp/tgz/$top/share/man/man1/quine.1" "$tmp/deb/usr/share/man/man1/quine.1.gz"; do
		echo "page: ${page#"$tmp/"}"
		MANWIDTH=80 man --warnings -l "$page" 2>"$tmp/warnings" >"$tmp/page"
		same_bytes /dev/null "$tmp/warnings"
		assert_file_contains "$tmp/page" "quine $QUINE_VERSION"
		assert_file_contains "$tmp/page" '^EXIT STATUS'
	done
	MANPATH=$tmp/tgz/$top/share/man run man -w quine
	assert_output "$tmp/tgz/$top/share/man/man1/quine.1"
}

# paths_in_page PAGE: every path that the rendered manual page PAGE names,
# one a line, /dev/null aside.
paths_in_page() {
	MANWIDTH=250 man --no-hyphenation --no-justification -l "$1" 2>/dev/null |
		grep -oE '[[:alnum:]_.-]*/[[:alnum:]_./-]*[[:alnum:]_/]' | grep -vx '/dev/null' | LC_ALL=C sort -u
}

@test "each manual page names only paths that its own package installs" {
	unpack
	local path wrong=0
	echo "tar.gz: its paths within its folder"
	for path in $(paths_in_page "$tmp/tgz/$top/share/man/man1/quine.1"); do
		echo "	$path"
		[[ $path != /* && -e $tmp/tgz/$top/$path ]] || { echo "not in the tar.gz's folder: $path" >&2; wrong=1; }
	done
	echo "deb: its paths on the system"
	for path in $(paths_in_page "$tmp/deb/usr/share/man/man1/quine.1.gz"); do
		echo "	$path"
		[[ $path == /* && -e $tmp/deb$path ]] || { echo "not installed by the .deb: $path" >&2; wrong=1; }
	done
	((wrong == 0))
	# The .deb's page speaks of no other package.
	run ! grep -qiE 'tar\.gz|unpack' <(MANWIDTH=250 man -l "$tmp/deb/usr/share/man/man1/quine.1.gz" 2>/dev/null)
}

@test "quine.exe has a version resource with the project's version, name, description and copyright" {
	local windres=i686-w64-mingw32-windres
	command -v "$windres" >/dev/null || skip "MinGW-w64's windres is not installed"
	unpack
	local major minor patch
	IFS=. read -r major minor patch <<<"$QUINE_VERSION"
	run "$windres" -i "$tmp/zip/quine.exe" -O rc
	assert_success
	assert_output --partial "FILEVERSION $major, $minor, $patch, 0"
	assert_output --partial "PRODUCTVERSION $major, $minor, $patch, 0"
	assert_output --partial "VALUE \"FileVersion\", \"$QUINE_VERSION\""
	assert_output --partial "VALUE \"ProductVersion\", \"$QUINE_VERSION\""
	assert_output --partial 'VALUE "ProductName", "quine"'
	assert_output --partial 'VALUE "FileDescription", "A console program that writes its own source"'
	assert_output --partial 'VALUE "LegalCopyright", "Copyright (c) 2026 The quine developers, MIT License"'
}

@test "the Windows release is built with the win32 thread model, named in the toolchain file" {
	local cxx
	cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$a"/release-windows/CMakeFiles/*/CMakeCXXCompiler.cmake)
	echo "compiler: $cxx"
	run "$cxx" -v
	assert_line 'Thread model: win32'
}

@test "the tar.gz's program is static-pie with full RELRO and BIND_NOW, and its main is stack-protected" {
	unpack
	local program=$tmp/tgz/$top/bin/quine
	elf_hardened "$program"
	main_has_stack_protector "$program"
	# Static: no interpreter, no library.
	run ! grep -q 'INTERP' <(readelf -lW "$program")
	run ! grep -q 'NEEDED' <(readelf -dW "$program")
}

@test "the .deb's program passes hardening-check, fortify's one finding being a memcpy it cannot check" {
	command -v hardening-check >/dev/null || skip "hardening-check is not installed (Debian: devscripts)"
	mkdir "$tmp/deb"
	dpkg-deb -x "$deb" "$tmp/deb"
	hardening_check_passes "$tmp/deb/usr/bin/quine"
	# Fortified where anything can be: libstdc++'s inline copies call
	# memcpy into heap memory of a size the compiler cannot know, which
	# hardening-check counts as unprotected. Any other call would be new.
	if grep -q '^ Fortify Source functions: unknown, no protectable libc functions used' "$tmp/hardening-check"; then
		# Debian 13's toolchain leaves no call to fortify at all; the build
		# still asks for it.
		grep -q '_FORTIFY' "$a/release-deb/CMakeFiles/quine.dir/flags.make"
	elif ! grep -q '^ Fortify Source functions: yes' "$tmp/hardening-check"; then
		sed -n 's/^\tunprotected: //p' "$tmp/hardening-check" >"$tmp/unprotected"
		echo memcpy | diff -u - "$tmp/unprotected"
		grep -q '__memcpy_chk\|_FORTIFY' "$a/release-deb/CMakeFiles/quine.dir/flags.make"
	fi
}

@test "quine.exe has ASLR, NX, terminal-server awareness and a stack protector" {
	command -v i686-w64-mingw32-objdump >/dev/null || skip "MinGW-w64's objdump is not installed"
	unpack
	pe_hardened "$tmp/zip/quine.exe" i686-w64-mingw32-objdump
}

@test "cmake --install puts the stripped program, its source, licence and manual page where they belong" {
	local build program objdump doc=share/doc/quine
	for build in release-linux release-windows; do
		echo "install of $build"
		cmake --install "$a/$build" --prefix "$tmp/$build" >/dev/null
		if [[ $build == release-windows ]]; then
			program=quine.exe objdump=i686-w64-mingw32-objdump
			crlf "$QUINE_SOURCE" >"$tmp/expected-source"
			holds_exactly "$tmp/$build" "${windows_install_files[@]}"
		else
			program=quine objdump=objdump
			lf "$QUINE_SOURCE" >"$tmp/expected-source"
			holds_exactly "$tmp/$build" "${tgz_files[@]}"
		fi
		same_bytes "$tmp/expected-source" "$tmp/$build/$doc/quine.cpp"
		run "$objdump" --syms "$tmp/$build/bin/$program"
		assert_output --partial 'file format'
		assert_line 'no symbols'
	done
}

@test "the tar.gz's and the zips' members are in sorted order" {
	tar -tzf "$tgz" >"$tmp/tar-members"
	LC_ALL=C sort -c "$tmp/tar-members"
	unzip -Z1 "$zip" >"$tmp/zip-members"
	LC_ALL=C sort -c "$tmp/zip-members"
	unzip -Z1 "$web" >"$tmp/web-members"
	LC_ALL=C sort -c "$tmp/web-members"
	cat "$tmp/tar-members" "$tmp/zip-members" "$tmp/web-members"
}

# same_file NAME: NAME is the same bytes in both releases; where it is not,
# says where (diffoscope, where installed, says what).
same_file() {
	if cmp -s "$a/$1" "$b/$1"; then
		echo "same: $1 $(sha256sum <"$a/$1" | cut -c 1-16)"
		return
	fi
	echo "differs: $1" >&2
	cmp -l "$a/$1" "$b/$1" | head -20 >&2 || true
	if command -v diffoscope >/dev/null; then
		diffoscope "$a/$1" "$b/$1" | head -60 >&2 || true
	fi
	return 1
}

@test "two releases made far apart, with another umask, TZ, LC_ALL and filesystem, are the same bytes" {
	local file status=0
	echo "second release made on: $(<"$QUINE_RELEASE/filesystem")"
	for file in release-linux/quine release-windows/quine.exe release-deb/debian/quine/usr/bin/quine \
		release-wasi/quine.wasm "packages/${tgz##*/}" "packages/${deb##*/}" "packages/${zip##*/}" \
		"packages/${wasm##*/}" "packages/${web##*/}"; do
		same_file "$file" || status=1
	done
	return "$status"
}

@test "the second release was made on a tmpfs, where directories have other sizes and another order" {
	local where
	where=$(<"$QUINE_RELEASE/filesystem")
	[[ $where == tmpfs ]] || skip "$where"
}

@test "the release is the bytes recorded for this version in release/SHA256SUMS" {
	cat "$root/release/SHA256SUMS"
	# Every package is recorded: none is left out of the sums.
	(cd "$packages" && ls) >"$tmp/made"
	awk '{ print $2 }' "$root/release/SHA256SUMS" | LC_ALL=C sort >"$tmp/recorded"
	diff -u "$tmp/recorded" "$tmp/made"

	# The bytes first: a toolchain of other versions may well make the same.
	local same_bytes=yes differences=""
	(cd "$packages" && sha256sum --strict -c "$root/release/SHA256SUMS") || same_bytes=no
	if ! diff -u <(grep -v '^#' "$root/release/toolchain.txt") <("$root/scripts/package" --toolchain) >"$tmp/toolchain.diff"; then
		differences=$(grep '^[-+][^-+]' "$tmp/toolchain.diff" | sed 's/^-/recorded: /; s/^+/here: /' | paste -sd ';' | sed 's/;/; /g')
	fi
	if [[ $same_bytes == yes ]]; then
		[[ -z $differences ]] || echo "the same bytes from a toolchain that differs from the recorded one: $differences"
		return 0
	fi
	if [[ -z $differences ]]; then
		echo "other bytes from the very toolchain recorded in release/toolchain.txt" >&2
		return 1
	fi
	skip "other bytes, from a toolchain that differs from the recorded one: $differences"
}

# release_clone DIR: a clone, in DIR, of the commit that the first release
# was made from (release-build committed the tree under test).
release_clone() {
	git clone -q "$QUINE_RELEASE/a" "$1"
}

# release_clone_making DIR FUNCTION...: a clone, as release_clone makes it,
# whose scripts/package makes only the packages of those functions
# (package_tar_gz, package_deb, ...), in its own order, committed. A case
# about the script's steps, its output or its record gets there so without
# the builds that it does not look at.
release_clone_making() {
	local dir=$1 function
	shift
	release_clone "$dir"
	for function in "$@"; do
		grep -qE "^[[:space:]]+\"[a-z0-9-]+ $function\"$" "$dir/scripts/package" ||
			{ echo "scripts/package lists no package made by $function" >&2; return 1; }
	done
	awk -v keep=" $* " '
		/^packages=\($/ { inside = 1; print; next }
		inside && /^\)$/ { inside = 0 }
		inside && match($0, /package_[a-z_]+/) && !index(keep, " " substr($0, RSTART, RLENGTH) " ") { next }
		{ print }' "$dir/scripts/package" >"$dir/scripts/package.only"
	cat "$dir/scripts/package.only" >"$dir/scripts/package"
	rm "$dir/scripts/package.only"
	git -C "$dir" -c user.name=t -c user.email=t@localhost commit -q -am "Make only: $*"
}

# The bound on one scripts/package that makes every package: it takes some
# 25 s on an idle machine of two processors (24.6 s on 2026-12-30, taskset
# -c 0,1), most of it the module's build and the web zip's packing; 300 s
# is twelve times that, times the time scale. One that makes fewer takes
# less.
release_limit=$((300 * QUINE_TIME_SCALE))

# package_within_limit CMD...: CMD, a scripts/package run, within that
# bound: bounded, as every command the cases run.
package_within_limit() {
	QUINE_WAIT_LIMIT=$release_limit bounded "$@"
}

# sums_of DIR: the sums of the packages in DIR/build/packages, as
# sha256sum writes them.
sums_of() {
	(cd "$1/build/packages" && sha256sum -- *)
}

# What a packager's shell may hold, one environment a line, each set (as
# shell) before scripts/package runs. All are set together, in this order,
# so that a later line's value wins: dpkg-buildflags' flags come first,
# and the lines after them set flags of their own.
hostile_environments=(
	'eval "$(dpkg-buildflags --export=sh)"'
	'export LDFLAGS=-Wl,--build-id=none'
	'export CXXFLAGS=-fstack-protector-all'
	'export CFLAGS=-O0 CPPFLAGS=-DQUINE_HOSTILE=1'
	'export ZIPOPT=-0'
	'export ZIP=-0'
	'export GZIP=-1'
	'export TAR_OPTIONS=--format=posix'
	'export MAKEFLAGS="CXX_FLAGS=-O0 -k"'
	'export CMAKE_BUILD_TYPE=Debug'
	'export CMAKE_GENERATOR=Ninja'
	'export CXX=clang++'
	'export DEB_BUILD_OPTIONS="nostrip noopt"'
	'export SOURCE_DATE_EPOCH=0'
	'export DESTDIR=/nonexistent/destdir'
	'export PATH=$wrappers:$PATH'
	# npm's own configuration, read by npm ci for the page: a registry that
	# answers nothing, and install scripts allowed.
	'export npm_config_registry=http://127.0.0.1:9/ npm_config_ignore_scripts=false'
)

# in_hostile_shell DIR FIRST LAST: scripts/package in DIR, within its
# bound, in a shell that holds the environments FIRST to LAST of the table,
# its output in DIR.log. With the wrappers below first on PATH.
in_hostile_shell() {
	local dir=$1 first=$2 last=$3 i
	(
		cd "$dir" || return
		export wrappers
		for ((i = first; i <= last; i++)); do
			eval "${hostile_environments[i]}"
		done
		package_within_limit scripts/package >"$dir.log" 2>&1
	)
}

# made_the_wanted DIR: DIR's packages are those of $tmp/wanted.
made_the_wanted() {
	if [[ ! -d $1/build/packages ]]; then
		echo "	no packages made:" >&2
		tail -5 "$1.log" >&2
		return 1
	fi
	diff -u "$tmp/wanted" <(sums_of "$1") >&2
}

# One release in a shell that holds every environment of the table. Where
# its bytes differ, each environment again, alone, one after another, to
# name those that change them: seventeen releases, some 425 s on an idle
# machine of two processors.
# case limit: 900 s
@test "a packager's shell, whatever it holds, makes the same bytes: every environment of the table" {
	# A g++ (and the rest of the toolchain's names) that would change the
	# bytes, first on PATH, and leave a mark if it ran.
	local wrappers=$tmp/wrappers tool i status=0 last=$((${#hostile_environments[@]} - 1))
	mkdir "$wrappers"
	for tool in g++ c++ gcc cc x86_64-linux-gnu-g++-12 i686-w64-mingw32-g++-win32 strip zip gzip tar; do
		printf '#!/bin/sh\ntouch %q\nexec /usr/bin/%s -fstack-protector-all "$@"\n' "$tmp/wrapper-ran" "$tool" >"$wrappers/$tool"
		chmod +x "$wrappers/$tool"
	done
	sums_of "$QUINE_RELEASE/a" >"$tmp/wanted"
	cat "$tmp/wanted"
	release_clone "$tmp/all"
	printf '%s\n' "${hostile_environments[@]}"
	in_hostile_shell "$tmp/all" 0 "$last" || true
	if made_the_wanted "$tmp/all" && [[ ! -e $tmp/wrapper-ran ]]; then
		return 0
	fi
	[[ ! -e $tmp/wrapper-ran ]] || echo "a wrapper on the caller's PATH ran" >&2
	echo "Each environment alone:"
	for i in "${!hostile_environments[@]}"; do
		echo "${hostile_environments[i]}"
		release_clone "$tmp/$i"
		in_hostile_shell "$tmp/$i" "$i" "$i" || true
		made_the_wanted "$tmp/$i" || status=1
	done
	((status)) || echo "each alone makes the same bytes: only all of them together do not" >&2
	return 1
}

@test "a tree with changes not committed is refused, naming each, and the packages a run before made are kept" {
	release_clone "$tmp/tree"
	echo "// an edit" >>"$tmp/tree/cmake/QuineProgram.cmake"
	touch "$tmp/tree/not-added.txt"
	mkdir -p "$tmp/tree/build/packages"
	touch "$tmp/tree/build/packages/quine-earlier.tar.gz"
	run -2 bounded "$tmp/tree/scripts/package"
	assert_line --index 0 "package: the work tree has changes that are not committed; commit or stash them first:"
	assert_line $'\t M cmake/QuineProgram.cmake'
	assert_line $'\t?? not-added.txt'
	assert_file_exists "$tmp/tree/build/packages/quine-earlier.tar.gz"
}

# How scripts/package is called, and what it answers: "ARGUMENTS|STATUS|
# FIRST LINE"; a refusal's second line is the usage.
usage_line="usage: scripts/package [--verify [--chroot] | --record | --toolchain | --help]"
argument_rows=(
	"--help|0|$usage_line"
	"-h|0|$usage_line"
	"--bogus|2|package: unknown argument: '--bogus'"
	"''|2|package: unknown argument: ''"
	"--verify --record|2|package: nothing goes after --verify: '--record'"
	"--verify --chroot extra|2|package: nothing goes after --chroot: 'extra'"
	"--record --verify|2|package: nothing goes after --record: '--verify'"
	"--toolchain x|2|package: nothing goes after --toolchain: 'x'"
	"--chroot|2|package: unknown argument: '--chroot'"
)

@test "each call the script does not take is refused in a line with the usage, and --help gives the usage with status 0" {
	release_clone "$tmp/tree"
	mkdir -p "$tmp/tree/build/packages"
	touch "$tmp/tree/build/packages/quine-earlier.tar.gz"
	local row arguments status first
	for row in "${argument_rows[@]}"; do
		IFS='|' read -r arguments status first <<<"$row"
		echo "scripts/package $arguments"
		eval "run -$status --separate-stderr bounded \"\$tmp/tree/scripts/package\" $arguments"
		if ((status == 0)); then
			assert_equal "$stderr" ""
			assert_line --index 0 "$first"
		else
			assert_equal "$output" ""
			assert_equal "$stderr" "$first"$'\n'"$usage_line"
		fi
	done
	assert_file_exists "$tmp/tree/build/packages/quine-earlier.tar.gz"
}

@test "a build folder it cannot write in is refused in one line, with status 2" {
	release_clone "$tmp/tree"
	mkdir -p "$tmp/tree/build"
	if have ROOT; then
		# Root writes through any mode: a read-only bind mount, in a mount
		# namespace of the case's own.
		command -v unshare >/dev/null || skip "unshare (util-linux) is not installed, to mount build/ read-only as root"
		run -2 --separate-stderr bounded unshare --mount --propagation private \
			sh -c 'mount --bind -r "$1/build" "$1/build" && exec "$1/scripts/package"' sh "$tmp/tree"
	else
		chmod a-w "$tmp/tree/build"
		run -2 --separate-stderr bounded "$tmp/tree/scripts/package"
		chmod u+w "$tmp/tree/build"
	fi
	assert_equal "$stderr" "package: cannot write in $tmp/tree/build: $(have ROOT && echo 'Read-only file system' || echo 'Permission denied')"
}

@test "a step that fails says which it was and leaves no package behind, nor any made before it" {
	release_clone_making "$tmp/tree" package_tar_gz package_deb
	# A control file that names another package than the one packed: the
	# .deb's packing fails, after both were built and the tar.gz was packed.
	sed -i 's/^Package: quine$/Package: quine-renamed/' "$tmp/tree/packaging/control.in"
	git -C "$tmp/tree" -c user.name=t -c user.email=t@localhost commit -q -am "A control file for another package"
	run package_within_limit "$tmp/tree/scripts/package"
	assert_failure
	assert_line --partial 'package: the step "pack deb (release-deb)" failed'
	assert_line "=== release-deb"
	assert_not_exists "$tmp/tree/build/packages"
	run find "$tmp/tree/build" -name '*.part'
	assert_output ""
}

@test "while one scripts/package runs in a tree, a second there is refused at once" {
	release_clone "$tmp/tree"
	mkdir -p "$tmp/tree/build"
	# The first run, as its lock shows it: held here until the second ends.
	local lock
	exec {lock}>"$tmp/tree/build/.package.lock"
	flock -n "$lock"
	run -2 --separate-stderr bounded "$tmp/tree/scripts/package"
	exec {lock}>&-
	assert_equal "$stderr" "package: another scripts/package is running in $tmp/tree; wait until it ends"
	assert_not_exists "$tmp/tree/build/packages"
}

# packages_made TREE N: N packages or more are complete in TREE/build/packages.
packages_made() {
	local names=("$1"/build/packages/quine*)
	[[ -e ${names[0]} ]] && ((${#names[@]} >= $2))
}

# left_behind TREE: the .part (and .old) files, and the processes still
# working on TREE, that a run there left: none after an interrupt.
left_behind() {
	find "$1/build" "$1/release" \( -name '*.part' -o -name '*.old' \) -printf 'left: %p\n'
	pgrep -a -f -- "$1/" || true
}

# Where an interrupt lands, each placed by what the run has done by then
# (a line it printed, packages it completed), not by time: "EVENT|SIGNAL|TO",
# TO being the script alone (kill PID) or its process group, as a
# terminal's Ctrl-C sends it. The runs make three packages, from three
# builds, so that each stage comes: the builds, the packing, the sums.
# The last rows may come as the run ends: then the three packages are
# made, and nothing else may be.
interrupt_packages=(package_tar_gz package_deb package_zip)
interrupt_rows=(
	'line === commit|INT|script'
	'line === release-deb|TERM|script'
	'line === release-windows|INT|group'
	'line === release-windows|HUP|script'
	'packages 1|INT|script'
	'packages 1|TERM|group'
	'packages 2|TERM|script'
	'packages 2|INT|group'
	'packages 3|INT|script'
	'packages 3|TERM|script'
)

# Ten runs of three quick builds each, one after another: some 60 s on an
# idle machine of two processors.
# case limit: 600 s
@test "an interrupt at any moment leaves no package and no .part, and the status says which signal" {
	local row event signal to i=0 pid code made=0 interrupted=0 all=${#interrupt_packages[@]}
	declare -A expected=([INT]=130 [TERM]=143 [HUP]=129)
	for row in "${interrupt_rows[@]}"; do
		IFS='|' read -r event signal to <<<"$row"
		i=$((i + 1))
		release_clone_making "$tmp/$i" "${interrupt_packages[@]}"
		# setsid: the run leads a process group of its own, and gets the
		# SIGINT that a script's background job is given ignored.
		setsid "$tmp/$i/scripts/package" >"$tmp/$i.log" 2>&1 </dev/null &
		pid=$!
		# A run that ends before its event came fails the wait at once,
		# unless it made all: then the last rows' signal comes too late.
		case $event in
		line*) wait_while_running "$pid" grep -q -- "^${event#line }" "$tmp/$i.log" ;;
		packages*) wait_while_running "$pid" packages_made "$tmp/$i" "${event#packages }" ;;
		esac
		# The last rows' run may have ended already, its status kept.
		if [[ $to == group ]]; then
			kill "-$signal" -- "-$pid" 2>/dev/null || echo "it had ended"
		else
			kill "-$signal" "$pid" 2>/dev/null || echo "it had ended"
		fi
		code=0
		wait_until has_ended "$pid"
		wait "$pid" || code=$?
		echo "$row: status $code, $(tail -1 "$tmp/$i.log")"
		run left_behind "$tmp/$i"
		assert_output ""
		if ((code == 0)) && [[ $event == "packages $all" ]]; then
			# It had ended, or ended before the signal came: all is made.
			made=$((made + 1))
			run ls "$tmp/$i/build/packages"
			assert_equal "${#lines[@]}" "$all"
			continue
		fi
		interrupted=$((interrupted + 1))
		assert_equal "$code" "${expected[$signal]}"
		assert_not_exists "$tmp/$i/build/packages"
		assert_file_contains "$tmp/$i.log" "^package: interrupted by SIG$signal"
	done
	echo "interrupted: $interrupted, made before the signal came: $made"
}

@test "a reader that stops reading its output (scripts/package | head) leaves no package and no .part" {
	release_clone_making "$tmp/tree" package_tar_gz
	# head takes the two lines the run prints before the sums, and goes:
	# the sums are written into a pipe that nobody reads.
	run -141 package_within_limit bash -c 'set -o pipefail; "$1" | head -2' reader "$tmp/tree/scripts/package"
	assert_line --index 1 "=== release-linux"
	assert_not_exists "$tmp/tree/build/packages"
	run left_behind "$tmp/tree"
	assert_output ""
}

# no_space_for FILE: sets no_space to strace's command line that runs a
# command with every write to FILE (or to FILE.part, where it is written
# first) failing as on a full disk.
no_space_for() {
	local calls=write,writev,pwrite64,copy_file_range,sendfile
	no_space=(strace -f --seccomp-bpf -qq -o /dev/null -P "$1" -P "$1.part" -e trace="$calls" -e inject="$calls":error=ENOSPC)
}

# Five records of one quick package, four of them under strace.
@test "with no space left for any of the recorded files, or a rename that fails, --record changes none of the three" {
	command -v strace >/dev/null || skip "strace is not installed, to fail the record's writes with ENOSPC"
	"$root/scripts/package" --toolchain >/dev/null 2>&1 ||
		skip "--record records Debian 12's toolchain, whose packages are not all installed here"
	release_clone_making "$tmp/tree" package_tar_gz
	# Recorded files of an earlier version, so that a record shows.
	local name no_space
	for name in SHA256SUMS toolchain.txt commit.txt; do
		echo "earlier $name" >"$tmp/tree/release/$name"
	done
	git -C "$tmp/tree" -c user.name=t -c user.email=t@localhost commit -q -am "An earlier version's record"
	cp -a "$tmp/tree/release" "$tmp/earlier"
	for name in SHA256SUMS toolchain.txt commit.txt; do
		echo "no space for $name"
		no_space_for "$tmp/tree/release/$name"
		run package_within_limit "${no_space[@]}" "$tmp/tree/scripts/package" --record
		assert_failure 1
		diff -ru "$tmp/earlier" "$tmp/tree/release"
		assert_line 'package: the step "record the sums, the commit and the toolchain" failed (status 1): no package is made'
		run left_behind "$tmp/tree"
		assert_output ""
	done
	# The last rename fails after the first two were made: they are undone.
	echo "no rename of commit.txt"
	local calls=rename,renameat,renameat2
	run package_within_limit env -C "$tmp/tree" strace -f --seccomp-bpf -qq -o /dev/null -P release/commit.txt.part \
		-e trace="$calls" -e inject="$calls":error=EIO scripts/package --record
	assert_failure 1
	diff -ru "$tmp/earlier" "$tmp/tree/release"
	run left_behind "$tmp/tree"
	assert_output ""
	echo "space for all"
	package_within_limit "$tmp/tree/scripts/package" --record
	sums_of "$tmp/tree" | diff -u - "$tmp/tree/release/SHA256SUMS"
	assert_equal "$(tail -1 "$tmp/tree/release/commit.txt")" "$(git -C "$tmp/tree" rev-parse HEAD)"
	assert_file_contains "$tmp/tree/release/toolchain.txt" '^binutils '
}

# --verify in a clone that makes the packages of FUNCTIONS, against a
# release/SHA256SUMS that lists LISTED: tgz and deb for those packages'
# true sums, tgz-changed for the tar.gz's with another sum.
# "WHAT|FUNCTIONS|LISTED|LINE": LINE is what --verify says, and only the
# first row passes.
verify_rows=(
	"every package made and listed, each the same bytes|package_tar_gz|tgz|package: the release is the same bytes as release/SHA256SUMS"
	"a package made that is not listed|package_tar_gz package_deb|tgz|	made only:     quine_${QUINE_VERSION}_amd64.deb"
	"a package listed that is not made|package_tar_gz|tgz deb|	recorded only: quine_${QUINE_VERSION}_amd64.deb"
	"a package whose bytes are not those listed|package_tar_gz|tgz-changed|quine-${QUINE_VERSION}-Linux-x86_64.tar.gz: FAILED"
)

# listed_sum NAME: the line of SHA256SUMS for NAME, as verify_rows names it.
listed_sum() {
	case $1 in
	tgz) sums_of "$QUINE_RELEASE/a" | grep -F "  $top.tar.gz" ;;
	deb) sums_of "$QUINE_RELEASE/a" | grep -F "  quine_${QUINE_VERSION}_amd64.deb" ;;
	# The first digit of the sum another.
	tgz-changed) listed_sum tgz | sed 's/^0/1/; t; s/^./0/' ;;
	esac
}

# Four runs of one or two quick packages.
@test "--verify passes only the packages listed in release/SHA256SUMS, each of the bytes listed: none more, none fewer" {
	local row what functions listed line i=0 name failing
	# A release that is not the one listed fails with 1 where the
	# toolchain is the one recorded, with 3 where it differs.
	if diff -q <(grep -v '^#' "$root/release/toolchain.txt") <("$root/scripts/package" --toolchain 2>&1) >/dev/null; then
		failing=1
	else
		failing=3
	fi
	for row in "${verify_rows[@]}"; do
		IFS='|' read -r what functions listed line <<<"$row"
		echo "$what"
		i=$((i + 1))
		# shellcheck disable=SC2086 # the functions, a word each
		release_clone_making "$tmp/$i" $functions
		for name in $listed; do
			listed_sum "$name"
		done >"$tmp/$i/release/SHA256SUMS"
		git -C "$tmp/$i" -c user.name=t -c user.email=t@localhost commit -q -am "Sums for: $what"
		run package_within_limit "$tmp/$i/scripts/package" --verify
		if ((i == 1)); then
			assert_success
		else
			assert_failure "$failing"
		fi
		assert_line "$line"
	done
}

@test "--verify --chroot refuses a build/chroot that is a symbolic link, and what it points to is kept" {
	needs ROOT "--verify --chroot needs root"
	release_clone "$tmp/tree"
	mkdir -p "$tmp/tree/build" "$tmp/victim"
	touch "$tmp/victim/kept"
	ln -s "$tmp/victim" "$tmp/tree/build/chroot"
	run -2 bounded "$tmp/tree/scripts/package" --verify --chroot
	assert_output "chroot: $tmp/tree/build/chroot is a symbolic link: not following it"
	assert_file_exists "$tmp/victim/kept"
}

@test "while one --verify --chroot holds its chroot, a second is refused and touches nothing of it" {
	needs ROOT "--verify --chroot needs root"
	release_clone "$tmp/tree"
	local chroot=$tmp/tree/build/chroot lock
	mkdir -p "$chroot/build"
	touch "$chroot/build/first-run"
	# The first run's lock, held here until the second has ended.
	exec {lock}>>"$chroot.chroot-lock"
	flock -n "$lock"
	run -2 bounded "$tmp/tree/scripts/package" --verify --chroot
	exec {lock}>&-
	assert_output "chroot: $chroot is in use by another run, which holds $chroot.chroot-lock; wait until it ends"
	assert_file_exists "$chroot/build/first-run"
}

# size_of FILE: its size in bytes as the pages write it: 1,234,567.
size_of() {
	stat -c %s "$1" | sed ':a; s/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/; ta'
}

@test "release/commit.txt names a commit that this branch was made from" {
	git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || skip "$root is not a git checkout"
	local commit
	commit=$(grep -v '^#' "$root/release/commit.txt")
	assert_regex "$commit" '^[0-9a-f]{40}$'
	git -C "$root" merge-base --is-ancestor "$commit" HEAD || {
		echo "not an ancestor of HEAD: record again (scripts/package --record) after a rebase" >&2
		return 1
	}
}

# case limit: 1200 s
@test "built in a fresh Debian 12 chroot, the release is the bytes recorded for this version" {
	needs ROOT "making a chroot needs root"
	needs CI "debootstraps Debian 12 (a few hundred packages)"
	command -v debootstrap >/dev/null || skip "debootstrap is not installed"
	# The chroot needs device files, which a temporary folder on a tmpfs
	# mounted nodev (Debian 13's /tmp) does not allow: the clone goes beside
	# the release, in the build tree.
	local tree=$QUINE_RELEASE/chroot-tree status=0
	rm -rf "$tree"
	release_clone "$tree"
	# debootstrap (or its kept tarball), the toolchain's few hundred
	# packages and the five builds: 689 s on six processors each shared
	# with a busy loop, where the time scale was 3 (2026-12-30). 900 s
	# times the time scale; the case's limit leaves room for the clone and
	# the removal.
	QUINE_WAIT_LIMIT=$(scaled 900) bounded "$tree/scripts/package" --verify --chroot >"$tmp/verify" 2>&1 || status=$?
	cat "$tmp/verify"
	assert_not_exists "$tree/build/chroot"
	rm -rf "$tree"
	case $status in
	0) assert_file_contains "$tmp/verify" '^package: the release is the same bytes as release/SHA256SUMS$' ;;
	3) skip "other bytes, from a toolchain in the chroot that differs from the recorded one" ;;
	*) return 1 ;;
	esac
}

@test "docs/release.md gives the recorded sums and the true sizes of this version's packages" {
	local release=$root/docs/release.md sum name size others=()
	grep -qF "Release $QUINE_VERSION" "$release"
	while read -r sum name; do
		[[ $name == *"-$QUINE_VERSION-"* || $name == *"_${QUINE_VERSION}_"* ]]
		echo "$name: $sum"
		grep -qF "| \`$name\` |" "$release"
		grep -qF "$sum  $name" "$release"
		# The README names the same packages.
		grep -qF "\`$name\`" "$root/README.md"
		# A package made here has the recorded size where it is the recorded
		# bytes; another toolchain (Debian 13's) makes others.
		if [[ $(sha256sum <"$packages/$name") != "$sum  -" ]]; then
			others+=("$name")
			continue
		fi
		size=$(size_of "$packages/$name")
		echo "$name: $size bytes"
		grep -F "| \`$name\` |" "$release" | grep -qF "| $size bytes |"
	done <"$root/release/SHA256SUMS"
	((${#others[@]} == 0)) || skip "not the recorded bytes here, so of other sizes: ${others[*]}"
	# The static programs' sizes.
	local tgz_program zip_program
	tgz_program=$(size_of "$a/release-linux/quine")
	zip_program=$(size_of "$a/release-windows/quine.exe")
	echo "quine: $tgz_program bytes, quine.exe: $zip_program bytes"
	grep -qF "\`quine\` is $tgz_program bytes, \`quine.exe\` $zip_program." "$release"
}

# doc_command HEADING-WORDS: the command of the sh block that follows the
# first line of docs/release.md holding HEADING-WORDS, as written there.
doc_command() {
	awk -v words="$1" '
		index($0, words) { found = 1 }
		found && /^```sh$/ { inside = 1; next }
		inside && /^```$/ { exit }
		inside { print }
	' "$root/docs/release.md"
}

# What a download's folder may hold: "WHAT|STATUS|NAMED", NAMED being a
# package the check must name; each starts from all five and their sums.
download_rows=(
	'the five packages as released|0|'
	'the .deb alone|0|'
	'a package damaged|1|'
	"a package that the sums do not list|1|quine-$QUINE_VERSION-extra.zip"
	"a package saved again under another name|1|quine-$QUINE_VERSION-win32 (1).zip"
)

# download WHAT DIR: fills DIR as the row WHAT says.
download() {
	cp -a "$packages/." "$2/"
	sums_of "$QUINE_RELEASE/a" >"$2/SHA256SUMS"
	case $1 in
	'the .deb alone') find "$2" -name 'quine*' ! -name "${deb##*/}" -delete ;;
	'a package damaged') printf x >>"$2/${deb##*/}" ;;
	'a package that the sums do not list') cp "$zip" "$2/quine-$QUINE_VERSION-extra.zip" ;;
	'a package saved again under another name') mv "$2/${zip##*/}" "$2/quine-$QUINE_VERSION-win32 (1).zip" ;;
	esac
}

@test "docs/release.md's command for a download, run as written, passes only when every package there is listed and sound" {
	local command row what status named i=0
	command=$(doc_command "To check a download")
	echo "the command: $command"
	[[ -n $command ]] || fail "no sh block after \"To check a download\" in docs/release.md"
	for row in "${download_rows[@]}"; do
		IFS='|' read -r what status named <<<"$row"
		echo "a download of $what"
		i=$((i + 1))
		mkdir "$tmp/$i"
		download "$what" "$tmp/$i"
		run bash -c 'cd "$1" && exec sh -c "$2"' sh "$tmp/$i" "$command"
		if ((status == 0)); then
			assert_success
		else
			assert_failure
		fi
		[[ -z $named ]] || assert_output --partial "$named"
	done
}

@test "docs/release.md's command for the packages scripts/package made works as written, from the repository's root" {
	local made='(cd build/packages && sha256sum -c ../../release/SHA256SUMS)'
	run grep -cF "$made" "$root/docs/release.md"
	assert_output 1
	mkdir -p "$tmp/repository/build" "$tmp/repository/release"
	cp -a "$packages" "$tmp/repository/build/"
	sums_of "$QUINE_RELEASE/a" >"$tmp/repository/release/SHA256SUMS"
	(cd "$tmp/repository" && eval "$made")
	printf x >>"$tmp/repository/build/packages/${deb##*/}"
	(cd "$tmp/repository" && ! eval "$made")
}

# One release of every package, within its bound.
# case limit: 400 s
@test "a checkout with CRLF line ends, ignored files and a hidden change makes the release of its commit, byte for byte" {
	# core.autocrlf=true, as a Windows checkout has it: quine.cpp's lines
	# end in CRLF there. Files that Git ignores lie beside the sources, and
	# LICENSE, which every package holds, is changed where git status does
	# not look (skip-worktree, as a sparse checkout marks files).
	git clone -q -c core.autocrlf=true "$QUINE_RELEASE/a" "$tmp/tree"
	run grep -c $'\r$' "$tmp/tree/quine.cpp"
	refute_output 0
	mkdir -p "$tmp/tree/web/node_modules" "$tmp/tree/build-other"
	echo 'export const stray = 1;' >"$tmp/tree/web/node_modules/stray.js"
	echo 'not the commit' >"$tmp/tree/build-other/notes.txt"
	git -C "$tmp/tree" update-index --skip-worktree LICENSE
	echo 'A line that is not in the commit.' >>"$tmp/tree/LICENSE"
	run git -C "$tmp/tree" status --porcelain
	assert_output ""
	package_within_limit "$tmp/tree/scripts/package" >"$tmp/log" 2>&1 || { cat "$tmp/log"; return 1; }
	diff -u <(sums_of "$QUINE_RELEASE/a") <(sums_of "$tmp/tree")
}

@test "installed with apt-get, it runs and man finds its page, and removed, it leaves nothing behind" {
	needs ROOT "installing a package needs root"
	needs CI "installs into this system"
	command -v apt-get >/dev/null || skip "no apt-get here"
	if dpkg-query -W -f='${db:Status-Abbrev}' quine 2>/dev/null | grep -q '^i'; then
		skip "a package quine is installed already"
	fi
	bounded env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-remove "$deb"
	/usr/bin/quine </dev/null | cmp - /usr/share/doc/quine/quine.cpp
	[[ $(man -w quine) == /usr/share/man/man1/quine.1.gz ]]
	bounded env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quine
	[[ $(dpkg-query -W -f='${db:Status-Abbrev}' quine 2>/dev/null) != [ir]* ]]
	# Every file of the package and its own folder are gone.
	local path
	for path in $(dpkg-deb --contents "$deb" | awk '!/^d/ { sub(/^\./, "", $NF); print $NF }') /usr/share/doc/quine; do
		[[ ! -e $path ]] || { echo "left behind: $path" >&2; return 1; }
	done
}
