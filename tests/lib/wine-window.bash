# Sourced by scripts/console-picture and tests/window.bats: a virtual X
# display of its own, and the Windows program's console window on it.
# The one who sources it defines wait_until CMD...: a wait that fails, and
# says for what, past its own limit.

# start_display DIR: an X server on a display number that it finds free
# itself, its log in DIR; exports DISPLAY and sets xvfb_pid.
start_display() {
	Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$1/display" >"$1/xvfb.log" 2>&1 &
	xvfb_pid=$!
	wait_until test -s "$1/display"
	DISPLAY=:$(<"$1/display")
	export DISPLAY
}

# stop_display: ends the X server that start_display started, if any.
stop_display() {
	if [[ -n ${xvfb_pid:-} ]]; then
		kill "$xvfb_pid" 2>/dev/null || true
		# Xvfb ends in well under a second of its TERM; past the bound it
		# is killed.
		timeout $((10 * ${QUINE_TIME_SCALE:-1})) tail --pid="$xvfb_pid" -f /dev/null || kill -KILL "$xvfb_pid" 2>/dev/null || true
	fi
}

# console_window: the id of quine.exe's console window, where one is shown.
console_window() {
	xdotool search --onlyvisible --name 'quine\.exe$' 2>/dev/null | head -1
}

window_shown() {
	[[ -n $(console_window) ]]
}

window_gone() {
	[[ -z $(console_window) ]]
}
