# What the program asks of its system, call by call: a trace of its system
# calls (strace -f; qemu's own -strace where qemu runs it; for the WASI
# module, each WASI call, by tests/lib/wasi-trace.mjs under Node), held
# against what a program that writes its text and reads one character
# needs. Needs run.bash. Debian: strace.

# trace_unavailable: why no trace of the program's calls can be had in this
# build, in a line; nothing where one can.
trace_unavailable() {
	if have WINDOWS; then
		echo "Wine makes the Windows program's system calls itself, with threads, files and a server of its own: no trace tells the program's from Wine's (its imports are audited instead)"
	elif have SANITIZED; then
		echo "the sanitizers' runtime reads /proc/self/maps, sets signal handlers and more of its own as the program starts and ends: no trace tells the program's calls from it (its object is audited instead)"
	elif have WASI; then
		[[ ${QUINE_RUNNER[0]##*/} == node ]] || echo "the module runs under ${QUINE_RUNNER[0]##*/}, not Node, whose WASI calls tests/lib/wasi-trace.mjs traces"
	elif [[ ${QUINE_RUNNER[0]:-} == *qemu-* ]]; then
		:
	elif have EMULATED; then
		echo "the program runs under ${QUINE_RUNNER[0]##*/}, which has no trace of its calls here"
	elif ! command -v strace >/dev/null; then
		echo "strace is not installed (Debian: strace)"
	fi
}

# traced TRACE [ARG...]: runs the program with ARG, its streams the
# caller's, and writes the trace of its calls to TRACE; returns the
# program's status.
traced() {
	local trace=$1
	shift
	rm -f "$trace"
	if have WASI; then
		bounded "${QUINE_RUNNER[0]}" "${BASH_SOURCE[0]%/*}/wasi-trace.mjs" "$trace" "$QUINE" "$@"
	elif [[ ${QUINE_RUNNER[0]:-} == *qemu-* ]]; then
		bounded "${QUINE_RUNNER[@]}" -D "$trace" -strace "$QUINE" "$@"
	else
		bounded strace -f -qq -s 256 -o "$trace" "$QUINE" "$@"
	fi
}

# trace_allows TRACE MAX_WRITES BYTES: fails, naming each call that a
# program writing its text and reading one character has no need of, unless
# the calls in TRACE are only these:
# - the C runtime's own start-up and end: memory (brk, mmap, mprotect, ...),
#   its thread's set-up and id, the stack's limit read, random bytes for the stack
#   protector, the path of its own program, and for a dynamic program the
#   loader's opening and mapping of its shared libraries; as its very first
#   call, the kernel's release (uname: glibc 2.41 on 64-bit ARM reads it to
#   choose its string functions), and nowhere later;
# - standard input's and output's kind asked (fstat, TCGETS), one character
#   read from standard input, and the unread rest handed back (lseek);
# - standard output written in MAX_WRITES writes or fewer, BYTES in all.
# So it opens no file, starts no process, sleeps or polls not, sends no
# signal and sets no handler, and changes no descriptor's, file's, limit's
# or terminal's state. Prints the calls it counted.
trace_allows() {
	local trace=$1 max_writes=$2 bytes=$3
	[[ -s $trace ]] || { echo "no trace was written to $trace" >&2; return 1; }
	awk -v max_writes="$max_writes" -v bytes="$bytes" '
	function refuse(why) {
		printf "refused: %s: %s\n", why, line > "/dev/stderr"
		failed = 1
	}
	function arg(n,    rest, parts) {
		rest = args
		gsub(/"([^"\\]|\\.)*"/, "\"\"", rest)
		split(rest, parts, /, ?/)
		return parts[n]
	}
	function path() {
		return match(args, /"([^"\\]|\\.)*"/) ? substr(args, RSTART + 1, RLENGTH - 2) : ""
	}
	function returned(    text) {
		text = line
		if (!sub(/.*\) += +/, "", text)) return ""
		sub(/ .*/, "", text)
		return text
	}
	{
		line = $0
		text = $0
		sub(/^[0-9]+ +/, "", text)
		# strace -f splits a call that another process interrupts.
		if (text ~ /^<\.\.\. [a-z_0-9]+ resumed>/) next
		if (text ~ /^(\+\+\+|---) /) next
		calls++
		# The first call of the program after its execve: only the C
		# runtime start-up comes before it.
		first = !started
		if (text ~ /^Unknown syscall [0-9]+/) {
			started = 1
			# qemu names no call it does not know: rseq, the C runtime
			# registering its thread, on these processors.
			split(text, word, " ")
			if (word[3] == 293 || word[3] == 383 || word[3] == 386) next
			refuse("a system call qemu does not know")
			next
		}
		name = text
		sub(/\(.*/, "", name)
		args = text
		sub(/^[^(]*\(/, "", args)
		sub(/\) += .*$/, "", args)
		sub(/\) *$/, "", args)
		sub(/ <unfinished \.\.\.>$/, "", args)
		fd = arg(1)
		if (name != "execve") started = 1
		if (name == "execve") {
			if (++programs > 1) refuse("starts a program")
		} else if (name ~ /^(clone|clone3|fork|vfork|execveat|posix_spawn)$/) {
			refuse("starts a process")
		} else if (name ~ /^(open|openat|openat2|creat)$/) {
			p = path()
			if (p ~ /^\/etc\/ld\.so\.cache$/ || p ~ /\/lib[^\/]*\.so(\.[0-9]+)*$/) {
				loader[returned()] = 1
			} else {
				refuse("opens a file")
			}
		} else if (name ~ /^(access|faccessat|faccessat2)$/) {
			if (path() != "/etc/ld.so.preload") refuse("looks for a file")
		} else if (name ~ /^(stat|lstat|stat64|lstat64|newfstatat|fstatat64|statx)$/) {
			if (path() != "") refuse("looks at a file")
		} else if (name ~ /^(fstat|fstat64)$/) {
		} else if (name ~ /^(readlink|readlinkat)$/) {
			if (path() != "/proc/self/exe") refuse("reads a link")
		} else if (name ~ /^(read|pread64)$/) {
			if (fd != 0 && !(fd in loader)) refuse("reads a descriptor other than standard input")
			else if (fd == 0) reads++
		} else if (name ~ /^(write|writev|pwrite64)$/) {
			if (fd != 1) refuse("writes to a descriptor other than standard output")
			else { writes++; written += returned() }
		} else if (name == "close") {
			if (fd in loader) delete loader[fd]
			else refuse("closes a descriptor it did not open")
		} else if (name ~ /^(mmap|mmap2)$/) {
			if (arg(5) != -1 && !(arg(5) in loader)) refuse("maps a file")
		} else if (name ~ /^(brk|munmap|mremap|mprotect|madvise|futex|exit_group|exit|arch_prctl|set_tid_address|set_robust_list|rseq|getrandom|set_thread_area|gettid|getrlimit|ugetrlimit)$/) {
		} else if (name == "uname") {
			if (!first) refuse("asks the system'\''s name after its start-up")
		} else if (name == "prlimit64") {
			if (arg(3) != "NULL" && arg(3) != 0) refuse("sets a limit")
		} else if (name ~ /^(ioctl)$/) {
			if (arg(2) != "TCGETS") refuse("asks or sets the terminal")
		} else if (name ~ /^(fcntl|fcntl64)$/) {
			if (arg(2) !~ /^F_GET(FL|FD)$/) refuse("changes a descriptor")
		} else if (name ~ /^(lseek|_llseek|llseek)$/) {
			if (fd != 0) refuse("moves in a descriptor other than standard input")
		# The WASI calls of the module (tests/lib/wasi-trace.mjs).
		} else if (name == "fd_fdstat_get") {
			if (fd != 0 && fd != 1) refuse("asks about a descriptor other than standard input and output")
		} else if (name == "fd_write") {
			if (fd != 1) refuse("writes to a descriptor other than standard output")
			else { writes++; w = line; sub(/.* wrote /, "", w); written += w }
		} else if (name == "fd_read") {
			if (fd != 0) refuse("reads a descriptor other than standard input")
			else reads++
		} else if (name == "fd_seek") {
			if (fd != 0) refuse("moves in a descriptor other than standard input")
		} else if (name == "proc_exit") {
		} else {
			refuse("makes a call it has no need of")
		}
	}
	END {
		printf "%d calls; %d write(s) of %d bytes in all to standard output; %d read(s) of standard input\n", calls, writes, written, reads
		if (writes > max_writes) {
			printf "refused: %d writes to standard output, where its buffer allows %d\n", writes, max_writes > "/dev/stderr"
			failed = 1
		}
		if (written != bytes) {
			printf "refused: %d bytes written to standard output, not the text'\''s %d\n", written, bytes > "/dev/stderr"
			failed = 1
		}
		exit failed
	}' "$trace"
}
