#include "launcher.hpp"

#include "reaper.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace regenerate {

const char* const kLauncherOption = "--start";

namespace {

// Writes Text into Path, whole or not at all as far as the reader cares:
// the tool reads it only once this process has ended.
void Tell(const std::string& Path, const std::string& Text)
{
	const int Out = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (Out < 0)
		return; // the tool then says the launcher did not tell
	ssize_t Done = 0;
	while (Done < static_cast<ssize_t>(Text.size()))
	{
		const ssize_t N = ::write(Out, Text.data() + Done, Text.size() - static_cast<std::size_t>(Done));
		if (N < 0 && errno == EINTR)
			continue;
		if (N <= 0)
			break;
		Done += N;
	}
	::close(Out);
}

// How the program ended, as ENDED says it.
std::string EndedText(int Status)
{
	if (WIFSIGNALED(Status))
		return "signal " + std::to_string(WTERMSIG(Status)) + "\n";
	return "exit " + std::to_string(WEXITSTATUS(Status)) + "\n";
}

// What the program writes, on its way from the pipe to the launcher's
// standard error: at most Bytes of it.
class Bounded
{
public:
	Bounded(int From, unsigned long long Bytes)
	    : From_(From),
	      Left_(Bytes),
	      Open_(From >= 0) {}

	int From() const { return Open_ ? From_ : -1; }

	// Copies what the pipe holds now; false once more came than it may keep.
	bool Copy()
	{
		char Buffer[65536];
		while (Open_)
		{
			const ssize_t N = ::read(From_, Buffer, sizeof Buffer);
			if (N < 0 && errno == EINTR)
				continue;
			if (N < 0 && errno == EAGAIN)
				return true;
			if (N <= 0)
			{
				Open_ = false; // every writer is gone (or the pipe failed: nothing more to read)
				return true;
			}
			const std::size_t Kept = static_cast<std::size_t>(std::min<unsigned long long>(Left_, static_cast<unsigned long long>(N)));
			for (std::size_t Done = 0; Done < Kept;)
			{
				const ssize_t W = ::write(2, Buffer + Done, Kept - Done);
				if (W < 0 && errno == EINTR)
					continue;
				if (W <= 0)
					break; // the tool says what it can of a file it cannot read whole
				Done += static_cast<std::size_t>(W);
			}
			Left_ -= Kept;
			if (Kept < static_cast<std::size_t>(N))
				return false;
		}
		return true;
	}

private:
	int From_;
	unsigned long long Left_;
	bool Open_;
};

} // namespace

std::vector<std::string> LauncherCommand(bool WaitForAll, const std::string& EndedPath, unsigned long long Bytes)
{
	return {"/proc/self/exe", kLauncherOption, WaitForAll ? "all" : "main", EndedPath, std::to_string(Bytes)};
}

std::optional<LauncherReport> ParseEnded(const std::string& Text)
{
	std::istringstream In(Text);
	std::string Word;
	int Value = 0;
	if (!(In >> Word))
		return std::nullopt;
	if (Word == "output")
		return LauncherReport{LauncherReport::WroteTooMuch, 0};
	if (!(In >> Value))
		return std::nullopt;
	if (Word == "exit")
		return LauncherReport{LauncherReport::Exited, Value};
	if (Word == "signal")
		return LauncherReport{LauncherReport::Signaled, Value};
	if (Word == "start")
		return LauncherReport{LauncherReport::NotStarted, Value};
	return std::nullopt;
}

int RunLauncher(const std::vector<std::string>& Args)
{
	if (Args.size() < 4 || (Args[0] != "all" && Args[0] != "main"))
		return 2;
	const bool WaitForAll = Args[0] == "all";
	const std::string& EndedPath = Args[1];
	char* BytesEnd = nullptr;
	errno = 0;
	const unsigned long long Bytes = std::strtoull(Args[2].c_str(), &BytesEnd, 10);
	if (Args[2].empty() || *BytesEnd != '\0' || errno != 0 || Args[2][0] == '-')
		return 2;

	// Every signal is taken in turn below, or not at all: a program that
	// signals its parent reaches only this launcher, which goes on. The tool's
	// death comes as SIGHUP, checked by who the parent is now.
	const pid_t Tool = ::getppid();
	sigset_t Every, None;
	::sigfillset(&Every);
	::sigemptyset(&None);
	if (::sigprocmask(SIG_BLOCK, &Every, nullptr) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 ||
	    ::prctl(PR_SET_PDEATHSIG, SIGHUP, 0, 0, 0) != 0)
	{
		Tell(EndedPath, "start " + std::to_string(errno) + "\n");
		return 127;
	}
	if (::getppid() != Tool)
		return 1; // the tool is gone already

	// Signals come to a descriptor, to be waited for beside the pipe.
	const int Signals = ::signalfd(-1, &Every, SFD_CLOEXEC);
	int Pipe[2] = {-1, -1};
	if (Signals < 0 || (Bytes && ::pipe2(Pipe, O_CLOEXEC) != 0) ||
	    (Bytes && ::fcntl(Pipe[0], F_SETFL, O_NONBLOCK) != 0))
	{
		Tell(EndedPath, "start " + std::to_string(errno) + "\n");
		return 127;
	}

	std::vector<char*> Argv;
	for (std::vector<std::string>::size_type I = 3; I < Args.size(); ++I)
		Argv.push_back(const_cast<char*>(Args[I].c_str()));
	Argv.push_back(nullptr);
	posix_spawnattr_t Attributes;
	posix_spawn_file_actions_t Actions;
	pid_t Main = -1;
	int Error = ::posix_spawnattr_init(&Attributes);
	if (Error == 0 && (Error = ::posix_spawn_file_actions_init(&Actions)) != 0)
		::posix_spawnattr_destroy(&Attributes);
	else if (Error == 0)
	{
		if (Bytes)
			Error = ::posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
		if (Error == 0 && Bytes)
			Error = ::posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 2);
		if (Error == 0)
			Error = ::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK);
		if (Error == 0)
			Error = ::posix_spawnattr_setsigmask(&Attributes, &None);
		if (Error == 0)
			Error = ::posix_spawnp(&Main, Argv[0], &Actions, &Attributes, Argv.data(), environ);
		::posix_spawn_file_actions_destroy(&Actions);
		::posix_spawnattr_destroy(&Attributes);
	}
	if (Error != 0)
	{
		Tell(EndedPath, "start " + std::to_string(Error) + "\n");
		return 127;
	}
	if (Bytes)
		::close(Pipe[1]); // the program's alone: the pipe ends when it and all it started have gone
	Bounded Output(Bytes ? Pipe[0] : -1, Bytes);

	// Too much written: nothing more is kept, and all it started ends.
	auto Stop = [&]() {
		Tell(EndedPath, "output\n");
		EndEverything();
		return 1;
	};

	// Its status is the launcher's too, for a tool that cannot read ENDED (no
	// space left to write it).
	int MainStatus = 0;
	bool MainEnded = false;
	for (;;)
	{
		int Status = 0;
		const pid_t Pid = ::waitpid(-1, &Status, WNOHANG);
		if (Pid == Main)
		{
			MainEnded = true;
			MainStatus = WIFSIGNALED(Status) ? 128 + WTERMSIG(Status) : WEXITSTATUS(Status);
			if (!WaitForAll)
			{
				// What it wrote before it ended, whatever its leftovers
				// hold open.
				if (Bytes && !Output.Copy())
					return Stop();
				Tell(EndedPath, EndedText(Status));
				// The compiler's leftovers, where it left any: they came
				// to us as their reaper.
				int Left = 0;
				pid_t Reaped;
				while ((Reaped = ::waitpid(-1, &Left, WNOHANG)) > 0)
				{
				}
				if (Reaped == 0)
					EndEverything();
				return MainStatus;
			}
			Tell(EndedPath, EndedText(Status));
		}
		if (Pid > 0)
			continue;
		if (Pid < 0 && errno == ECHILD && MainEnded)
		{
			if (Bytes && !Output.Copy())
				return Stop();
			return MainStatus; // it, and all it started, have ended
		}
		pollfd Ready[2] = {{Signals, POLLIN, 0}, {Output.From(), POLLIN, 0}};
		if (::poll(Ready, 2, -1) < 0)
			continue; // EINTR; nothing else befalls two descriptors of our own
		if (Ready[1].revents && !Output.Copy())
			return Stop();
		if (!(Ready[0].revents & POLLIN))
			continue;
		signalfd_siginfo Info;
		if (::read(Signals, &Info, sizeof Info) != static_cast<ssize_t>(sizeof Info))
			continue;
		if (Info.ssi_signo == SIGHUP && ::getppid() != Tool)
		{
			EndEverything();
			return 1;
		}
	}
}

} // namespace regenerate
