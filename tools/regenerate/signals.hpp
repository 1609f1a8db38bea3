// Signals: which of them end the run, and how the run stops and ends by
// them. Every one is blocked from the start and taken in turn, where the
// run can act on it: nothing is handled in the middle of a call.
#pragma once

#include <string>

#include <time.h>

namespace regenerate {

// A signal that ends the run: the work is given up, the file left whole.
struct Interrupted
{
	int Signal;
};

// Blocks every signal that ends or stops the run, and SIGCHLD and SIGCONT,
// which tell it that a program ended or that it goes on. A signal ignored
// at the start (nohup) stays ignored.
void TakeSignals();

// Waits at most Timeout for one of the signals TakeSignals blocked: the
// signal, or 0 when none came in time. Throws std::runtime_error naming
// sigtimedwait where it fails.
int WaitForSignal(const timespec& Timeout);

// Throws Interrupted where an ending signal is pending. A pending Ctrl-Z
// (SIGTSTP) stops this process until it is continued.
void StopIfInterrupted();

// Stops this process (SIGSTOP) until it is continued, and takes the
// SIGCONT that continued it.
void StopSelf();

// SIGINT and the like by name, else "signal N".
std::string DescribeSignal(int Signal);

// Ends this process by Signal, as an interrupted program should, so that
// whoever started it sees the signal.
[[noreturn]] void EndBy(int Signal);

} // namespace regenerate
