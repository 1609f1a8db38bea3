# A Wine prefix for each case. Loaded by run.bash.

# wine_case_prefix: where the runner names the leg's prepared Wine prefix,
# gives the case a prefix, and so a Wine server, of its own instead, so that
# a program left waiting in one case cannot slow another; sets
# QUINE_WINEPREFIX. It is made from the prepared prefix in a moment, and
# takes next to no space: hard links, but for the registry and the server's
# files, which Wine rewrites, copied. Where hard links cannot reach the
# case's folder (another filesystem, such as a tmpfs TMPDIR), symbolic links
# to the prepared prefix's files instead, which Wine follows alike; a copy
# of the prefix would take a second and its whole size, 1.3 GB for a 64-bit
# one, in every case at once (docs/testing.md).
wine_case_prefix() {
	local i prepared case_prefix
	for i in "${!QUINE_RUNNER[@]}"; do
		if [[ ${QUINE_RUNNER[i]} == WINEPREFIX=* ]]; then
			prepared=${QUINE_RUNNER[i]#WINEPREFIX=}
			# Beside the case, not in its folder: bats removes that while the
			# prefix's server may still be writing to it.
			case_prefix=${QUINE_CASE_DIR:-$BATS_TEST_TMPDIR}/wineprefix
			[[ -d $case_prefix ]] || wine_prefix_from "$prepared" "$case_prefix"
			QUINE_RUNNER[i]=WINEPREFIX=$case_prefix
			# shellcheck disable=SC2034 # read by the suites that load this
			QUINE_WINEPREFIX=$case_prefix
		fi
	done
}

# wine_prefix_from PREPARED PREFIX: makes PREFIX a prefix of its own sharing
# PREPARED's files, as wine_case_prefix says.
wine_prefix_from() {
	local prepared=$1 prefix=$2 file
	# Hard links only within one filesystem; cp -al fails there too where
	# two mounts of it meet.
	if [[ $(stat -c %d "$prepared") != $(stat -c %d "${prefix%/*}") ]] ||
		! cp -al "$prepared" "$prefix" 2>/dev/null; then
		rm -rf "$prefix"
		[[ $prepared == /* ]] || prepared=$PWD/$prepared
		cp -as "$prepared" "$prefix"
		# The prefix's own symbolic links (its drives, C: -> ../drive_c) as
		# they are: a link to them would make C: the prepared prefix's.
		while IFS= read -r -d '' file; do
			rm -f "$prefix/$file"
			cp -P "$prepared/$file" "$prefix/$file"
		done < <(cd "$prepared" && find . -type l -print0)
	fi
	for file in "$prepared"/*.reg "$prepared"/wineserver "$prepared"/.update-timestamp; do
		[[ ! -f $file ]] || cp --remove-destination "$file" "$prefix/"
	done
}
