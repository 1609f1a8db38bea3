# shellcheck shell=bash
# The benchmarks' command lines, read alike: sourced by each bench/*.sh
# once it has defined usage(), which prints its usage, "usage: bench/NAME
# ..." first. Every refusal is a line naming the benchmark and what is
# wrong, then the usage, on standard error, with status 2, before anything
# is built or written.
#
#   bench_arguments MOST ARG...   the command line ARG...: --help (or -h)
#                                 anywhere prints the usage and exits 0; an
#                                 option is refused, and so are more than
#                                 MOST arguments (any: no bound)
#   bench_positive NAME VALUE     VALUE must be a whole number above 0
#   refuse MESSAGE                refuses with MESSAGE

refuse() {
	echo "${0##*/}: $*" >&2
	usage >&2
	exit 2
}

bench_arguments() {
	local most=$1 arg
	shift
	for arg in "$@"; do
		case $arg in
		--help | -h)
			usage
			exit 0
			;;
		-*) refuse "no such option: $arg" ;;
		esac
	done
	if [[ $most == any ]] || (($# <= most)); then
		return 0
	fi
	case $most in
	0) refuse "takes no argument, not ${1@Q}" ;;
	1) refuse "one argument at most, not $#" ;;
	*) refuse "$most arguments at most, not $#" ;;
	esac
}

bench_positive() {
	[[ $2 =~ ^[1-9][0-9]*$ ]] || refuse "$1 must be a positive number, not ${2@Q}"
}
