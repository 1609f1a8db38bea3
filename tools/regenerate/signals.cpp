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

struct NamedSignal
{
	int Number;
	const char* Name;
};

// The signals that end the run: every one whose default action ends a
// process (signal(7)), but the faults below, and the real-time signals
// from SIGRTMIN to SIGRTMAX, which end one too. SIGTSTP stops the run.
const NamedSignal kEnding[] = {
    {SIGHUP, "SIGHUP"},
    {SIGINT, "SIGINT"},
    {SIGQUIT, "SIGQUIT"},
    {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},
    {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "SIGSTKFLT"},
#endif
    {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"},
    {SIGPROF, "SIGPROF"},
    {SIGIO, "SIGIO"}, // SIGPOLL too
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
    {SIGSYS, "SIGSYS"},
};

// The faults: they end a process too, but are left to their default. Sent
// by the kernel, they mean a fault in the tool itself, after which no
// clean-up can be trusted; the folder is then left as after SIGKILL, for
// the next run to remove.
const NamedSignal kFaults[] = {
    {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},
    {SIGABRT, "SIGABRT"},
    {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"},
    {SIGSEGV, "SIGSEGV"},
};

// The rest, named in messages.
const NamedSignal kOthers[] = {
    {SIGKILL, "SIGKILL"},
    {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},
    {SIGSTOP, "SIGSTOP"},
    {SIGTSTP, "SIGTSTP"},
    {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},
    {SIGURG, "SIGURG"},
    {SIGWINCH, "SIGWINCH"},
};

sigset_t Ending_; // those of kEnding and the real-time signals not ignored at the start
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
	for (const NamedSignal& Signal : kEnding)
		if (!IgnoredAtStart(Signal.Number))
			Add(Ending_, Signal.Number);
	for (int Signal = SIGRTMIN; Signal <= SIGRTMAX; ++Signal)
		if (!IgnoredAtStart(Signal))
			Add(Ending_, Signal);
	Waited_ = Ending_;
	Add(Waited_, SIGCHLD);
	Add(Waited_, SIGCONT);
	if (!IgnoredAtStart(SIGTSTP))
		Add(Waited_, SIGTSTP);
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
	for (const NamedSignal& Named : kEnding)
		if (Named.Number == Signal)
			return Named.Name;
	for (const NamedSignal& Named : kFaults)
		if (Named.Number == Signal)
			return Named.Name;
	for (const NamedSignal& Named : kOthers)
		if (Named.Number == Signal)
			return Named.Name;
	if (Signal == SIGRTMIN)
		return "SIGRTMIN";
	if (Signal > SIGRTMIN && Signal <= SIGRTMAX)
		return "SIGRTMIN+" + std::to_string(Signal - SIGRTMIN);
	return "signal " + std::to_string(Signal);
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
