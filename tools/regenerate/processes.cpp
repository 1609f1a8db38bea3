#include "processes.hpp"

#include "files.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#endif

extern char** environ;

namespace regenerate {

namespace {

// The signals that end the run; SIGTSTP stops it, SIGCHLD and SIGCONT tell
// it that a program ended or that it goes on.
const int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGXCPU, SIGPIPE,
                       SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

sigset_t Ending_; // those of kEnding not ignored at the start
sigset_t Waited_; // Ending_, SIGCHLD, SIGCONT and (unless ignored) SIGTSTP

bool IgnoredAtStart(int Signal)
{
	struct sigaction Old;
	return ::sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN;
}

// Marks every descriptor from 3 on close-on-exec, where the spawn cannot
// close them itself: none inherited by us reaches a program.
void CloseOnExecFromThree()
{
#if !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)))
	long Max = ::sysconf(_SC_OPEN_MAX);
	if (Max < 0 || Max > 65536)
		Max = 65536;
	for (int Descriptor = 3; Descriptor < Max; ++Descriptor)
	{
		const int Flags = ::fcntl(Descriptor, F_GETFD);
		if (Flags >= 0)
			::fcntl(Descriptor, F_SETFD, Flags | FD_CLOEXEC);
	}
#endif
}

// Our own descendants, from /proc (Linux); none known elsewhere.
std::vector<pid_t> Descendants()
{
	std::vector<pid_t> Found;
#if defined(__linux__)
	std::multimap<pid_t, pid_t> Children;
	if (DIR* Proc = ::opendir("/proc"))
	{
		while (const dirent* Entry = ::readdir(Proc))
		{
			char* End = nullptr;
			const long Pid = std::strtol(Entry->d_name, &End, 10);
			if (*End != '\0' || Pid <= 0)
				continue;
			// A process may end between the listing and the read: it is
			// then no one's to end.
			std::string Stat;
			try
			{
				Stat = ReadAtMost("/proc/" + std::string(Entry->d_name) + "/stat", 4096);
			}
			catch (const std::exception&)
			{
				continue;
			}
			// pid (name) state ppid ...: the name may hold anything, ')' too.
			const std::string::size_type Close = Stat.rfind(')');
			if (Close == std::string::npos)
				continue;
			std::istringstream Rest(Stat.substr(Close + 1));
			char State = 0;
			long Parent = 0;
			if (Rest >> State >> Parent)
				Children.emplace(static_cast<pid_t>(Parent), static_cast<pid_t>(Pid));
		}
		::closedir(Proc);
	}
	std::vector<pid_t> Next = {::getpid()};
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
#endif
	return Found;
}

bool ReapAny()
{
	bool Reaped = false;
	int Status;
	while (::waitpid(-1, &Status, WNOHANG) > 0)
		Reaped = true;
	return Reaped;
}

void StopSelf()
{
	::kill(::getpid(), SIGSTOP);
	// Continued: the SIGCONT that did it is taken.
	sigset_t Cont;
	sigemptyset(&Cont);
	sigaddset(&Cont, SIGCONT);
	const timespec Now = {0, 0};
	while (::sigtimedwait(&Cont, nullptr, &Now) == SIGCONT)
	{
	}
}

// The kernel's own limit on a program's CPU time, which holds even when
// the run cannot end it (a SIGKILL to us): a little more than the run's
// limit, after which it is sent SIGXCPU, and a second later SIGKILL.
rlim_t CpuSeconds(double Limit)
{
	return static_cast<rlim_t>(std::ceil(Limit)) + 1;
}

// A program built by the compiler: a file of this system's executable
// format, never a script or text that a shell would take.
std::string NotAProgram(const std::string& Path)
{
	const std::string Start = ReadAtMost(Path, 4);
	bool Executable = false;
#if defined(__APPLE__)
	const unsigned char* B = reinterpret_cast<const unsigned char*>(Start.data());
	if (Start.size() == 4)
	{
		const unsigned long Magic = (unsigned long)B[0] << 24 | (unsigned long)B[1] << 16 | (unsigned long)B[2] << 8 | B[3];
		Executable = Magic == 0xfeedfaceUL || Magic == 0xfeedfacfUL || Magic == 0xcefaedfeUL ||
		             Magic == 0xcffaedfeUL || Magic == 0xcafebabeUL;
	}
#else
	Executable = Start == "\x7f"
	                      "ELF";
#endif
	if (Executable)
		return "";
	std::string Shown;
	for (const char C : ReadAtMost(Path, 16))
		Shown += C >= 0x20 && C < 0x7f ? std::string(1, C) : "?";
	return "is not an executable program but a file that begins \"" + Shown + "\"; it is not run";
}

} // namespace

void PrepareProcess()
{
	for (int Descriptor = 0; Descriptor <= 2; ++Descriptor)
		if (::fcntl(Descriptor, F_GETFD) < 0 && errno == EBADF)
		{
			const int Opened = ::open("/dev/null", Descriptor == 0 ? O_RDONLY : O_WRONLY);
			if (Opened >= 0 && Opened != Descriptor)
			{
				::dup2(Opened, Descriptor);
				::close(Opened);
			}
		}
	CloseOnExecFromThree();
#if defined(__linux__)
	::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
#endif
	// Inherited as ignored, SIGCHLD would leave no child to wait for.
	::signal(SIGCHLD, SIG_DFL);
	sigemptyset(&Ending_);
	for (const int Signal : kEnding)
		if (!IgnoredAtStart(Signal))
			sigaddset(&Ending_, Signal);
	Waited_ = Ending_;
	sigaddset(&Waited_, SIGCHLD);
	sigaddset(&Waited_, SIGCONT);
	if (!IgnoredAtStart(SIGTSTP))
		sigaddset(&Waited_, SIGTSTP);
	::sigprocmask(SIG_BLOCK, &Waited_, nullptr);
}

void StopIfInterrupted()
{
	const timespec Now = {0, 0};
	for (;;)
	{
		sigset_t Taken = Ending_;
		sigaddset(&Taken, SIGTSTP);
		const int Signal = ::sigtimedwait(&Taken, nullptr, &Now);
		if (Signal == SIGTSTP)
			StopSelf();
		else if (Signal > 0)
			throw Interrupted{Signal};
		else if (errno != EINTR)
			return;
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
	std::cout.flush();
	std::cerr.flush();
	::signal(Signal, SIG_DFL);
	sigset_t Only;
	sigemptyset(&Only);
	sigaddset(&Only, Signal);
	::raise(Signal);
	::sigprocmask(SIG_UNBLOCK, &Only, nullptr);
	::_exit(128 + Signal);
}

void EndDescendants()
{
	// Each round ends those it finds; what they had started comes to us as
	// their reaper and is found in the next.
	for (int Round = 0; Round < 2000; ++Round)
	{
		const std::vector<pid_t> Left = Descendants();
		for (const pid_t Pid : Left)
			::kill(Pid, SIGKILL);
		const bool Reaped = ReapAny();
		if (Left.empty())
		{
			int Status;
			if (::waitpid(-1, &Status, WNOHANG) < 0 && errno == ECHILD)
				return;
		}
		if (!Reaped)
		{
			const timespec Moment = {0, 1000000};
			::nanosleep(&Moment, nullptr);
		}
	}
}

unsigned Cores()
{
#if defined(__linux__)
	cpu_set_t Set;
	if (::sched_getaffinity(0, sizeof Set, &Set) == 0 && CPU_COUNT(&Set) > 0)
		return static_cast<unsigned>(CPU_COUNT(&Set));
#endif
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
	if (!StartProblem.empty())
		Text << StartProblem;
	else if (TimedOut)
		Text << "did not end within " << Task.Limit << " s and was stopped";
	else if (Signal == SIGXFSZ && Task.OutputLimit)
		Text << "wrote more than " << Task.OutputLimit << " bytes to a file and was stopped (SIGXFSZ)";
	else if (Signal == SIGXCPU)
		Text << "used more than " << CpuSeconds(Task.Limit) << " s of CPU time and was stopped (SIGXCPU)";
	else if (Signal)
		Text << "was ended by " << DescribeSignal(Signal);
	else
		Text << "ended with status " << Status << ", not 0";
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

void Runner::Add(Job Task, Then Next)
{
	Queue_.emplace_back(std::move(Task), std::move(Next));
}

void Runner::AddFirst(Job Task, Then Next)
{
	Queue_.emplace_front(std::move(Task), std::move(Next));
}

void Runner::Wait()
{
	try
	{
		for (;;)
		{
			StartQueued();
			if (Running_.empty() && Queue_.empty())
				return;
			timespec Timeout = {1, 0};
			const Clock::time_point Now = Clock::now();
			for (const auto& Entry : Running_)
				if (!Entry.second.TimedOut)
				{
					const auto Left = std::chrono::duration_cast<std::chrono::nanoseconds>(Entry.second.Deadline - Now);
					const long long Ns = std::max<long long>(0, Left.count());
					const long long Current = Timeout.tv_sec * 1000000000LL + Timeout.tv_nsec;
					if (Ns < Current)
						Timeout = {static_cast<time_t>(Ns / 1000000000), static_cast<long>(Ns % 1000000000)};
				}
			siginfo_t Info;
			const int Signal = ::sigtimedwait(&Waited_, &Info, &Timeout);
			if (Signal == SIGTSTP)
				Suspend();
			else if (Signal > 0 && Signal != SIGCHLD && Signal != SIGCONT)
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

void Runner::StartQueued()
{
	while (!Queue_.empty() && Running_.size() < Parallel_)
	{
		std::pair<Job, Then> Next = std::move(Queue_.front());
		Queue_.pop_front();
		Start(std::move(Next.first), std::move(Next.second));
	}
}

void Runner::Start(Job Task, Then Next)
{
	if (Task.MustBeProgram)
	{
		const std::string Problem = NotAProgram(Task.Argv[0]);
		if (!Problem.empty())
		{
			Ending End;
			End.StartProblem = Problem;
			Next(Task, End);
			return;
		}
	}
	std::vector<char*> Argv, Envp;
	for (const std::string& Arg : Task.Argv)
		Argv.push_back(const_cast<char*>(Arg.c_str()));
	Argv.push_back(nullptr);
	for (const std::string& Entry : Environment_)
		Envp.push_back(const_cast<char*>(Entry.c_str()));
	Envp.push_back(nullptr);

	posix_spawn_file_actions_t Actions;
	posix_spawnattr_t Attributes;
	::posix_spawn_file_actions_init(&Actions);
	::posix_spawnattr_init(&Attributes);
	::posix_spawn_file_actions_addopen(&Actions, 0, "/dev/null", O_RDONLY, 0);
	::posix_spawn_file_actions_addopen(&Actions, 2, Task.Diagnostics.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if (Task.Output.empty())
		::posix_spawn_file_actions_adddup2(&Actions, 2, 1);
	else
		::posix_spawn_file_actions_addopen(&Actions, 1, Task.Output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
	::posix_spawn_file_actions_addclosefrom_np(&Actions, 3);
#endif
	sigset_t None;
	sigemptyset(&None);
	::posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
	::posix_spawnattr_setpgroup(&Attributes, 0);
	::posix_spawnattr_setsigmask(&Attributes, &None);

	// Limits the program inherits from us, set for the moment of its start.
	struct rlimit OldSize, OldCpu;
	::getrlimit(RLIMIT_FSIZE, &OldSize);
	::getrlimit(RLIMIT_CPU, &OldCpu);
	if (Task.OutputLimit)
	{
		struct rlimit Size = OldSize;
		Size.rlim_cur = std::min<rlim_t>(OldSize.rlim_cur, static_cast<rlim_t>(Task.OutputLimit));
		::setrlimit(RLIMIT_FSIZE, &Size);
	}
	// The CPU limit too, so that it holds from the program's first
	// instruction, whatever becomes of us: our own soft limit lowered for
	// the moment to what we have used and the program's share, which we
	// cannot reach meanwhile. On Linux it is made exact right after.
	{
		struct rusage Used;
		::getrusage(RUSAGE_SELF, &Used);
		struct rlimit Cpu = OldCpu;
		Cpu.rlim_cur = std::min<rlim_t>(OldCpu.rlim_cur,
		                                static_cast<rlim_t>(Used.ru_utime.tv_sec + Used.ru_stime.tv_sec) + 1 +
		                                    CpuSeconds(Task.Limit));
		::setrlimit(RLIMIT_CPU, &Cpu);
	}
	pid_t Pid = -1;
	const int Error = Task.SearchPath ? ::posix_spawnp(&Pid, Argv[0], &Actions, &Attributes, Argv.data(), Envp.data())
	                                  : ::posix_spawn(&Pid, Argv[0], &Actions, &Attributes, Argv.data(), Envp.data());
	::setrlimit(RLIMIT_FSIZE, &OldSize);
	::setrlimit(RLIMIT_CPU, &OldCpu);
	::posix_spawn_file_actions_destroy(&Actions);
	::posix_spawnattr_destroy(&Attributes);
	if (Error != 0)
	{
		Ending End;
		End.StartProblem = "cannot be started: " + std::string(std::strerror(Error));
		Next(Task, End);
		return;
	}
#if defined(__linux__)
	{
		struct rlimit Cpu = OldCpu;
		Cpu.rlim_cur = std::min<rlim_t>(OldCpu.rlim_cur, CpuSeconds(Task.Limit));
		Cpu.rlim_max = std::min<rlim_t>(OldCpu.rlim_max, CpuSeconds(Task.Limit) + 1);
		::prlimit(Pid, RLIMIT_CPU, &Cpu, nullptr);
	}
#endif
	const auto Limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Task.Limit));
	Started Entry{std::move(Task), std::move(Next), Clock::now() + Limit};
	Running_.emplace(Pid, std::move(Entry));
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
			return;
		}
		const pid_t Pid = Info.si_pid;
		if (Pid == 0)
			return;
		auto It = Running_.find(Pid);
		// What it left running in its group ends with it, while its zombie
		// still holds the group's number.
		if (It != Running_.end())
			::kill(-Pid, SIGKILL);
		int Status = 0;
		while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR)
		{
		}
		if (It == Running_.end())
			continue; // one that came to us as its reaper
		Ending End;
		End.TimedOut = It->second.TimedOut;
		if (WIFEXITED(Status))
			End.Status = WEXITSTATUS(Status);
		else if (WIFSIGNALED(Status))
			End.Signal = WTERMSIG(Status);
		End.Diagnostics = ReadAtMost(It->second.Task.Diagnostics, 256 * 1024);
		Job Task = std::move(It->second.Task);
		Then Next = std::move(It->second.Next);
		Running_.erase(It);
		Next(Task, End);
	}
}

void Runner::Expire()
{
	const Clock::time_point Now = Clock::now();
	for (auto& Entry : Running_)
		if (!Entry.second.TimedOut && Now >= Entry.second.Deadline)
		{
			Entry.second.TimedOut = true;
			::kill(-Entry.first, SIGKILL);
		}
}

// Ctrl-Z: everything we run stops with us, and its time does not count.
void Runner::Suspend()
{
	const Clock::time_point At = Clock::now();
	for (const auto& Entry : Running_)
		::kill(-Entry.first, SIGSTOP);
	const std::vector<pid_t> Stopped = Descendants();
	for (const pid_t Pid : Stopped)
		::kill(Pid, SIGSTOP);
	StopSelf();
	for (const pid_t Pid : Stopped)
		::kill(Pid, SIGCONT);
	for (const auto& Entry : Running_)
		::kill(-Entry.first, SIGCONT);
	const Clock::duration Paused = Clock::now() - At;
	for (auto& Entry : Running_)
		Entry.second.Deadline += Paused;
}

void Runner::EndAll()
{
	Queue_.clear();
	for (const auto& Entry : Running_)
	{
		::kill(-Entry.first, SIGKILL);
		::kill(Entry.first, SIGKILL);
	}
	for (const auto& Entry : Running_)
	{
		int Status;
		while (::waitpid(Entry.first, &Status, 0) < 0 && errno == EINTR)
		{
		}
	}
	Running_.clear();
}

} // namespace regenerate
