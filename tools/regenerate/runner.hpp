// The runner: starts the compiler and the programs it builds, each in a
// process group of its own and to its limits, stops them with us, and ends
// them when their time is up or the run ends; the caller's loop adds the
// jobs and takes them as they end.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace regenerate {

// Done first in main: standard input, output and error, where they were
// closed, opened on /dev/null, so that no file we open takes their place;
// every descriptor from 3 on marked close-on-exec where a start cannot
// close them; this process made the reaper of all it starts; the run's
// signals taken (signals.hpp). Throws std::runtime_error naming the call
// that failed.
void PrepareProcess();

// How many programs to run at once: the processors this process may use.
unsigned Cores();

// The environment, with Name set to Value.
std::vector<std::string> EnvironmentWith(const std::string& Name, const std::string& Value);

// A program to start.
struct Job
{
	std::vector<std::string> Argv;
	std::string What;           // what to call it in a refusal
	double Limit = 10;          // seconds, counted while the run is not stopped
	std::string Output;         // its standard output; "" for with its diagnostics
	std::string Diagnostics;    // its standard error
	bool MustBeProgram = false; // a built program: refused unless an executable of this system
	off_t OutputLimit = 0;      // most bytes a file it writes may hold; 0 for no limit
	// Most bytes its standard output and error may hold together, where
	// no file size limit may bound them (a compiler); 0 for no limit.
	off_t MessageLimit = 0;
	// Its environment: empty for the runner's.
	std::vector<std::string> Environment;
	// The folder it runs in: "" for ours.
	std::string Folder;
	// Ends once it and all it started have ended, or its limit passed (a
	// built program, whose output is then whole); else what it started
	// ends with it (a compiler).
	bool EndsWithAll = false;
};

// How a program ended.
struct Ending
{
	std::string StartProblem; // why it was not started; "" when it was
	bool TimedOut = false;
	bool WroteTooMuch = false; // past its MessageLimit, and ended
	int Status = 0;            // the exit status, where it exited
	int Signal = 0;            // the signal that ended it, where one did
	std::string Diagnostics;   // the start of its standard error

	bool Succeeded() const { return StartProblem.empty() && !TimedOut && !WroteTooMuch && Signal == 0 && Status == 0; }
	// "ended with status 1, not 0", "was ended by SIGSEGV", ...
	std::string Describe(const Job& Task) const;
};

// A job that ran past its limit: the run is lost, and ended with it. The
// message names the job and its limit.
struct PastLimit : std::runtime_error
{
	using std::runtime_error::runtime_error;
};

// Runs jobs, as many at once as it is told, each through the launcher
// (launcher.hpp), with standard input at its end and its output into
// files, in a process group of its own, in the environment given. The
// caller's loop is in charge: it adds jobs, has the runner work until one
// has ended, and takes those that have, adding what they let start:
//
//   while (Jobs.Busy())
//   {
//       Jobs.DoWork();
//       while (const std::optional<Runner::Finished> Done = Jobs.NextFinished())
//           ...
//   }
//
// What the jobs leave running, it ends through the reaper (reaper.hpp):
// a job's group as the job ends, and all of it when the run ends.
class Runner
{
public:
	// A job, as Add named it.
	using Id = std::size_t;
	// A job that has ended, and how.
	struct Finished
	{
		Id Which;
		Job Task;
		Ending End;
	};

	Runner(std::vector<std::string> Environment, unsigned Parallel);
	Runner(const Runner&) = delete;
	Runner& operator=(const Runner&) = delete;
	// Ends all, as EndAll does.
	~Runner();

	// Adds a job behind every job that waits; its Id, one no other job of
	// this runner has.
	Id Add(Job Task);
	// As Add, ahead of every job that waits: for a built program, which
	// ends at once and on whose output the run waits.
	Id AddFirst(Job Task);
	// Whether a job waits, runs, or has ended and was not taken yet.
	bool Busy() const;
	// Starts the jobs waiting, as many as may run at once, then waits
	// until one of them has ended (at once where one has, or where none
	// is left to wait for). The first job past its limit (its time, or its
	// CPU time) ends every other and throws PastLimit, and no job is
	// taken after it: once one is refused, waiting out the rest would only
	// delay the refusal. Throws Interrupted, or std::runtime_error naming
	// a system call that failed; every job is ended first.
	void DoWork();
	// A job that has ended, in the order they ended; nothing where none
	// has since it was last asked.
	std::optional<Finished> NextFinished();
	// Ends every job, and all that the jobs started, and waits for them:
	// none waits or runs after. Each kill is tried; one that fails is
	// not told, since this is the way out after a failure already told.
	void EndAll();

private:
	using Clock = std::chrono::steady_clock;
	struct Started
	{
		Id Which;
		Job Task;
		Clock::time_point Deadline;
		bool Expired = false;  // its limit passed, and it was ended
		bool TimedOut = false; // and the program had not ended by then
	};

	void StartQueued();
	void Start(Id Which, Job Task);
	void Reap();
	void Expire();
	void Suspend();

	std::vector<std::string> Environment_;
	unsigned Parallel_;
	Id Added_ = 0;         // how many jobs were added
	bool Started_ = false; // whether one started since all was last ended
	std::deque<std::pair<Id, Job>> Queue_;
	std::map<pid_t, Started> Running_;
	std::deque<Finished> Finished_;
};

} // namespace regenerate
