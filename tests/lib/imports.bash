# What the program's code asks of its libraries and its platform: the
# undefined symbols of quine.cpp's object (demangled), and where the
# program itself names what it imports, its imports (a Windows program's
# import table, a WASI module's import section), held against the lists in
# tests/imports/ for the toolchain that built it (QUINE_TOOLCHAIN):
#   tests/imports/TOOLCHAIN.txt          the object's undefined symbols
#   tests/imports/TOOLCHAIN.program.txt  the program's imports, where it has
#                                        a table of them
# A list holds one name a line, and '#' comments; it may hold more than one
# build of the toolchain needs (Release and Debug, two compiler releases).
# Needs run.bash.

# imports_list [SUFFIX]: the path of this toolchain's list (SUFFIX
# .program for the program's own imports).
imports_list() {
	echo "${BASH_SOURCE[0]%/*}/../imports/${QUINE_TOOLCHAIN:?QUINE_TOOLCHAIN names the toolchain}${1:-}.txt"
}

# object_imports: the undefined symbols of the program's own objects, one a
# line, sorted.
object_imports() {
	local object objects nm=${QUINE_NM:-nm}
	IFS='|' read -r -a objects <<<"$QUINE_OBJECTS"
	for object in "${objects[@]}"; do
		[[ -f $object ]] || { echo "no object $object" >&2; return 1; }
		"$nm" -C --undefined-only "$object" | sed 's/^ *U //' || { echo "$nm could not read $object" >&2; return 1; }
	done | LC_ALL=C sort -u
}

# program_imports: the program's imports, as DLL: FUNCTION (Windows) or
# MODULE.FUNCTION (WASI), one a line, sorted.
program_imports() {
	case ${QUINE_SYSTEM:-} in
	Windows)
		# The name's column is the header's Member-Name: binutils 2.40 has
		# "vma: Hint/Ord Member-Name", 2.44 "vma: Ordinal Hint Member-Name".
		"${QUINE_OBJDUMP:?QUINE_OBJDUMP names the build objdump}" -p "$QUINE" |
			awk '/^\tDLL Name: / { dll = $3; column = 0; next } /^$/ { dll = "" }
				dll != "" && $1 == "vma:" { for (i = 1; i <= NF; i++) if ($i == "Member-Name") column = i; next }
				dll != "" && column && NF == column && $1 ~ /^[0-9a-f]+$/ { print dll ": " $column }'
		;;
	WASI)
		# shellcheck disable=SC2016 # JavaScript, not the shell's
		"${QUINE_RUNNER[0]}" -e '
			const bytes = require("fs").readFileSync(process.argv[1]);
			for (const i of WebAssembly.Module.imports(new WebAssembly.Module(bytes))) console.log(`${i.module}.${i.name}`);
		' "$QUINE"
		;;
	*) return 1 ;;
	esac | LC_ALL=C sort -u
}

# import_kind NAME: what a name not on the list asks for, where its name
# says so.
import_kind() {
	case $1 in
	*fork* | *exec* | *spawn* | *system* | *popen* | *Process* | *proc_* | *thread* | *Thread*) echo "processes" ;;
	*time* | *clock* | *Time* | *Clock* | *tz*) echo "the clock" ;;
	*env* | *Environment*) echo "the environment" ;;
	*uid* | *gid* | *getpw* | *login* | *UserName* | *Token*) echo "the user" ;;
	*open* | *fstream* | *filebuf* | *File* | *stat* | *unlink* | *remove* | *rename* | *dir* | *Directory* | *path_*) echo "files" ;;
	*tc* | *ioctl* | *isatty* | *tty* | *Console* | *winsize*) echo "the terminal" ;;
	*signal* | *sigaction* | *raise* | *kill* | *Ctrl*) echo "signals" ;;
	*sleep* | *Sleep* | *poll* | *select* | *Wait*) echo "sleeps" ;;
	write | read | _write | _read | *streambuf*) echo "input and output beside the standard streams" ;;
	*) echo "something its source does not need" ;;
	esac
}

# imports_listed LIST FILE: fails, naming each name of FILE that LIST does
# not hold and what it asks for; prints how many there were.
imports_listed() {
	local list=$1 names=$2 name failed=0 count
	[[ -f $list ]] || { echo "no list of imports for the toolchain ${QUINE_TOOLCHAIN:-?}: $list" >&2; return 1; }
	count=$(wc -l <"$names")
	((count > 0)) || { echo "found no imports at all in $names" >&2; return 1; }
	echo "$count imports, held against ${list##*/}"
	while IFS= read -r name; do
		if ! grep -v '^#' "$list" | grep -qxF -- "$name"; then
			echo "not on the list: $name ($(import_kind "$name"))" >&2
			failed=1
		fi
	done <"$names"
	return "$failed"
}
