# A clean Debian chroot, for trying things on a fresh machine: made with
# debootstrap from the archive that this machine's apt already uses, with
# g++, cmake and git (as a fresh machine has them), and whatever else the
# caller names. Source it from a bash script run as root:
#
#   source scripts/lib/chroot.bash
#   trap 'chroot_remove "$dir"' EXIT
#   chroot_make "$dir" bookworm [EXTRA_PACKAGE...]
#   chroot_run "$dir" sh -c 'g++ --version'
#
# chroot_make DIR SUITE [EXTRA_PACKAGE...]
#     Makes DIR (which must not exist, or be empty) a Debian SUITE (bookworm
#     or trixie) for this machine's architecture, with g++, cmake, git and
#     the extra packages, and mounts in it what a booted machine has: /proc,
#     /sys, /dev with /dev/pts and /dev/shm, and a tmpfs on /tmp (as Debian
#     13 has it). DIR itself is bind-mounted onto itself, so that its / is
#     a mount point and `unshare --mount` works inside. Its apt reads the
#     same archive (and security archive) as this machine's. The first
#     time for a suite, debootstrap fetches a few hundred packages; it keeps
#     the result as a tarball in $CHROOT_CACHE (by default
#     ${XDG_CACHE_HOME:-~/.cache}/quine), which the next time unpacks
#     instead. Delete the tarball to start from the archive again. The
#     packages apt fetches inside are kept beside it (apt-SUITE-ARCH/,
#     bind-mounted on /var/cache/apt/archives) for the next chroot; apt
#     locks that folder while it installs, so two chroots of one suite
#     that install at the same moment do not both get it: the second's
#     apt-get fails on the lock.
# chroot_run DIR CMD [ARG...]
#     Runs CMD inside as root, in / with a clean environment (HOME=/root, a
#     standard PATH, LANG=C.UTF-8; no TMPDIR), passing on stdin, stdout,
#     stderr and the exit status. Set variables with `env NAME=value CMD`.
# chroot_remove DIR
#     Ends every process whose root is DIR (by its id: TERM, then KILL
#     after 5 s), unmounts everything mounted under DIR (lazily where a
#     mount is busy), then deletes DIR, never crossing into a file system still mounted
#     there. Does nothing for a DIR that does not exist; safe to call from
#     a trap, also twice, also when chroot_make stopped half-way. Returns
#     non-zero (and says why) only when something could not be removed.
# chroot_mirror [security]
#     Prints the URI of the Debian archive (or of its security archive)
#     that this machine's apt reads, from /etc/apt/sources.list and
#     /etc/apt/sources.list.d/*.list and *.sources (deb822).
#
# Needs debootstrap, mount, umount, chroot and tar (util-linux, coreutils).

chroot_cache=${CHROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quine}

_chroot_say() {
	echo "chroot: $*" >&2
}

# The "URI SUITE..." of every deb source apt reads, one a line, from both
# formats.
_chroot_sources() {
	local file
	for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
		[[ -r $file ]] || continue
		# deb [options] URI SUITE COMPONENT...
		sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+\([^[:space:]]\+\).*/\2 \3/p' "$file"
	done
	for file in /etc/apt/sources.list.d/*.sources; do
		[[ -r $file ]] || continue
		# Stanzas separated by blank lines; a stanza whose Enabled is no,
		# or whose Types lack deb, does not count.
		awk '
			function flush() {
				if (types ~ /(^| )deb( |$)/ && enabled != "no")
					for (i = 1; i <= nuris; i++) print uris[i], suites
				types = ""; suites = ""; enabled = ""; nuris = 0
			}
			/^[[:space:]]*#/ { next }
			/^[[:space:]]*$/ { flush(); next }
			{
				field = tolower($1); sub(/:$/, "", field)
				value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
				if (field == "types") types = value
				else if (field == "suites") suites = value
				else if (field == "enabled") enabled = tolower(value)
				else if (field == "uris") nuris = split(value, uris, /[[:space:]]+/)
			}
			END { flush() }
		' "$file"
	done
}

chroot_mirror() {
	local want=${1:-archive} uri suites
	while read -r uri suites; do
		# Debian's archives only: a suite named as Debian names its releases.
		if [[ $want == security ]]; then
			[[ " $suites" == *-security* ]] || continue
		else
			[[ " $suites" != *-security* && $uri != *security* ]] || continue
			[[ " $suites " =~ \ (bookworm|trixie|forky|sid|stable|testing|unstable|oldstable)(-updates)?\  ]] || continue
		fi
		echo "${uri%/}"
		return 0
	done < <(_chroot_sources)
	[[ $want == security ]] || _chroot_say "found no Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d/"
	return 1
}

chroot_make() {
	local dir=$1 suite=$2
	shift 2 || { _chroot_say "usage: chroot_make DIR SUITE [EXTRA_PACKAGE...]"; return 2; }
	local extra=("$@")
	case $suite in
	bookworm | trixie) ;;
	*) _chroot_say "suite $suite: bookworm or trixie only"; return 2 ;;
	esac
	((EUID == 0)) || { _chroot_say "making a chroot needs root"; return 1; }
	command -v debootstrap >/dev/null || {
		_chroot_say "needs debootstrap (as root: apt-get install --no-install-recommends debootstrap)"
		return 1
	}
	if [[ -e $dir ]] && [[ -n $(ls -A "$dir") ]]; then
		_chroot_say "$dir exists and is not empty"
		return 1
	fi
	local mirror security arch tarball
	mirror=$(chroot_mirror) || return 1
	security=$(chroot_mirror security) || security=
	arch=$(dpkg --print-architecture) || return 1
	mkdir -p "$dir" "$chroot_cache" || return 1
	dir=$(cd "$dir" && pwd -P) || return 1
	tarball=$chroot_cache/chroot-$suite-$arch.tar

	if [[ -s $tarball ]]; then
		_chroot_say "unpacking $tarball"
		tar -C "$dir" --numeric-owner -xpf "$tarball" || return 1
	else
		_chroot_say "debootstrap $suite from $mirror (this takes a few minutes)"
		debootstrap --arch="$arch" --include=g++,cmake,git "$suite" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 || {
			_chroot_say "debootstrap failed; the end of its log ($dir.debootstrap.log):"
			tail -n 20 "$dir.debootstrap.log" >&2
			return 1
		}
		rm -f "$dir.debootstrap.log"
		# The same sources as a fresh install of the suite has: the release,
		# its updates and its security archive.
		rm -f "$dir/etc/apt/sources.list"
		{
			printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
				"$mirror" "$suite" "$suite"
			[[ -z $security ]] ||
				printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
					"$security" "$suite"
		} >"$dir/etc/apt/sources.list.d/debian.sources"
		# No package's service starts inside.
		printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
		chmod 755 "$dir/usr/sbin/policy-rc.d"
		chroot "$dir" apt-get clean
		_chroot_say "keeping the base as $tarball"
		if ! tar -C "$dir" --numeric-owner --one-file-system -cpf "$tarball.$$.part" .; then
			rm -f "$tarball.$$.part"
			return 1
		fi
		mv "$tarball.$$.part" "$tarball" || return 1
	fi
	cp -L /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
	# npm reaches its registry over TLS, trusting what this machine trusts
	# (as the chroot's apt reads this machine's archive): behind a proxy
	# that signs TLS again, only this machine's certificates know it. What
	# npm ci fetches is checked against the lock file's integrity sums.
	# In a chroot made so, "this machine's" are those it was given.
	local certificates=/etc/ssl/certs/ca-certificates.crt
	[[ ! -r /etc/ssl/certs/host-ca-certificates.crt ]] || certificates=/etc/ssl/certs/host-ca-certificates.crt
	if [[ -r $certificates ]]; then
		mkdir -p "$dir/etc/ssl/certs"
		cp -L "$certificates" "$dir/etc/ssl/certs/host-ca-certificates.crt"
		echo "cafile=/etc/ssl/certs/host-ca-certificates.crt" >"$dir/etc/npmrc"
	fi

	# / a mount point; nothing mounted inside spreads back to this machine.
	# The packages apt fetches inside are kept here for the next chroot of
	# the suite: what gets installed is the same, only not fetched again.
	mkdir -p "$chroot_cache/apt-$suite-$arch/partial" || return 1
	if ! { mount --bind "$dir" "$dir" &&
		mount --make-private "$dir" &&
		mount -t proc proc "$dir/proc" &&
		mount -t sysfs sysfs "$dir/sys" &&
		mount --rbind /dev "$dir/dev" &&
		mount --make-rslave "$dir/dev" &&
		mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$dir/tmp" &&
		mount --bind "$chroot_cache/apt-$suite-$arch" "$dir/var/cache/apt/archives"; }; then
		_chroot_say "could not mount what the chroot needs in $dir"
		return 1
	fi
	[[ -e $dir/dev/pts/ptmx ]] || { _chroot_say "no /dev/pts in $dir"; return 1; }

	if ((${#extra[@]})); then
		_chroot_say "installing ${extra[*]}"
		if ! { chroot_run "$dir" apt-get update -q >/dev/null &&
			chroot_run "$dir" env DEBIAN_FRONTEND=noninteractive \
				apt-get install -y -q --no-remove --no-install-recommends "${extra[@]}"; }; then
			_chroot_say "could not install ${extra[*]}"
			return 1
		fi
	fi
}

chroot_run() {
	local dir=$1
	shift || { _chroot_say "usage: chroot_run DIR CMD [ARG...]"; return 2; }
	chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
		sh -c 'cd / && exec "$@"' chroot_run "$@"
}

# The mount points at DIR or under it, deepest first.
_chroot_mounts() {
	local dir=$1
	# Field 5 of mountinfo is the mount point, with spaces as \040.
	awk -v dir="$dir" '{ gsub(/\\040/, " ", $5) } $5 == dir || index($5, dir "/") == 1 { print $5 }' /proc/self/mountinfo |
		sort -r
}

# The ids of the processes whose root is DIR.
_chroot_processes() {
	local dir=$1 root pid
	for root in /proc/[0-9]*/root; do
		[[ $(readlink "$root" 2>/dev/null) == "$dir" ]] || continue
		pid=${root#/proc/}
		echo "${pid%/root}"
	done
}

_chroot_end_processes() {
	local dir=$1 pids
	pids=$(_chroot_processes "$dir")
	[[ -n $pids ]] || return 0
	# shellcheck disable=SC2086
	kill -TERM $pids 2>/dev/null
	for _ in {1..50}; do
		pids=$(_chroot_processes "$dir")
		[[ -n $pids ]] || return 0
		sleep 0.1
	done
	# shellcheck disable=SC2086
	kill -KILL $pids 2>/dev/null
	sleep 0.5
}

chroot_remove() {
	local dir=$1 point left
	[[ -n $dir && -d $dir ]] || return 0
	dir=$(cd "$dir" && pwd -P) || return 1
	[[ $dir != / ]] || { _chroot_say "will not remove /"; return 1; }
	_chroot_end_processes "$dir"
	for point in $(_chroot_mounts "$dir" | tr ' ' '\1'); do
		point=${point//$'\1'/ }
		umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true
	done
	# A recursive bind leaves mounts below it that go with a second pass.
	for point in $(_chroot_mounts "$dir" | tr ' ' '\1'); do
		point=${point//$'\1'/ }
		umount -l "$point" 2>/dev/null || true
	done
	left=$(_chroot_mounts "$dir")
	if [[ -n $left ]]; then
		_chroot_say "still mounted, so $dir stays: ${left//$'\n'/ }"
		return 1
	fi
	rm -rf --one-file-system "$dir" || { _chroot_say "could not remove all of $dir"; return 1; }
	rm -f "$dir.debootstrap.log"
}
