#!/usr/bin/env bats
# The release: what each package holds, what its program writes, what the
# .deb says of itself, what `cmake --install` puts where, and that two
# releases made far apart are the same bytes. tests/release-build makes the
# two releases first (a CTest fixture) into $QUINE_RELEASE.

setup() {
	load helpers
	: "${QUINE_RELEASE:?QUINE_RELEASE must name the folder that release-build filled}"
	: "${QUINE_VERSION:?QUINE_VERSION must give the project version}"
	a=$QUINE_RELEASE/a/build
	b=$QUINE_RELEASE/second/b-elsewhere/build
	packages=$a/packages
	tmp=$BATS_TEST_TMPDIR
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
# and SOURCE is quine.cpp with this platform's line ends (LINE_ENDS).
writes_its_source() {
	local dir=$1 program=$2 source=$3
	shift 3
	(cd "$dir" && returns_ 0 bounded "$@" "./$program" </dev/null >"$tmp/out")
	same_bytes "$dir/$source" "$tmp/out"
	same_bytes "$tmp/expected-source" "$dir/$source"
}

@test "each package holds exactly its files, and its program writes that package's quine.cpp byte for byte" {
	local top=quine-$QUINE_VERSION-Linux-x86_64 wine
	wine=$(command -v wine) || skip "Wine is not installed, to run the zip's quine.exe"

	echo "zip"
	mkdir "$tmp/zip"
	unzip -q "$packages/quine-$QUINE_VERSION-win32.zip" -d "$tmp/zip"
	holds_exactly "$tmp/zip" quine.exe quine.cpp
	crlf "$QUINE_SOURCE" >"$tmp/expected-source"
	writes_its_source "$tmp/zip" quine.exe quine.cpp \
		env WINEDEBUG=-all WINEPREFIX="$QUINE_RELEASE/wineprefix" "$wine"

	cp "$QUINE_SOURCE" "$tmp/expected-source"
	echo "tar.gz"
	mkdir "$tmp/tgz"
	tar -xzf "$packages/$top.tar.gz" -C "$tmp/tgz"
	holds_exactly "$tmp/tgz" "$top/bin/quine" "$top/share/doc/quine/quine.cpp"
	writes_its_source "$tmp/tgz/$top" bin/quine share/doc/quine/quine.cpp

	echo "deb"
	mkdir "$tmp/deb"
	dpkg-deb -x "$packages/quine_${QUINE_VERSION}_amd64.deb" "$tmp/deb"
	holds_exactly "$tmp/deb" usr/bin/quine usr/share/doc/quine/quine.cpp
	writes_its_source "$tmp/deb/usr" bin/quine share/doc/quine/quine.cpp
}

@test "the deb names itself quine, its version and its architecture, and holds nothing under a build folder" {
	local deb=$packages/quine_${QUINE_VERSION}_amd64.deb
	dpkg-deb --info "$deb"
	printf '%s\n' quine "$QUINE_VERSION" "$(dpkg --print-architecture)" >"$tmp/wanted"
	dpkg-deb --field "$deb" Package Version Architecture | sed 's/^[^:]*: //' >"$tmp/found"
	diff -u "$tmp/wanted" "$tmp/found"
	for field in Maintainer Section Priority Description; do
		[[ -n $(dpkg-deb --field "$deb" "$field") ]] || { echo "no $field" >&2; return 1; }
	done

	dpkg-deb --contents "$deb" | awk '{ print $NF }' >"$tmp/contents"
	cat "$tmp/contents"
	run ! grep -vE '^\./usr/' "$tmp/contents"
	run ! grep -iE 'build|/tmp/|release' "$tmp/contents"
}

@test "cmake --install puts the stripped program in bin and its source as the program writes it in share/doc/quine" {
	local build program objdump
	for build in release-linux release-windows; do
		echo "install of $build"
		cmake --install "$a/$build" --prefix "$tmp/$build" >/dev/null
		program=quine objdump=objdump
		if [[ $build == release-windows ]]; then
			program=quine.exe objdump=i686-w64-mingw32-objdump
			crlf "$QUINE_SOURCE" >"$tmp/expected-source"
		else
			cp "$QUINE_SOURCE" "$tmp/expected-source"
		fi
		holds_exactly "$tmp/$build" "bin/$program" share/doc/quine/quine.cpp
		same_bytes "$tmp/expected-source" "$tmp/$build/share/doc/quine/quine.cpp"
		"$objdump" --syms "$tmp/$build/bin/$program" >"$tmp/symbols"
		grep -q 'file format' "$tmp/symbols"
		grep -qx 'no symbols' "$tmp/symbols" || { cat "$tmp/symbols" | head >&2; return 1; }
	done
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

@test "two releases made far apart, with another umask, TZ and LC_ALL, are the same bytes" {
	local file status=0
	for file in release-linux/quine release-windows/quine.exe \
		"packages/quine-$QUINE_VERSION-Linux-x86_64.tar.gz" \
		"packages/quine_${QUINE_VERSION}_amd64.deb" \
		"packages/quine-$QUINE_VERSION-win32.zip"; do
		same_file "$file" || status=1
	done
	return "$status"
}

@test "docs/release.md names the packages of the version that project() sets" {
	local readme name
	readme=$(dirname "$QUINE_SOURCE")/docs/release.md
	for name in "quine-$QUINE_VERSION-win32.zip" "quine-$QUINE_VERSION-Linux-x86_64.tar.gz" \
		"quine_${QUINE_VERSION}_amd64.deb" "Release $QUINE_VERSION"; do
		grep -qF "$name" "$readme" || { echo "docs/release.md does not name $name" >&2; return 1; }
	done
	for file in "$packages"/*; do
		echo "package: ${file##*/}"
		grep -qF "${file##*/}" "$readme"
	done
}
