# The conditions on which a case or a row of a table depends, each declared
# once, here: its name, its test, and what a skip says where it does not
# hold, or where it does. The test is tried once in a case, the first time
# it is asked. Loaded by run.bash.
#
#	needs !WINDOWS "a Windows program has no POSIX signals"
#	if have STATIC; then ...
#	if unmet why !SANITIZED TMUX; then row_skipped "a terminal" "$why"; fi
#
# A name that is not declared here ends the case (or the row), failed.

# The build's facts that CMake passes as $<BOOL:...>, 0 or 1: anything
# else is a fault of the set-up, never a condition that does not hold.
for _flag in QUINE_STATIC QUINE_SANITIZE QUINE_HARDEN QUINE_STATIC_PIE QUINE_PACKED_RELOCATIONS; do
	if [[ ! ${!_flag-} =~ ^[01]$ ]]; then
		echo "$_flag must be 0 or 1, as CMake passes it (run the suite through ctest), not '${!_flag-}'" >&2
		unset _flag
		return 1
	fi
done
unset _flag

# -g: bats loads this inside a function.
declare -gA prereq_test=() prereq_holds=() prereq_lacks=() prereq_known=()

# prereq NAME HOLDS LACKS TEST: declares the condition NAME, which holds
# where the shell code TEST succeeds. HOLDS says that it holds, LACKS that
# it does not, each as a skip's reason.
prereq() {
	prereq_holds[$1]=$2 prereq_lacks[$1]=$3 prereq_test[$1]=$4
}

prereq WINDOWS "the program is a Windows program, run under Wine" "the program is no Windows program" \
	'[[ $QUINE_SYSTEM == Windows ]]'
prereq WASI "the program is a WebAssembly module" "the program is no WebAssembly module" \
	'[[ $QUINE_SYSTEM == WASI ]]'
prereq EMULATED "the program runs under ${QUINE_RUNNER[0]##*/}" "the program runs natively" \
	'((${#QUINE_RUNNER[@]}))'
prereq STATIC "the program is static" "the program is linked dynamically" \
	'((QUINE_STATIC))'
prereq SANITIZED "the program is built with AddressSanitizer and UndefinedBehaviorSanitizer" \
	"the program is built without the sanitizers" '((QUINE_SANITIZE))'
prereq HARDENED "built with QUINE_HARDEN=ON" "built with QUINE_HARDEN=OFF" '((QUINE_HARDEN))'
prereq STATIC_PIE "this toolchain links static-pie programs" \
	"this toolchain links no static-pie program (its C library has no rcrt1.o)" '((QUINE_STATIC_PIE))'
prereq PACKED_RELOCATIONS "this linker packs relative relocations" \
	"this linker packs no relative relocations" '((QUINE_PACKED_RELOCATIONS))'
prereq ROOT "this is root" "this is user $(id -un), not root" '((EUID == 0))'
prereq CI "this runs on CI (CI=true)" "only on CI (CI=true)" '[[ ${CI:-} == true ]]'
prereq TMUX "tmux is installed" "tmux is not installed (Debian: tmux)" 'command -v tmux >/dev/null'

# have [!]NAME: whether the condition NAME holds (with !, does not).
have() {
	local name=${1#!}
	if [[ -z ${prereq_test[$name]+set} ]]; then
		echo "no condition $name is declared in tests/lib/prereqs.bash" >&2
		exit 1
	fi
	if [[ -z ${prereq_known[$name]+set} ]]; then
		if eval "${prereq_test[$name]}"; then prereq_known[$name]=1; else prereq_known[$name]=0; fi
	fi
	if [[ $1 == !* ]]; then
		((prereq_known[$name] == 0))
	else
		((prereq_known[$name] == 1))
	fi
}

# unmet VAR [!]NAME...: sets VAR to the reason of the first condition that
# does not hold as asked (a ! asks that it not hold), and succeeds; fails,
# VAR empty, where every one holds as asked.
# shellcheck disable=SC2034 # unmet_reason is the caller's VAR
unmet() {
	local -n unmet_reason=$1
	local condition
	shift
	unmet_reason=''
	for condition; do
		have "$condition" && continue
		if [[ $condition == !* ]]; then
			unmet_reason=${prereq_holds[${condition#!}]}
		else
			unmet_reason=${prereq_lacks[$condition]}
		fi
		return 0
	done
	return 1
}

# needs [!]NAME [WHY]: skips the case unless the condition holds as asked,
# with its reason, and WHY after it.
needs() {
	local why
	unmet why "$1" || return 0
	skip "$why${2:+: $2}"
}
