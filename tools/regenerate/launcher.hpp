// The launcher: the tool starts every program and compiler through a
// launcher of its own, the tool itself run again as
//
//   regenerate --start all|main ENDED BYTES PROGRAM [ARG...]
//
// The launcher is the reaper of all the program starts, however they detach,
// so that all of them stay in its hands: with "all" it ends once the
// program and everything it started have ended (a program's output is then
// whole), with "main" it ends the rest as soon as the program ends (a
// compiler). BYTES, where not 0, bounds what the program writes to its
// standard output and error together: they reach the launcher's standard
// error through a pipe, and past BYTES it keeps no more and ends the
// program and all it started (a compiler, whose messages no file size
// limit can bound without bounding the files it builds). It writes how the
// program ended into the file ENDED as soon as it has ("exit N", "signal
// N", "output" where it wrote too much, or "start ERRNO" where it could
// not be started), and ends with its exit status (128 plus the signal that
// ended it, 127 where it could not start it). Should the tool die, even by
// SIGKILL, the launcher ends everything it holds and itself. A program
// that signals its parent signals the launcher, never the tool. What it
// ends, it ends through the reaper (reaper.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace regenerate {

// The first argument that makes the tool the launcher.
extern const char* const kLauncherOption;

// The launcher's arguments before the program's: the tool's own
// executable and the launcher's options, for a program that must end with
// all it started (WaitForAll) or whose leftovers end with it, and whose
// standard output and error together may hold at most Bytes (0 for no
// bound).
std::vector<std::string> LauncherCommand(bool WaitForAll, const std::string& Ended, unsigned long long Bytes);

// Runs the launcher on Args, the arguments after kLauncherOption; returns
// its exit status (2 for arguments it does not take).
int RunLauncher(const std::vector<std::string>& Args);

// How the program ended, from the text of ENDED: its exit status, the
// signal that ended it, its output past its bound (Value 0), or the errno
// of a start that failed.
struct LauncherReport
{
	enum Kind
	{
		Exited,
		Signaled,
		WroteTooMuch,
		NotStarted
	} How;
	int Value;
};
std::optional<LauncherReport> ParseEnded(const std::string& Text);

} // namespace regenerate
