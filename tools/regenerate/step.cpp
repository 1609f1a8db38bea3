#include "step.hpp"

#include "descendants.hpp"
#include "files.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace regenerate {

const char* const kStartStep = "--start";

namespace {

// Writes Text into Path, whole or not at all as far as the reader cares:
// the tool reads it only once this process has ended.
void Tell(const std::string& Path, const std::string& Text)
{
	const int Out = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	if (Out < 0)
		return; // the tool then says the step did not tell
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

std::string Ended(int Status)
{
	if (WIFSIGNALED(Status))
		return "signal " + std::to_string(WTERMSIG(Status)) + "\n";
	return "exit " + std::to_string(WEXITSTATUS(Status)) + "\n";
}

} // namespace

std::vector<std::string> StepCommand(bool All, const std::string& EndedPath)
{
	return {"/proc/self/exe", kStartStep, All ? "all" : "main", EndedPath};
}

std::optional<StepEnding> ParseEnded(const std::string& Text)
{
	std::istringstream In(Text);
	std::string Word;
	int Value = 0;
	if (!(In >> Word >> Value))
		return std::nullopt;
	if (Word == "exit")
		return StepEnding{StepEnding::Exited, Value};
	if (Word == "signal")
		return StepEnding{StepEnding::Signaled, Value};
	if (Word == "start")
		return StepEnding{StepEnding::NotStarted, Value};
	return std::nullopt;
}

int RunStep(const std::vector<std::string>& Args)
{
	if (Args.size() < 3 || (Args[0] != "all" && Args[0] != "main"))
		return 2;
	const bool All = Args[0] == "all";
	const std::string& EndedPath = Args[1];

	// Every signal is taken in turn below, or not at all: a program that
	// signals its parent reaches only this step, which goes on. The tool's
	// death comes as SIGHUP, checked by who the parent is now.
	const pid_t Tool = ::getppid();
	sigset_t All_, None;
	::sigfillset(&All_);
	::sigemptyset(&None);
	if (::sigprocmask(SIG_BLOCK, &All_, nullptr) != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0 ||
	    ::prctl(PR_SET_PDEATHSIG, SIGHUP, 0, 0, 0) != 0)
	{
		Tell(EndedPath, "start " + std::to_string(errno) + "\n");
		return 127;
	}
	if (::getppid() != Tool)
		return 1; // the tool is gone already

	std::vector<char*> Argv;
	for (std::vector<std::string>::size_type I = 2; I < Args.size(); ++I)
		Argv.push_back(const_cast<char*>(Args[I].c_str()));
	Argv.push_back(nullptr);
	posix_spawnattr_t Attributes;
	pid_t Main = -1;
	int Error = ::posix_spawnattr_init(&Attributes);
	if (Error == 0)
	{
		Error = ::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETSIGMASK);
		if (Error == 0)
			Error = ::posix_spawnattr_setsigmask(&Attributes, &None);
		if (Error == 0)
			Error = ::posix_spawnp(&Main, Argv[0], nullptr, &Attributes, Argv.data(), environ);
		::posix_spawnattr_destroy(&Attributes);
	}
	if (Error != 0)
	{
		Tell(EndedPath, "start " + std::to_string(Error) + "\n");
		return 127;
	}

	// Its status is the step's too, for a tool that cannot read ENDED (no
	// space left to write it).
	int MainStatus = 0;
	bool MainEnded = false;
	for (;;)
	{
		int Status = 0;
		const pid_t Pid = ::waitpid(-1, &Status, WNOHANG);
		if (Pid == Main)
		{
			Tell(EndedPath, Ended(Status));
			MainEnded = true;
			MainStatus = WIFSIGNALED(Status) ? 128 + WTERMSIG(Status) : WEXITSTATUS(Status);
			if (!All)
			{
				// The compiler's leftovers, where it left any: they came
				// to us as their reaper.
				int Left = 0;
				pid_t Ended;
				while ((Ended = ::waitpid(-1, &Left, WNOHANG)) > 0)
				{
				}
				if (Ended == 0)
					EndDescendants();
				return MainStatus;
			}
		}
		if (Pid > 0)
			continue;
		if (Pid < 0 && errno == ECHILD && MainEnded)
			return MainStatus; // it, and all it started, have ended
		const int Signal = ::sigwaitinfo(&All_, nullptr);
		if (Signal == SIGHUP && ::getppid() != Tool)
		{
			EndDescendants();
			return 1;
		}
	}
}

} // namespace regenerate
