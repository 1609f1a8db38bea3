# One Wine server for the whole case. Loaded after run.bash.
#
# A case that starts the Windows program many times in a row would
# otherwise start a server for each, as the last one stops; under load a
# program can then meet a server that is going away ("wine client error:
# ... sendmsg"). A case's own server, started here and kept until
# wine_server_stop, has nothing else to do.

# wine_server_start: where the program runs under Wine, starts the case's
# Wine server, persistent: it outlives its clients until stopped.
wine_server_start() {
	[[ -n ${QUINE_WINEPREFIX:-} ]] || return 0
	wine_server=$(dirname "${QUINE_RUNNER[-1]}")/wineserver
	[[ -x $wine_server ]] || wine_server=$(command -v wineserver)
	bounded "${QUINE_RUNNER[@]:0:${#QUINE_RUNNER[@]}-1}" "$wine_server" -p
}

# wine_server_stop: ends the server that wine_server_start started, if any.
wine_server_stop() {
	if [[ -n ${wine_server:-} ]]; then
		"${QUINE_RUNNER[@]:0:${#QUINE_RUNNER[@]}-1}" "$wine_server" -k 2>/dev/null || true
	fi
}
