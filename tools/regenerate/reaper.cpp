#include "reaper.hpp"

#include "files.hpp"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>

namespace regenerate {

void BecomeReaper()
{
	if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
		throw std::runtime_error(Errno("prctl(PR_SET_CHILD_SUBREAPER)"));
}

std::optional<pid_t> ParentInStat(const std::string& Stat)
{
	const std::string::size_type Close = Stat.rfind(')');
	if (Close == std::string::npos || Stat.find(" (") == std::string::npos)
		return std::nullopt;
	std::istringstream Rest(Stat.substr(Close + 1));
	std::string State;
	long Parent = -1;
	if (!(Rest >> State >> Parent) || State.size() != 1 || Parent < 0)
		return std::nullopt;
	return static_cast<pid_t>(Parent);
}

namespace {

// Every process's children, by parent, from /proc; zombies left out where
// Living is set.
std::multimap<pid_t, pid_t> ChildrenByParent(bool Living)
{
	std::multimap<pid_t, pid_t> Children;
	const std::unique_ptr<DIR, int (*)(DIR*)> Proc(::opendir("/proc"), ::closedir);
	if (!Proc)
		throw std::runtime_error(Errno("opendir(/proc)"));
	for (;;)
	{
		errno = 0;
		const dirent* Entry = ::readdir(Proc.get());
		if (!Entry)
		{
			if (errno != 0)
				throw std::runtime_error(Errno("readdir(/proc)"));
			break;
		}
		char* End = nullptr;
		const long Pid = std::strtol(Entry->d_name, &End, 10);
		if (*End != '\0' || Pid <= 0)
			continue;
		// A process may end between the listing and the read: it is then
		// no one's to end.
		std::string Stat;
		try
		{
			Stat = ReadAtMost("/proc/" + std::string(Entry->d_name) + "/stat", 4096);
		}
		catch (const std::exception&)
		{
			continue;
		}
		const std::string::size_type Close = Stat.rfind(") ");
		if (Living && Close != std::string::npos && (Stat[Close + 2] == 'Z' || Stat[Close + 2] == 'X'))
			continue;
		if (const std::optional<pid_t> Parent = ParentInStat(Stat))
			Children.emplace(*Parent, static_cast<pid_t>(Pid));
	}
	return Children;
}

std::vector<pid_t> Under(pid_t Root, const std::multimap<pid_t, pid_t>& Children)
{
	std::vector<pid_t> Found;
	std::vector<pid_t> Next = {Root};
	while (!Next.empty())
	{
		const pid_t Parent = Next.back();
		Next.pop_back();
		auto Range = Children.equal_range(Parent);
		for (auto It = Range.first; It != Range.second; ++It)
		{
			Found.push_back(It->second);
			Next.push_back(It->second);
		}
	}
	return Found;
}

// Reaps every child that has ended; whether there was one.
bool ReapAny()
{
	bool Reaped = false;
	int Status;
	while (::waitpid(-1, &Status, WNOHANG) > 0)
		Reaped = true;
	return Reaped;
}

// Sends SIGKILL to Pid (a group where negative).
void Kill(pid_t Pid)
{
	if (::kill(Pid, SIGKILL) != 0 && errno != ESRCH)
		throw std::runtime_error(Errno("kill(" + std::to_string(Pid) + ", SIGKILL)"));
}

// Ends every process under Root, round after round: one started meanwhile
// is in the next round. Where Root is this process, each is waited for on
// the way, until no child is left; what ended under another is gone from
// the list once it is a zombie, for its own reaper to wait for.
void EndUnder(pid_t Root)
{
	const bool Own = Root == ::getpid();
	for (int Round = 0; Round < 2000; ++Round)
	{
		const std::vector<pid_t> Left = Under(Root, ChildrenByParent(!Own));
		for (const pid_t Pid : Left)
			Kill(Pid);
		const bool Reaped = Own && ReapAny();
		if (Left.empty())
		{
			int Status;
			if (!Own || (::waitpid(-1, &Status, WNOHANG) < 0 && errno == ECHILD))
				return;
		}
		if (!Reaped)
		{
			const timespec Moment = {0, Own ? 1000000 : 100000};
			::nanosleep(&Moment, nullptr); // woken early by a signal: the next round comes sooner
		}
	}
}

} // namespace

std::vector<pid_t> Descendants()
{
	return Under(::getpid(), ChildrenByParent(false));
}

void EndGroupOf(pid_t Leader)
{
	Kill(-Leader);
}

void EndJob(pid_t Launcher)
{
	// The launcher leads its group: killed first, it would leave what it
	// holds to us, out of its tree.
	EndUnder(Launcher);
	Kill(-Launcher);
}

void EndEverything()
{
	EndUnder(::getpid());
}

} // namespace regenerate
