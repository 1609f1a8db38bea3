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
#     tree with the extra packages installed is kept too, as
#     chroot-SUITE-ARCH-PLAN.tar, PLAN named by what apt would install, each
#     package to its version: the next chroot whose apt, with the indexes
#     of its day, would install the same unpacks it over the base, and so
#     is the tree a fresh install makes, in a fraction of the time; a new
#     version of any of them is a new plan, installed and kept in place of
#     the old. The
#     packages apt fetches inside are kept beside it (apt-SUITE-ARCH/,
#     bind-mounted on /var/cache/apt/archives) for the next chroot; apt
#     locks that folder while it installs, so two chroots of one suite
#     that install at the same moment take turns: the second waits on
#     apt-SUITE-ARCH.lock until the first has installed.
# chroot_run DIR CMD [ARG...]
#     Runs CMD inside as root, in / with a clean environment (HOME=/root, a
#     standard PATH, LANG=C.UTF-8; no TMPDIR), passing on stdin, stdout,
#     stderr and the exit status. Set variables with `env NAME=value CMD`.
# chroot_claim DIR
#     Takes DIR for this shell, for as long as it runs: a lock on the file
#     DIR.chroot-lock beside it (flock), which a second claim of DIR, in
#     this process or another, is refused. That file also marks DIR as one
#     that chroot_make made: a DIR that exists, is not empty and has none
#     beside it is refused. So is a DIR that is a symbolic link. chroot_make
#     claims its DIR itself; claim it first to remove what a run before
#     left there (chroot_remove) before making it again.
# chroot_remove DIR
#     Removes a chroot that chroot_make made, and nothing outside it:
#     - refuses a DIR that is a symbolic link, one with no DIR.chroot-lock
#       beside it, one that another process holds (chroot_claim), and one
#       that holds this shell's own working folder;
#     - ends every process whose root or working folder is DIR or below it
#       (a chroot made inside the chroot too): TERM, then KILL after 5 s;
#     - unmounts everything mounted at DIR or below it, whatever their
#       names hold (spaces, tabs, newlines, backslashes), lazily where a
#       mount is busy;
#     - refuses, removing nothing, when anything is still mounted there;
#     - deletes DIR without crossing into another file system.
#     Does nothing for a DIR that does not exist; safe to call from a trap,
#     also twice, also when chroot_make stopped half-way. Returns non-zero,
#     saying why, when it refuses or something could not be removed.
# chroot_mirror [security]
#     Prints the URI of the Debian archive (or of its security archive)
#     that this machine's apt reads, from /etc/apt/sources.list and
#     /etc/apt/sources.list.d/*.list and *.sources (deb822).
#
# Needs debootstrap, mount, umount, chroot and tar (util-linux, coreutils).

# Without HOME (a service's environment), the user's home as passwd has it.
_chroot_home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
chroot_cache=${CHROOT_CACHE:-${XDG_CACHE_HOME:-${_chroot_home:-/root}/.cache}/quine}

# The lock's descriptor of each DIR this shell has claimed.
declare -A _chroot_locks=()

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
	local dir=${1:-} suite=${2:-}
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
	chroot_claim "$dir" || return 1
	dir=$_chroot_dir
	if [[ -e $dir ]] && [[ -n $(ls -A -- "$dir") ]]; then
		_chroot_say "$dir exists and is not empty"
		return 1
	fi
	local mirror security arch tarball
	mirror=$(chroot_mirror) || return 1
	security=$(chroot_mirror security) || security=
	arch=$(dpkg --print-architecture) || return 1
	mkdir -p -- "$dir" "$chroot_cache" || return 1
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
		# apt-get itself would fail, not wait, on the lock of the archives
		# that another chroot's apt-get holds: a lock of our own is waited
		# on instead, held while the folder is in use.
		local lock
		if ! exec {lock}>>"$chroot_cache/apt-$suite-$arch.lock" || ! flock "$lock"; then
			_chroot_say "could not lock $chroot_cache/apt-$suite-$arch.lock"
			return 1
		fi
		if ! chroot_run "$dir" apt-get update -q >/dev/null; then
			exec {lock}>&-
			_chroot_say "could not read the archive's indexes"
			return 1
		fi
		# What apt would install, each package to its version, names the
		# tree it makes: kept, it is what a fresh install would make now.
		local plan kept
		if ! plan=$(chroot_run "$dir" env DEBIAN_FRONTEND=noninteractive \
			apt-get install -s -q --no-remove --no-install-recommends "${extra[@]}"); then
			exec {lock}>&-
			_chroot_say "could not install ${extra[*]}: $plan"
			return 1
		fi
		plan=$(grep '^Inst ' <<<"$plan" | LC_ALL=C sort || true)
		kept=$chroot_cache/chroot-$suite-$arch-$(sha256sum <<<"$plan" | cut -c1-16).tar
		if [[ -n $plan && -s $kept ]]; then
			_chroot_say "unpacking $kept: ${extra[*]}, installed as now"
			if ! tar -C "$dir" --numeric-owner -xpf "$kept"; then
				exec {lock}>&-
				return 1
			fi
		elif ! chroot_run "$dir" env DEBIAN_FRONTEND=noninteractive \
			apt-get install -y -q --no-remove --no-install-recommends "${extra[@]}"; then
			exec {lock}>&-
			_chroot_say "could not install ${extra[*]}"
			return 1
		elif [[ -n $plan ]]; then
			_chroot_kept "$dir" "$kept" || { exec {lock}>&-; return 1; }
		fi
		exec {lock}>&-
	fi
}

# _chroot_kept DIR TARBALL: keeps what the install made in DIR as TARBALL,
# in place of any other of its suite's (the versions of an older plan).
# Neither what is mounted (this machine's /dev, the packages' folder) nor
# the indexes, which the next chroot reads afresh, go in.
_chroot_kept() {
	local dir=$1 kept=$2
	_chroot_say "keeping the installed tree as $kept"
	if ! tar -C "$dir" --numeric-owner --one-file-system \
		--exclude=./proc --exclude=./sys --exclude=./dev --exclude=./tmp \
		--exclude=./var/cache/apt/archives --exclude='./var/lib/apt/lists/*' \
		-cpf "$kept.$$.part" .; then
		rm -f "$kept.$$.part"
		return 1
	fi
	local old
	for old in "${kept%-*}"-*.tar; do
		[[ $old == "$kept" || ! -f $old ]] || rm -f "$old"
	done
	mv "$kept.$$.part" "$kept"
}

chroot_run() {
	local dir=$1
	shift || { _chroot_say "usage: chroot_run DIR CMD [ARG...]"; return 2; }
	chroot "$dir" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" \
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
		sh -c 'cd / && exec "$@"' chroot_run "$@"
}

# _chroot_resolve DIR: sets _chroot_dir to DIR's absolute name, its folder's
# symbolic links resolved; refuses (saying why) no name, /, . and .., and a
# DIR that is itself a symbolic link. Any byte but NUL may be in the name.
_chroot_resolve() {
	local dir=$1 parent base
	while [[ $dir == */ && $dir != / ]]; do dir=${dir%/}; done
	[[ -n $dir ]] || { _chroot_say "no folder named"; return 1; }
	[[ $dir != / ]] || { _chroot_say "will not remove /"; return 1; }
	if [[ -L $dir ]]; then
		_chroot_say "$dir is a symbolic link: not following it"
		return 1
	fi
	base=${dir##*/}
	case $base in . | ..)
		_chroot_say "$dir: name the folder itself, not . or .."
		return 1
		;;
	esac
	parent=.
	[[ $dir != */* ]] || parent=${dir%/*}
	[[ -n $parent ]] || parent=/
	# The x keeps a name's own trailing newlines from $(...).
	parent=$(cd -- "$parent" 2>/dev/null && pwd -P && echo x) || {
		_chroot_say "$dir: the folder it is in does not exist"
		return 1
	}
	parent=${parent%$'\nx'}
	_chroot_dir=${parent%/}/$base
}

chroot_claim() {
	# The folder DIR goes in, made where it is not there yet.
	local name=${1:-}
	while [[ $name == */ && $name != / ]]; do name=${name%/}; done
	[[ $name != ?*/* ]] || mkdir -p -- "${name%/*}" || return 1
	_chroot_resolve "$name" || return 1
	local dir=$_chroot_dir fd
	[[ -z ${_chroot_locks[$dir]:-} ]] || return 0
	if [[ -e $dir && ! -d $dir ]]; then
		_chroot_say "$dir is not a folder: not touching it"
		return 1
	fi
	if [[ -e $dir && ! -e $dir.chroot-lock && -n $(ls -A -- "$dir") ]]; then
		_chroot_say "$dir holds files and chroot_make did not make it (no $dir.chroot-lock beside it): not touching it"
		return 1
	fi
	if ! { exec {fd}>>"$dir.chroot-lock"; } 2>/dev/null; then
		_chroot_say "cannot write $dir.chroot-lock, the lock of $dir"
		return 1
	fi
	if ! flock -n "$fd"; then
		exec {fd}>&-
		_chroot_say "$dir is in use by another run, which holds $dir.chroot-lock; wait until it ends"
		return 1
	fi
	_chroot_locks[$dir]=$fd
}

# _chroot_release DIR: gives up the claim on DIR (absolute, resolved).
_chroot_release() {
	local fd=${_chroot_locks[$1]:-}
	[[ -n $fd ]] || return 0
	exec {fd}>&-
	unset '_chroot_locks[$1]'
}

# The mount points at DIR or under it, deepest first, each ended by a NUL.
# Field 5 of mountinfo is the mount point, with space, tab, newline and
# backslash written as \040, \011, \012 and \134 (and no other backslash).
_chroot_mounts() {
	local dir=$1 line point
	local -a field
	while IFS= read -r line; do
		read -r -a field <<<"$line"
		point=${field[4]:-}
		printf -v point '%b' "${point//\\/\\0}"
		if [[ $point == "$dir" || $point == "$dir"/* ]]; then
			printf '%s\0' "$point"
		fi
	done </proc/self/mountinfo | LC_ALL=C sort -rz
}

# The ids of the processes whose root or working folder is DIR or below it,
# one a line; this shell's own aside. Each is found by its folders' device
# and inode, walked up through ".." from the process's own root and
# working folder to this one's root: never by a path, which the kernel
# gives relative to a root that a process in another chroot or mount
# namespace may not share.
_chroot_processes() {
	perl -e '
		my ($dev, $ino) = (stat $ARGV[0])[0, 1] or exit 1;
		my ($top_dev, $top_ino) = (stat "/")[0, 1];
		my %self = map { $_ => 1 } @ARGV[1, 2];
		opendir(my $proc, "/proc") or exit 1;
		PROCESS: for my $pid (grep { /^[0-9]+$/ && !$self{$_} } readdir $proc) {
			for my $start ("root", "cwd") {
				my ($up, $was) = ("/proc/$pid/$start", "");
				for (1 .. 1024) {
					my ($d, $i) = (stat $up)[0, 1] or last;
					if ($d == $dev && $i == $ino) {
						print "$pid\n";
						next PROCESS;
					}
					# This root, or a top that ".." does not leave (a
					# root in another mount namespace).
					last if "$d:$i" eq "$top_dev:$top_ino" || "$d:$i" eq $was;
					($up, $was) = ("$up/..", "$d:$i");
				}
			}
		}
	' "$1" "$$" "$BASHPID"
}

# Ends them: TERM, then KILL after 5 s, until none is left (10 s at most).
_chroot_end_processes() {
	local dir=$1 signal=TERM try
	local -a pids
	for try in {1..100}; do
		mapfile -t pids < <(_chroot_processes "$dir")
		((${#pids[@]})) || return 0
		((try <= 50)) || signal=KILL
		kill "-$signal" "${pids[@]}" 2>/dev/null
		sleep 0.1
	done
	_chroot_say "processes still running in $dir: ${pids[*]}"
	return 1
}

chroot_remove() {
	_chroot_resolve "${1:-}" || return 1
	local dir=$_chroot_dir status=0
	[[ -e $dir ]] || return 0
	if [[ ! -d $dir ]]; then
		_chroot_say "$dir is not a folder: not removing it"
		return 1
	fi
	if [[ -n ${_chroot_locks[$dir]:-} ]]; then
		_chroot_remove_claimed "$dir"
		return
	fi
	if [[ ! -e $dir.chroot-lock ]]; then
		_chroot_say "chroot_make did not make $dir (no $dir.chroot-lock beside it): not removing it"
		return 1
	fi
	chroot_claim "$dir" || return 1
	_chroot_remove_claimed "$dir" || status=$?
	_chroot_release "$dir"
	return "$status"
}

_chroot_remove_claimed() {
	local dir=$1 here point
	local -a points
	here=$(pwd -P && echo x)
	here=${here%$'\nx'}
	if [[ $here == "$dir" || $here == "$dir"/* ]]; then
		_chroot_say "this shell works in $here, inside $dir: cd out of it first"
		return 1
	fi
	_chroot_end_processes "$dir" || { _chroot_say "so $dir stays"; return 1; }
	# A recursive bind leaves mounts below it that go with a later pass;
	# several mounts on one point go one a pass.
	for _ in 1 2 3 4; do
		mapfile -d '' -t points < <(_chroot_mounts "$dir")
		((${#points[@]})) || break
		for point in "${points[@]}"; do
			umount -- "$point" 2>/dev/null || umount -l -- "$point" 2>/dev/null || true
		done
	done
	mapfile -d '' -t points < <(_chroot_mounts "$dir")
	if ((${#points[@]})); then
		_chroot_say "still mounted, so $dir stays: $(printf '%q ' "${points[@]}")"
		return 1
	fi
	rm -rf --one-file-system -- "$dir" || { _chroot_say "could not remove all of $dir"; return 1; }
	rm -f -- "$dir.debootstrap.log"
}
