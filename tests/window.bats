#!/usr/bin/env bats
# Started as Explorer starts a console program, the Windows build gets a
# console window of its own. The pause keeps that window, and the text in
# it, until Return is pressed; then the program ends with status 0 and the
# window closes. Runs on a virtual X display of its own, with a Wine prefix
# of its own, so that no other case's Wine is disturbed.

setup() {
	load lib/run
	load lib/bytes
	# The display and the window, as scripts/console-picture finds them too.
	source "$BATS_TEST_DIRNAME/lib/wine-window.bash"
	command -v Xvfb >/dev/null || skip "Xvfb is not installed (Debian: xvfb)"
	command -v xdotool >/dev/null || skip "xdotool is not installed"
	wine=${QUINE_RUNNER[-1]}
	wineserver=$(dirname "$wine")/wineserver
	[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
	# The case's own prefix, of the kind that the leg names.
	prefix=${QUINE_WINEPREFIX:?the runner names no Wine prefix}
	tmp=$BATS_TEST_TMPDIR
}

# Everything the case started ends with it, whatever the outcome.
teardown() {
	if [[ -n ${prefix:-} && -d $prefix ]]; then
		# The server ends in well under a second; the bound catches one
		# that would not.
		WINEPREFIX=$prefix timeout "$(scaled 30)" "$wineserver" -k 2>/dev/null || true
	fi
	stop_display
}

# wine_here CMD...: runs a Wine command as the leg runs its programs, in this
# case's prefix, bounded.
wine_here() {
	bounded env WINEDLLOVERRIDES="mscoree,mshtml=" "${QUINE_RUNNER[@]}" "$@"
}

@test "started with a console window of its own, it keeps the window open until Return, then ends with status 0 and the window closes" {
	start_display "$tmp"
	echo "display: $DISPLAY"

	# As Explorer does: a new console for the program, and wait for its end.
	{
		local status=0
		wine_here start /wait /unix "$QUINE" || status=$?
		echo "$status" >"$tmp/status"
	} &
	wait_until window_shown
	local window started=$SECONDS
	window=$(console_window)
	echo "window $window: $(xdotool getwindowname "$window")"

	# The window does not close by itself.
	still_waits_for 3 status_written
	assert_equal "$(console_window)" "$window"
	echo "still open $((SECONDS - started)) s after it appeared"

	# The key press ends the program, so the window is gone before xdotool
	# sends the key release, and xdotool fails on that: what counts is below.
	xdotool key --window "$window" Return 2>/dev/null || true
	ends_with 0
	wait_until window_gone
}
