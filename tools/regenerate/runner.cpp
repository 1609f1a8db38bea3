#include "runner.hpp"

#include "command_line.hpp"
#include "files.hpp"
#include "launcher.hpp"
#include "limits.hpp"
#include "reaper.hpp"
#include "rules.hpp"
#include "signals.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace regenerate {

namespace {

// A deadline is the clock's reading plus a limit: the longest limit must
// fit beside any reading the clock will show, which counts from the boot
// (half its range is some 146 years).
static_assert(std::chrono::duration<double>(std::chrono::steady_clock::duration::max()).count() / 2 >= kLongestLimit,
              "the longest limit does not fit the steady clock");

// Throws, naming Call, where a posix_spawn_* call returned an error.
void Check(int Error, const char* Call)
{
	if (Error != 0)
		throw std::runtime_error(std::string(Call) + ": " + std::strerror(Error));
}

// Sends Signal to Pid (a group where negative), to stop or continue it;
// one that has ended already is no fault.
void Send(pid_t Pid, int Signal)
{
	if (::kill(Pid, Signal) != 0 && errno != ESRCH)
		throw std::runtime_error(Errno("kill(" + std::to_string(Pid) + ", " + DescribeSignal(Signal) + ")"));
}

// Marks every descriptor from 3 on close-on-exec, where the spawn cannot
// close them itself: none inherited by us reaches a program.
void CloseOnExecFromThree()
{
#if !HAVE_POSIX_SPAWN_FILE_ACTIONS_ADDCLOSEFROM_NP
	long Max = ::sysconf(_SC_OPEN_MAX);
	if (Max < 0 || Max > 65536)
		Max = 65536;
	for (int Descriptor = 3; Descriptor < Max; ++Descriptor)
	{
		const int Flags = ::fcntl(Descriptor, F_GETFD);
		if (Flags >= 0 && ::fcntl(Descriptor, F_SETFD, Flags | FD_CLOEXEC) != 0)
			throw std::runtime_error(Errno("fcntl(" + std::to_string(Descriptor) + ", F_SETFD, FD_CLOEXEC)"));
	}
#endif
}

// A program built by the compiler: an ELF file, never a script or text
// that a shell would take.
std::string NotAProgram(const std::string& Path)
{
	if (ReadAtMost(Path, 4) == "\x7f"
	                           "ELF")
		return "";
	if (::access(Path.c_str(), F_OK) != 0 && errno == ENOENT)
		return "was not written by the compiler, which ended with status 0 all the same (a flag that stops it "
		       "before linking, such as -fsyntax-only or -c?)";
	std::string Shown;
	for (const char C : ReadAtMost(Path, 16))
		Shown += C >= 0x20 && C < 0x7f ? std::string(1, C) : "?";
	return "is not an executable program but a file that begins \"" + Shown + "\"; it is not run";
}

// Where the launcher of Task says how its program ended.
std::string EndedFile(const Job& Task)
{
	return Task.Diagnostics + ".ended";
}

// How a program starts: its standard streams and its process group, each
// set-up call checked.
class SpawnSetup
{
public:
	explicit SpawnSetup(const Job& Task)
	{
		Check(::posix_spawn_file_actions_init(&Actions_), "posix_spawn_file_actions_init");
		if (const int Error = ::posix_spawnattr_init(&Attributes_))
		{
			::posix_spawn_file_actions_destroy(&Actions_);
			Check(Error, "posix_spawnattr_init");
		}
		try
		{
			Check(::posix_spawn_file_actions_addopen(&Actions_, 0, "/dev/null", O_RDONLY, 0),
			      "posix_spawn_file_actions_addopen(0, /dev/null)");
			Check(::posix_spawn_file_actions_addopen(&Actions_, 2, Task.Diagnostics.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
			      "posix_spawn_file_actions_addopen(2)");
			if (Task.Output.empty())
				Check(::posix_spawn_file_actions_adddup2(&Actions_, 2, 1), "posix_spawn_file_actions_adddup2(2, 1)");
			else
				Check(::posix_spawn_file_actions_addopen(&Actions_, 1, Task.Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
				      "posix_spawn_file_actions_addopen(1)");
			if (!Task.Folder.empty())
				Check(::posix_spawn_file_actions_addchdir_np(&Actions_, Task.Folder.c_str()),
				      "posix_spawn_file_actions_addchdir_np");
#if HAVE_POSIX_SPAWN_FILE_ACTIONS_ADDCLOSEFROM_NP
			Check(::posix_spawn_file_actions_addclosefrom_np(&Actions_, 3), "posix_spawn_file_actions_addclosefrom_np(3)");
#endif
			sigset_t None;
			::sigemptyset(&None);
			Check(::posix_spawnattr_setflags(&Attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK),
			      "posix_spawnattr_setflags");
			Check(::posix_spawnattr_setpgroup(&Attributes_, 0), "posix_spawnattr_setpgroup");
			Check(::posix_spawnattr_setsigmask(&Attributes_, &None), "posix_spawnattr_setsigmask");
		}
		catch (...)
		{
			Destroy();
			throw;
		}
	}
	SpawnSetup(const SpawnSetup&) = delete;
	SpawnSetup& operator=(const SpawnSetup&) = delete;
	~SpawnSetup()
	{
		Destroy();
	}

	const posix_spawn_file_actions_t* Actions() const
	{
		return &Actions_;
	}
	const posix_spawnattr_t* Attributes() const
	{
		return &Attributes_;
	}

private:
	void Destroy()
	{
		// Each may fail only for a set-up that was never made.
		::posix_spawn_file_actions_destroy(&Actions_);
		::posix_spawnattr_destroy(&Attributes_);
	}

	posix_spawn_file_actions_t Actions_;
	posix_spawnattr_t Attributes_;
};

} // namespace

void PrepareProcess()
{
	for (int Descriptor = 0; Descriptor <= 2; ++Descriptor)
		if (::fcntl(Descriptor, F_GETFD) < 0 && errno == EBADF)
		{
			const int Opened = ::open("/dev/null", Descriptor == 0 ? O_RDONLY : O_WRONLY);
			if (Opened < 0)
				throw std::runtime_error(Errno("open(/dev/null) for descriptor " + std::to_string(Descriptor)));
			if (Opened != Descriptor)
			{
				if (::dup2(Opened, Descriptor) < 0)
					throw std::runtime_error(Errno("dup2(/dev/null, " + std::to_string(Descriptor) + ")"));
				::close(Opened);
			}
		}
	CloseOnExecFromThree();
	BecomeReaper();
	TakeSignals();
}

unsigned Cores()
{
	cpu_set_t Set;
	if (::sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
		return static_cast<unsigned>(CPU_COUNT(&Set));
	// More processors than a cpu_set_t holds: the count the library knows.
	const unsigned Found = std::thread::hardware_concurrency();
	return Found ? Found : 1;
}

std::vector<std::string> EnvironmentWith(const std::string& Name, const std::string& Value)
{
	std::vector<std::string> Environment;
	const std::string Prefix = Name + "=";
	for (char** Entry = environ; Entry && *Entry; ++Entry)
		if (std::strncmp(*Entry, Prefix.c_str(), Prefix.size()) != 0)
			Environment.emplace_back(*Entry);
	Environment.push_back(Prefix + Value);
	return Environment;
}

std::string Ending::Describe(const Job& Task) const
{
	std::ostringstream Text;
	Text.precision(12); // a limit as it was given: 1000000000, not 1e+09
	if (!StartProblem.empty())
		Text << StartProblem;
	else if (TimedOut)
		Text << DidNotEnd(Task.Limit);
	else if (WroteTooMuch)
		Text << "wrote more than " << Task.MessageLimit << " bytes of messages and was stopped";
	else if (Signal == SIGXFSZ && Task.OutputLimit)
		Text << WroteMoreThan(Task.OutputLimit) << " (SIGXFSZ)";
	else if (Signal == SIGXCPU)
		Text << "used more than " << CpuSeconds(Task.Limit) << " s of CPU time and was stopped (SIGXCPU)";
	else if (Signal)
		Text << "was ended by " << DescribeSignal(Signal);
	else
		Text << EndedWithStatus(Status);
	return Text.str();
}

Runner::Runner(std::vector<std::string> Environment, unsigned Parallel)
    : Environment_(std::move(Environment)),
      Parallel_(std::max(1u, Parallel))
{
}

Runner::~Runner()
{
	EndAll();
}

Runner::Id Runner::Add(Job Task)
{
	Queue_.emplace_back(Added_, std::move(Task));
	return Added_++;
}

Runner::Id Runner::AddFirst(Job Task)
{
	Queue_.emplace_front(Added_, std::move(Task));
	return Added_++;
}

bool Runner::Busy() const
{
	return !Queue_.empty() || !Running_.empty() || !Finished_.empty();
}

void Runner::DoWork()
{
	try
	{
		StartQueued();
		while (Finished_.empty() && !Running_.empty())
		{
			timespec Timeout = {1, 0};
			const Clock::time_point Now = Clock::now();
			for (const auto& Entry : Running_)
				if (!Entry.second.Expired)
				{
					const auto Left = std::chrono::duration_cast<std::chrono::nanoseconds>(Entry.second.Deadline - Now);
					const long long Ns = std::max<long long>(0, Left.count());
					const long long Current = Timeout.tv_sec * 1000000000LL + Timeout.tv_nsec;
					if (Ns < Current)
						Timeout = {static_cast<time_t>(Ns / 1000000000), static_cast<long>(Ns % 1000000000)};
				}
			const int Signal = WaitForSignal(Timeout);
			if (Signal == SIGTSTP)
				Suspend();
			else if (Signal != 0 && Signal != SIGCHLD && Signal != SIGCONT)
				throw Interrupted{Signal};
			Expire();
			Reap();
		}
	}
	catch (...)
	{
		EndAll();
		throw;
	}
}

std::optional<Runner::Finished> Runner::NextFinished()
{
	if (Finished_.empty())
		return std::nullopt;
	Finished Done = std::move(Finished_.front());
	Finished_.pop_front();
	return Done;
}

void Runner::StartQueued()
{
	while (!Queue_.empty() && Running_.size() < Parallel_)
	{
		std::pair<Id, Job> Next = std::move(Queue_.front());
		Queue_.pop_front();
		Start(Next.first, std::move(Next.second));
	}
}

void Runner::Start(Id Which, Job Task)
{
	if (Task.MustBeProgram)
	{
		const std::string Problem = NotAProgram(Task.Argv[0]);
		if (!Problem.empty())
		{
			Ending End;
			End.StartProblem = Problem;
			Finished_.push_back({Which, std::move(Task), std::move(End)});
			return;
		}
	}
	// Through the launcher, which says how the program ended in a file of
	// its own: none is there before it starts.
	const std::string Ended = EndedFile(Task);
	if (::unlink(Ended.c_str()) != 0 && errno != ENOENT)
		throw std::runtime_error(Errno("unlink(" + Ended + ")"));
	std::vector<std::string> Command = LauncherCommand(Task.EndsWithAll, Ended, static_cast<unsigned long long>(Task.MessageLimit));
	Command.insert(Command.end(), Task.Argv.begin(), Task.Argv.end());
	std::vector<char*> Argv, Envp;
	for (const std::string& Arg : Command)
		Argv.push_back(const_cast<char*>(Arg.c_str()));
	Argv.push_back(nullptr);
	for (const std::string& Entry : Task.Environment.empty() ? Environment_ : Task.Environment)
		Envp.push_back(const_cast<char*>(Entry.c_str()));
	Envp.push_back(nullptr);

	const SpawnSetup Setup(Task);
	pid_t Pid = -1;
	int Error = 0;
	{
		LimitsForStart Limits(Task.Limit, Task.OutputLimit);
		Error = ::posix_spawn(&Pid, Argv[0], Setup.Actions(), Setup.Attributes(), Argv.data(), Envp.data());
		if (Error == 0)
		{
			// Started: it is ours to end from here on, whatever fails next.
			Started_ = true;
			const auto Limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Task.Limit));
			Running_.emplace(Pid, Started{Which, Task, Clock::now() + Limit});
		}
		Limits.Restore();
	}
	if (Error != 0)
	{
		Ending End;
		End.StartProblem = "cannot be started: " + std::string(std::strerror(Error));
		Finished_.push_back({Which, std::move(Task), std::move(End)});
		return;
	}
	HoldCpuTime(Pid, Task.Limit);
}

void Runner::Reap()
{
	for (;;)
	{
		siginfo_t Info;
		std::memset(&Info, 0, sizeof Info);
		if (::waitid(P_ALL, 0, &Info, WEXITED | WNOHANG | WNOWAIT) != 0)
		{
			if (errno == EINTR)
				continue;
			if (errno == ECHILD)
				return;
			throw std::runtime_error(Errno("waitid"));
		}
		const pid_t Pid = Info.si_pid;
		if (Pid == 0)
			return;
		auto It = Running_.find(Pid);
		// What it left running in its group ends with it, while its zombie
		// still holds the group's number.
		if (It != Running_.end())
			EndGroupOf(Pid);
		int Status = 0;
		while (::waitpid(Pid, &Status, 0) < 0)
			if (errno != EINTR)
				throw std::runtime_error(Errno("waitpid(" + std::to_string(Pid) + ")"));
		if (It == Running_.end())
			continue; // one that came to us as its reaper
		Ending End;
		End.TimedOut = It->second.TimedOut;
		if (const std::optional<LauncherReport> Told = ParseEnded(ReadAtMost(EndedFile(It->second.Task), 64)))
		{
			if (Told->How == LauncherReport::Exited)
				End.Status = Told->Value;
			else if (Told->How == LauncherReport::Signaled)
				End.Signal = Told->Value;
			else if (Told->How == LauncherReport::WroteTooMuch)
				End.WroteTooMuch = true;
			else
				End.StartProblem = "cannot be started: " + std::string(std::strerror(Told->Value));
		}
		else if (WIFSIGNALED(Status))
			End.Signal = WTERMSIG(Status); // the launcher itself, ended before the program: by its limit
		else
			End.Status = WEXITSTATUS(Status); // the program's, where the launcher could not write it down
		End.Diagnostics = ReadAtMost(It->second.Task.Diagnostics, 256 * 1024);
		const Id Which = It->second.Which;
		Job Task = std::move(It->second.Task);
		Running_.erase(It);
		if (End.TimedOut || End.Signal == SIGXCPU)
			throw PastLimit(Task.What + " " + End.Describe(Task)); // DoWork ends the rest
		Finished_.push_back({Which, std::move(Task), std::move(End)});
	}
}

void Runner::Expire()
{
	const Clock::time_point Now = Clock::now();
	for (auto& Entry : Running_)
		if (!Entry.second.Expired && Now >= Entry.second.Deadline)
		{
			Entry.second.Expired = true;
			// A program that ended in time, whose leftovers had not:
			// they are ended, and its output judged as it stands.
			Entry.second.TimedOut = !ParseEnded(ReadAtMost(EndedFile(Entry.second.Task), 64));
			EndJob(Entry.first);
		}
}

// Ctrl-Z: everything we run stops with us, and its time does not count.
void Runner::Suspend()
{
	const Clock::time_point At = Clock::now();
	for (const auto& Entry : Running_)
		Send(-Entry.first, SIGSTOP);
	const std::vector<pid_t> Stopped = Descendants();
	for (const pid_t Pid : Stopped)
		Send(Pid, SIGSTOP);
	StopSelf();
	for (const pid_t Pid : Stopped)
		Send(Pid, SIGCONT);
	for (const auto& Entry : Running_)
		Send(-Entry.first, SIGCONT);
	const Clock::duration Paused = Clock::now() - At;
	for (auto& Entry : Running_)
		Entry.second.Deadline += Paused;
}

void Runner::EndAll()
{
	Queue_.clear();
	Finished_.clear();
	if (Started_)
	{
		try
		{
			EndEverything();
			Started_ = false;
		}
		catch (const std::exception&)
		{
		}
	}
	Running_.clear();
}

} // namespace regenerate
