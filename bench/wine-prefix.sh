#!/usr/bin/env bash
# What giving each Windows case a Wine prefix of its own costs, each way:
#   - hard links beside the prepared prefix (what a case gets when TMPDIR is
#     on the build tree's filesystem, or a prefix made beside the build tree),
#   - symbolic links on another filesystem (what a case gets when TMPDIR is
#     elsewhere, a tmpfs say),
#   - a whole copy (cp -a --reflink=auto) on the other filesystem, and
#     beside the prepared prefix,
# as wall time (median of 5, after one run to warm the cache) and as the
# space the case's prefix adds.
#
#   bench/wine-prefix.sh [PREPARED [ELSEWHERE]]
#
# PREPARED is a leg's prepared prefix (build/windows/wineprefix-win64 by
# default: build the windows leg first); ELSEWHERE a folder on another
# filesystem than PREPARED (by default /dev/shm, a tmpfs).
set -euo pipefail
usage() {
	echo "usage: bench/wine-prefix.sh [PREPARED [ELSEWHERE]]"
	echo "Prints what a Wine prefix of each case's own costs, made each way from PREPARED."
}
# shellcheck source=bench/lib/args.bash
source "$(dirname "${BASH_SOURCE[0]}")/lib/args.bash"
bench_arguments 2 "$@"

cd "$(dirname "${BASH_SOURCE[0]}")/.."
prepared=$(realpath "${1:-build/windows/wineprefix-win64}")
elsewhere=${2:-/dev/shm}
[[ -f $prepared/system.reg ]] || { echo "wine-prefix.sh: no prepared prefix at $prepared" >&2; exit 1; }
[[ $(stat -c %d "$prepared") != $(stat -c %d "$elsewhere") ]] ||
	{ echo "wine-prefix.sh: $elsewhere is on the same filesystem as $prepared" >&2; exit 1; }

# shellcheck source=tests/lib/wine.bash disable=SC1091
source tests/lib/wine.bash

here=$(mktemp -d "$(dirname "$prepared")/bench-prefix.XXXXXX")
there=$(mktemp -d "$elsewhere/bench-prefix.XXXXXX")
trap 'rm -rf "$here" "$there"' EXIT

full_copy() {
	cp -a --reflink=auto "$1" "$2"
}

# measure NAME FOLDER HOW: HOW PREPARED FOLDER/prefix, 6 times; prints the
# median time of the last 5 and the space one prefix adds.
measure() {
	local name=$1 folder=$2 how=$3 run start end times=() kib
	for run in 0 1 2 3 4 5; do
		rm -rf "$folder/prefix"
		start=$(date +%s%N)
		"$how" "$prepared" "$folder/prefix"
		end=$(date +%s%N)
		((run == 0)) || times+=($(((end - start) / 1000000)))
	done
	# What du counts beyond the prepared prefix: hard links it counts once.
	kib=$(($(du -skc "$prepared" "$folder/prefix" | tail -1 | cut -f1) - $(du -sk "$prepared" | cut -f1)))
	printf '%-48s %8s ms %10s KiB\n' "$name" \
		"$(printf '%s\n' "${times[@]}" | sort -n | sed -n 3p)" "$kib"
}

echo "prepared prefix: $prepared ($(du -sh "$prepared" | cut -f1), $(find "$prepared" | wc -l) entries, $(stat -f -c %T "$prepared"))"
echo "elsewhere: $elsewhere ($(stat -f -c %T "$elsewhere"))"
measure "hard links, beside the prepared prefix" "$here" wine_prefix_from
measure "symbolic links, elsewhere" "$there" wine_prefix_from
measure "whole copy, elsewhere" "$there" full_copy
measure "whole copy, beside the prepared prefix" "$here" full_copy
