# A Wine prefix for each case. Loaded by run.bash.

# wine_case_prefix: where the runner names the leg's prepared Wine prefix,
# gives the case a prefix, and so a Wine server, of its own instead, so that
# a program left waiting in one case cannot slow another; sets
# QUINE_WINEPREFIX. It is made from the prepared prefix in a moment: hard
# links, but for the registry and the server's files, which Wine rewrites,
# copied.
wine_case_prefix() {
	local i prepared case_prefix registry
	for i in "${!QUINE_RUNNER[@]}"; do
		if [[ ${QUINE_RUNNER[i]} == WINEPREFIX=* ]]; then
			prepared=${QUINE_RUNNER[i]#WINEPREFIX=}
			# Beside the case, not in its folder: bats removes that while the
			# prefix's server may still be writing to it.
			case_prefix=${QUINE_CASE_DIR:-$BATS_TEST_TMPDIR}/wineprefix
			if [[ ! -d $case_prefix ]]; then
				cp -al "$prepared" "$case_prefix"
				for registry in "$prepared"/*.reg "$prepared"/wineserver "$prepared"/.update-timestamp; do
					[[ ! -f $registry ]] || cp --remove-destination "$registry" "$case_prefix/"
				done
			fi
			QUINE_RUNNER[i]=WINEPREFIX=$case_prefix
			QUINE_WINEPREFIX=$case_prefix
		fi
	done
}
