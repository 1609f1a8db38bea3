/*
 * Takes signals one at a time, with no handler involved: TakeSignals fills two file-wide sets and
 * blocks the larger, and from then on pending signals are pulled out with sigtimedwait. It has to
 * run before WaitForSignal and StopIfInterrupted, which read those sets. The first waits and also
 * reports children and continuation; the second only polls, and leaves SIGCHLD pending for the
 * runner to find.
 */
#include "signals.hpp"

#include "files.hpp"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <stdexcept>

#include <signal.h>
#include <unistd.h>

namespace regenerate {

namespace {

// The signals that end the run; SIGTSTP stops it.
const int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGXCPU, SIGPIPE,
                       SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

sigset_t Ending_; // those of kEnding not ignored at the start
sigset_t Waited_; // Ending_, SIGCHLD, SIGCONT and (unless ignored) SIGTSTP

// A null new action makes sigaction only read the current one, so asking changes nothing.
bool IgnoredAtStart(int Signal)
{
	struct sigaction Old;
	if (::sigaction(Signal, nullptr, &Old) != 0)
		throw std::runtime_error(Errno("sigaction(" + DescribeSignal(Signal) + ")"));
	return Old.sa_handler == SIG_IGN;
}

void Add(sigset_t& Set, int Signal)
{
	if (::sigaddset(&Set, Signal) != 0)
		throw std::runtime_error(Errno("sigaddset(" + DescribeSignal(Signal) + ")"));
}

} // namespace

void TakeSignals()
{
	// Inherited as ignored, SIGCHLD would leave no child to wait for.
	if (::signal(SIGCHLD, SIG_DFL) == SIG_ERR)
		throw std::runtime_error(Errno("signal(SIGCHLD, SIG_DFL)"));
	if (::sigemptyset(&Ending_) != 0)
		throw std::runtime_error(Errno("sigemptyset"));
	// A signal ignored at the start stays out of the set and is not blocked here, so the system
	// goes on discarding it.
	for (const int Signal : kEnding)
		if (!IgnoredAtStart(Signal))
			Add(Ending_, Signal);
	Waited_ = Ending_;
	Add(Waited_, SIGCHLD);
	Add(Waited_, SIGCONT);
	if (!IgnoredAtStart(SIGTSTP))
		Add(Waited_, SIGTSTP);
	// A spawned program would inherit this mask, which is why SpawnSetup gives each one an empty
	// mask.
	if (::sigprocmask(SIG_BLOCK, &Waited_, nullptr) != 0)
		throw std::runtime_error(Errno("sigprocmask(SIG_BLOCK)"));
}

int WaitForSignal(const timespec& Timeout)
{
	for (;;)
	{
		const int Signal = ::sigtimedwait(&Waited_, nullptr, &Timeout);
		if (Signal > 0)
			return Signal;
		if (errno == EAGAIN)
			return 0;
		if (errno != EINTR)
			throw std::runtime_error(Errno("sigtimedwait"));
	}
}

void StopIfInterrupted()
{
	const timespec Now = {0, 0};
	// After a stop the loop polls again, so an ending signal that came while the process was
	// stopped is still thrown.
	sigset_t Taken = Ending_;
	Add(Taken, SIGTSTP);
	for (;;)
	{
		const int Signal = ::sigtimedwait(&Taken, nullptr, &Now);
		if (Signal == SIGTSTP)
			StopSelf();
		else if (Signal > 0)
			throw Interrupted{Signal};
		else if (errno == EAGAIN)
			return;
		else if (errno != EINTR)
			throw std::runtime_error(Errno("sigtimedwait"));
	}
}

void StopSelf()
{
	// SIGTSTP may be blocked and would then only stay pending; SIGSTOP cannot be blocked.
	if (::kill(::getpid(), SIGSTOP) != 0)
		throw std::runtime_error(Errno("kill(SIGSTOP) of this process"));
	// Continued: the SIGCONT that did it is taken.
	sigset_t Cont;
	::sigemptyset(&Cont);
	Add(Cont, SIGCONT);
	const timespec Now = {0, 0};
	while (::sigtimedwait(&Cont, nullptr, &Now) == SIGCONT)
	{
	}
}

std::string DescribeSignal(int Signal)
{
	switch (Signal)
	{
	case SIGHUP: return "SIGHUP";
	case SIGINT: return "SIGINT";
	case SIGQUIT: return "SIGQUIT";
	case SIGILL: return "SIGILL";
	case SIGTRAP: return "SIGTRAP";
	case SIGABRT: return "SIGABRT";
	case SIGBUS: return "SIGBUS";
	case SIGFPE: return "SIGFPE";
	case SIGKILL: return "SIGKILL";
	case SIGSEGV: return "SIGSEGV";
	case SIGPIPE: return "SIGPIPE";
	case SIGALRM: return "SIGALRM";
	case SIGTERM: return "SIGTERM";
	case SIGUSR1: return "SIGUSR1";
	case SIGUSR2: return "SIGUSR2";
	case SIGXCPU: return "SIGXCPU";
	case SIGXFSZ: return "SIGXFSZ";
	case SIGSYS: return "SIGSYS";
	case SIGVTALRM: return "SIGVTALRM";
	case SIGPROF: return "SIGPROF";
	default: return "signal " + std::to_string(Signal);
	}
}

[[noreturn]] void EndBy(int Signal)
{
	// Neither death by a signal nor _exit flushes the streams, so it is done first.
	std::cout.flush();
	std::cerr.flush();
	// Each call may fail only for a bad signal number; the exit below is
	// the end all the same.
	::signal(Signal, SIG_DFL);
	// While the signal is blocked, raise only makes it pending; unblocking delivers it with its
	// default action. Should the process survive that, SIGINT (2) gives exit status 130.
	sigset_t Only;
	::sigemptyset(&Only);
	::sigaddset(&Only, Signal);
	::raise(Signal);
	::sigprocmask(SIG_UNBLOCK, &Only, nullptr);
	::_exit(128 + Signal);
}

} // namespace regenerate
