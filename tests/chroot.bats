#!/usr/bin/env bats
# scripts/lib/chroot.bash's removal, tried by a hostile hand: chroot_remove
# runs as root and deletes a folder with what is mounted in it, so it must
# never reach outside the folder that chroot_make made, whatever its name,
# whatever is mounted or running inside it, and whoever else holds it.
# Scratch folders stand in for a chroot: no debootstrap is needed. Each
# case mounts in a mount namespace of its own, so that nothing it mounts
# outlives it.

setup() {
	load lib/run
	bats_load_library bats-file
	needs ROOT "it bind-mounts and chroots"
	command -v unshare >/dev/null || skip "unshare (util-linux) is not installed"
	command -v perl >/dev/null || skip "perl is not installed, to chroot a process of the case's own"
	lib=$(dirname "$QUINE_SOURCE")/scripts/lib/chroot.bash
	tmp=$BATS_TEST_TMPDIR
	export lib tmp
}

# in_namespace SCRIPT: runs the bash SCRIPT, chroot.bash sourced, in a mount
# namespace of its own (its mounts end with it), strict.
in_namespace() {
	bounded unshare --mount --propagation private \
		bash -c 'set -euo pipefail; source "$lib"; eval "$1"' in_namespace "$1"
}

# made_by_chroot_make DIR: DIR claimed as chroot_make claims it, by a process
# that has ended since: its lock is free, the lock file stays beside it.
made_by_chroot_make() {
	bash -c 'set -euo pipefail; source "$lib"; chroot_claim "$1"' made_by_chroot_make "$1"
}

# holds_files DIR NAME...: DIR holds exactly the files NAME....
holds_files() {
	local dir=$1
	shift
	diff -u <(printf '%s\n' "$@" | LC_ALL=C sort) <(cd "$dir" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
}

# A folder of files that a removal must not touch, bound into the chroot.
@test "a bind mount of the same file system inside the chroot is unmounted, its files kept, whatever the chroot's name" {
	local names=('with\backslash' $'with\ttab' $'with\nnewline' 'with space' $'all\\ \t\n')
	local name
	for name in "${names[@]}"; do
		echo "name: ${name@Q}"
		rm -rf "$tmp/kept"
		mkdir "$tmp/kept"
		touch "$tmp/kept/"{1,2,3,4}
		# In a folder that the claim makes.
		rm -rf "$tmp/not-yet"
		export dir="$tmp/not-yet/$name"
		in_namespace '
			chroot_claim "$dir"
			mkdir -p "$dir/inner/bound" "$dir/dev"
			mount --bind "$tmp/kept" "$dir/inner/bound"
			mount -t tmpfs tmpfs "$dir/dev"
			chroot_remove "$dir"
			# Nothing of it is mounted any more.
			! grep -F " $tmp/" /proc/self/mountinfo'
		holds_files "$tmp/kept" 1 2 3 4
		assert_not_exists "$dir"
	done
}

# The processes a chroot may hold, each started by the case and known by
# what /proc says of it: "WHERE SHELL-COMMAND".
process_rows=(
	'root=$dir perl -e "chroot(\$ARGV[0]) or die; chdir q(/); sleep" "$dir"'
	'root=$dir/inner perl -e "chroot(\$ARGV[0]) or die; chdir q(/); sleep" "$dir/inner"'
	'cwd=$dir/work/deeper cd "$dir/work/deeper" && exec sleep infinity'
	'cwd=$dir/gone cd "$dir/gone" && rmdir "$dir/gone" && exec sleep infinity'
)

# is_at PID KIND WHERE: /proc says that PID's root or cwd (KIND) is WHERE.
is_at() {
	local link
	link=$(readlink "/proc/$1/$2" 2>/dev/null) || return 1
	[[ ${link% (deleted)} == "$3" ]]
}

@test "every process whose root or working folder is in the chroot, a nested chroot too, is ended before it is removed" {
	export dir=$tmp/chroot
	local row where kind command pid
	for row in "${process_rows[@]}"; do
		echo "process: $row"
		where=${row%% *} command=${row#* }
		kind=${where%%=*}
		made_by_chroot_make "$dir"
		mkdir -p "$dir/inner" "$dir/work/deeper" "$dir/gone"
		bash -c "$command" &
		pid=$!
		where=$(eval "echo ${where#*=}")
		wait_until is_at "$pid" "$kind" "$where"
		in_namespace 'chroot_remove "$dir"'
		job_exits_with 143 "$pid"
		assert_not_exists "$dir"
	done
}

# Refusals: "WHAT IS REFUSED|SET-UP|CALL", each with a folder $tmp/victim of
# files (made after the set-up) that must stay; the call must fail, saying why, and touch nothing.
refusal_rows=(
	'a symbolic link to a folder|ln -s "$tmp/victim" "$tmp/link"|chroot_remove "$tmp/link"'
	'a symbolic link, named with a slash behind|ln -s "$tmp/victim" "$tmp/link"|chroot_remove "$tmp/link/"'
	'a symbolic link, claimed|ln -s "$tmp/victim" "$tmp/link"|chroot_claim "$tmp/link"'
	'a folder chroot_make did not make|:|chroot_remove "$tmp/victim"'
	'a folder of files chroot_make did not make, claimed|:|chroot_claim "$tmp/victim"'
	'the folder this shell works in|made_by_chroot_make "$tmp/victim"|cd "$tmp/victim/sub" && chroot_remove "$tmp/victim"'
	'the root folder|:|chroot_remove /'
)

@test "chroot_remove and chroot_claim refuse, saying why, what chroot_make did not make or what would take the caller with it" {
	local row what prepare call
	for row in "${refusal_rows[@]}"; do
		IFS='|' read -r what prepare call <<<"$row"
		echo "refused: $what"
		rm -rf "$tmp/victim" "$tmp/link" "$tmp/victim.chroot-lock"
		eval "$prepare"
		mkdir -p "$tmp/victim/sub"
		touch "$tmp/victim/"{a,b} "$tmp/victim/sub/c"
		export call
		run in_namespace 'eval "$call"'
		assert_failure 1
		assert_output --regexp '^chroot: .*(symbolic link|did not make|cd out of it|will not remove /)'
		holds_files "$tmp/victim" a b sub sub/c
	done
}

@test "a chroot that another run holds is refused, its processes left running and its files kept" {
	export dir=$tmp/chroot
	# The other run: it claims the chroot, works in it, and says so.
	bash -c 'source "$lib"; chroot_claim "$dir"; mkdir -p "$dir/work"; touch "$dir/file"
		cd "$dir/work"; touch "$tmp/holding"; exec sleep infinity' &
	local holder=$!
	wait_until test -e "$tmp/holding"
	run in_namespace 'chroot_remove "$dir"'
	assert_failure 1
	assert_output "chroot: $dir is in use by another run, which holds $dir.chroot-lock; wait until it ends"
	run in_namespace 'chroot_claim "$dir"'
	assert_failure 1
	assert_file_exists "$dir/file"
	kill -0 "$holder"
	kill "$holder"
	job_exits_with 143 "$holder"
	# Once it has ended, the chroot is free to go.
	in_namespace 'chroot_remove "$dir"'
	assert_not_exists "$dir"
}

@test "without HOME, chroot.bash finds its cache in the user's home, and a strict shell runs on" {
	run env -u HOME -u XDG_CACHE_HOME -u CHROOT_CACHE bash -c 'set -euo pipefail; source "$lib"; echo "$chroot_cache"'
	assert_success
	assert_output "$(getent passwd "$(id -u)" | cut -d: -f6)/.cache/quine"
}

@test "the installed tree is kept without what is mounted in it or the indexes, in place of an older plan's, the base kept" {
	local cache=$tmp/cache dir=$tmp/jail
	mkdir -p "$cache/apt" "$tmp/host-dev" "$dir"/{proc,sys,dev,tmp,usr/bin,var/cache/apt/archives,var/lib/apt/lists/partial}
	touch "$tmp/host-dev/null" "$cache/apt/a.deb" "$dir/usr/bin/clang" "$dir/var/lib/apt/lists/an-index"
	# The base and an older plan's tree, beside it.
	touch "$cache/chroot-bookworm-amd64.tar" "$cache/chroot-bookworm-amd64-0123456789abcdef.tar" \
		"$cache/chroot-trixie-amd64-0123456789abcdef.tar"
	export cache dir
	in_namespace '
		mount --bind "$tmp/host-dev" "$dir/dev"
		mount -t tmpfs tmpfs "$dir/tmp"
		touch "$dir/tmp/a-file-of-the-run"
		mount --bind "$cache/apt" "$dir/var/cache/apt/archives"
		_chroot_kept "$dir" "$cache/chroot-bookworm-amd64-fedcba9876543210.tar"'
	tar -tf "$cache/chroot-bookworm-amd64-fedcba9876543210.tar" | LC_ALL=C sort >"$tmp/kept"
	printf '%s\n' ./ ./usr/ ./usr/bin/ ./usr/bin/clang ./var/ ./var/cache/ ./var/cache/apt/ ./var/lib/ \
		./var/lib/apt/ ./var/lib/apt/lists/ | LC_ALL=C sort >"$tmp/wanted"
	diff -u "$tmp/wanted" "$tmp/kept"
	holds_files "$cache" apt apt/a.deb chroot-bookworm-amd64.tar chroot-bookworm-amd64-fedcba9876543210.tar \
		chroot-trixie-amd64-0123456789abcdef.tar
	# What was mounted in the tree is as it was.
	holds_files "$tmp/host-dev" null
}

# scripts/fresh-machine's calls that it does not take: "ARGUMENTS|STATUS|
# FIRST LINE", each answered before any chroot is made.
fresh_machine_usage="usage: scripts/fresh-machine [bookworm|trixie] [LEG...]"
fresh_machine_rows=(
	"--help|0|$fresh_machine_usage"
	"sid|2|fresh-machine: not a suite: 'sid'"
	"bookworm native bogus|2|fresh-machine: not a leg: 'bogus'"
	"bookworm native bogus-leg|2|fresh-machine: not a leg: 'bogus-leg'"
	# --help anywhere answers, as every script's does.
	"bookworm --help|0|$fresh_machine_usage"
)

@test "scripts/fresh-machine answers --help and refuses a suite or leg it does not know, with the usage, before making anything" {
	local script row arguments status first
	script=$(dirname "$QUINE_SOURCE")/scripts/fresh-machine
	for row in "${fresh_machine_rows[@]}"; do
		IFS='|' read -r arguments status first <<<"$row"
		echo "scripts/fresh-machine $arguments"
		# shellcheck disable=SC2086 # the row's words are the arguments
		run -"$status" bounded "$script" $arguments
		assert_line --index 0 "$first"
		((status == 0)) || assert_line --index 1 "$fresh_machine_usage"
	done
}
