# shellcheck shell=bash disable=SC2034 # its variables are for the actions that source it
# What the actions of scripts/package share (scripts/release/*): the
# toolchain, the refusal of a dirty tree, the environment the packages are
# made in, the lock, the steps and the traps. Each action sources this
# first and calls what it needs of it:
#
#   release_environment     refuses to go on outside the environment that
#                           scripts/package starts an action in, then works
#                           from the repository's root with umask 022
#   release_begin PACKAGE...
#                           what an action that makes the packages does
#                           before it deletes anything: it claims the build
#                           folder, sets the traps, refuses a dirty tree and
#                           takes the packages to make ("PRESET FUNCTION"
#                           each) and the commit they are made from
#   step NAME               names what runs from here on
#   quietly CMD...          runs CMD with its output in the step's log
#   toolchain               this toolchain, as --record records it
#   refuse_dirty_tree       refuses a tree with changes not committed
#
# Nothing is deleted before the arguments, the tree and the build folder
# have passed their checks. A step that fails says which it was and
# leaves no package behind, nor any that an earlier step made; so does an
# interrupt (SIGINT, SIGTERM or SIGHUP) at any moment, ending with 130,
# 143 or 129, and a reader that closes the pipe (141).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# An interrupt before anything is made ends the run, with the status a
# shell gives it. A trap, since bash left to itself takes a SIGINT that
# comes while a child runs for the child's, and goes on when it ends well.
# scripts/package starts each action with SIGINT and SIGTERM at their
# defaults, which a script's background job would have ignored, and bash
# cannot trap a signal that it was given ignored.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# What makes the packages' bytes: compilers, linkers, runtimes, and the
# tools that pack. Their exact versions are recorded beside the sums. For
# the module: Clang 19 (its driver, the libraries that hold the compiler,
# its own headers), wasm-ld, LLVM's tools, wasi-libc and the wasm32 libc++.
# The page's npm packages are pinned, with their integrity, by
# web/package-lock.json, which is in the commit; npm ci only fetches them.
toolchain_packages=(
	binutils binutils-mingw-w64-i686 cmake dpkg dpkg-dev g++-12 gcc-12-base
	g++-mingw-w64-i686-win32 gcc-mingw-w64-base libc6-dev libstdc++-12-dev
	mingw-w64-common mingw-w64-i686-dev tar gzip zip
	clang-19 libclang-cpp19 libclang-common-19-dev libllvm19 lld-19 llvm-19
	wasi-libc libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32
)

toolchain() {
	# A package installed for two architectures (gcc-12-base, with Wine's i386
	# libraries beside) is one line.
	dpkg-query -W -f='${Package} ${Version}\n' "${toolchain_packages[@]}" 2>&1 | LC_ALL=C sort -u
}

# refuse_dirty_tree: the commit, with nothing beside it: what is not
# committed is named and refused, so that no package of a version holds
# what its commit does not.
refuse_dirty_tree() {
	if [[ -n $(git -C "$root" status --porcelain --untracked-files=normal) ]]; then
		echo "package: the work tree has changes that are not committed; commit or stash them first:" >&2
		git -C "$root" status --porcelain --untracked-files=normal | sed 's/^/	/' >&2
		exit 2
	fi
}

# The environment that scripts/package starts an action in (env -i): these
# variables and nothing else (bash adds PWD and SHLVL). HOME is an empty
# folder, so that no user's configuration is read either.
release_environment() {
	if [[ $(compgen -e | LC_ALL=C sort | paste -sd ' ') != "HOME LC_ALL PATH PWD QUINE_PACKAGE_ENV SHLVL TZ" ]]; then
		echo "package: ${0#"$root/"} runs in an environment that scripts/package sets; run scripts/package" >&2
		exit 2
	fi
	cd "$root" || exit
	umask 022
}

out=$root/build/packages
stage=$root/build/stage
source_tree=$root/build/source
logs=$root/build/package-logs

# step NAME: what runs from here on, named if it fails. Its output goes to
# build/package-logs/NAME.log, shown when it fails.
step_name=""
step() {
	step_name=$1
	log=$logs/${1//[ \/]/-}.log
	: >"$log"
}
# quietly CMD...: runs CMD with its output in the step's log, in a session
# of its own that an interrupt ends at once (stop_child), so that a long
# build does not hold the interrupt back until it is done.
quietly() {
	setsid -w "$@" >>"$log" 2>&1 </dev/null &
	child=$!
	local status=0
	wait "$child" || status=$?
	child=""
	return "$status"
}

# The step's command running in the background (quietly), its session's id.
child=""
# making: build/packages is this run's from here on; signalled: the
# signal that ended the run; committing: the action is in a part that a
# signal must not cut short (the renames of --record), and a signal waits
# until it ends (pending, "STATUS NAME"); on_failure: a function of the
# action's own that a failed run calls too, for what it was writing.
making="" signalled="" committing="" pending="" on_failure=""

# stop_child: ends the step's command and all it started, then waits.
stop_child() {
	[[ -n $child ]] || return 0
	pkill -TERM -s "$child" 2>/dev/null || true
	kill -TERM "$child" 2>/dev/null || true
	wait "$child" 2>/dev/null || true
	pkill -KILL -s "$child" 2>/dev/null || true
	child=""
}

# on_exit: a failed step or an interrupt leaves no package and no .part,
# says why, and keeps the status.
on_exit() {
	local status=$?
	trap '' INT TERM HUP PIPE
	trap - EXIT
	if ((status != 0)); then
		stop_child
		if [[ -n $signalled ]]; then
			echo "package: interrupted by SIG$signalled${step_name:+ in the step \"$step_name\"}: no package is made" >&2
		elif [[ -n $step_name ]]; then
			[[ ! -s ${log:-} ]] || cat "$log" >&2
			echo "package: the step \"$step_name\" failed (status $status): no package is made" >&2
		fi
		# What a step or an interrupt cut short goes; what --verify found
		# to differ stays, to be looked at.
		if [[ -n $making && ( -n $signalled || -n $step_name ) ]]; then
			rm -rf "$out"
		fi
		[[ -z $on_failure ]] || "$on_failure"
	fi
	exit "$status"
}
# on_signal STATUS NAME: ends the run with STATUS, unless the action is
# committing: then once it is done.
on_signal() {
	if [[ -n $committing ]]; then
		pending="$1 $2"
		return
	fi
	signalled=$2
	exit "$1"
}

release_begin() {
	# A build folder this script can write in, said in a line where it is not.
	local error
	if ! error=$({ mkdir -p "$root/build" && : >>"$root/build/.package.lock"; } 2>&1); then
		echo "package: cannot write in $root/build: ${error##*: }" >&2
		exit 2
	fi
	# One run at a time in a tree: two would build into the same folders and
	# record each other's packages.
	exec {lock}>>"$root/build/.package.lock"
	if ! flock -n "$lock"; then
		echo "package: another scripts/package is running in $root; wait until it ends" >&2
		exit 2
	fi
	packages=("$@")
	trap on_exit EXIT
	trap 'on_signal 130 INT' INT
	trap 'on_signal 143 TERM' TERM
	trap 'on_signal 129 HUP' HUP
	# Output into a pipe that its reader has closed (scripts/package | head).
	trap 'on_signal 141 PIPE' PIPE
	refuse_dirty_tree
	commit=$(git rev-parse --verify HEAD)
}
