// The runner: starts the compiler and the programs it builds, each in a
// process group of its own and to its limits, stops them with us, and ends
// them when their time is up or the run ends.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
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
// files, in a process group of its own, in the environment given; each
// job's continuation runs once it has ended (and may add jobs). What the
// jobs leave running, it ends through the reaper (reaper.hpp): a job's
// group as the job ends, and all of it when the run ends.
class Runner
{
public:
	using Then = std::function<void(const Job&, const Ending&)>;

	Runner(std::vector<std::string> Environment, unsigned Parallel);
	Runner(const Runner&) = delete;
	Runner& operator=(const Runner&) = delete;
	// Ends all, as EndAll does.
	~Runner();

	void Add(Job Task, Then Next);
	// As Add, ahead of every job that waits: for a built program, which
	// ends at once and on whose output the run waits.
	void AddFirst(Job Task, Then Next);
	// Runs until every job has ended and its continuation returned. The
	// first job past its limit (its time, or its CPU time) ends every other
	// and throws PastLimit, with no continuation run: once one is refused,
	// waiting out the rest would only delay the refusal. Throws Interrupted,
	// what a continuation throws, or std::runtime_error naming a system
	// call that failed.
	void Wait();
	// Ends every job, and all that the jobs started, and waits for them:
	// none waits or runs after. Each kill is tried; one that fails is
	// not told, since this is the way out after a failure already told.
	void EndAll();

private:
	using Clock = std::chrono::steady_clock;
	struct Started
	{
		Job Task;
		Then Next;
		Clock::time_point Deadline;
		bool Expired = false;  // its limit passed, and it was ended
		bool TimedOut = false; // and the program had not ended by then
	};

	void StartQueued();
	void Start(Job Task, Then Next);
	void Reap();
	void Expire();
	void Suspend();

	std::vector<std::string> Environment_;
	unsigned Parallel_;
	std::deque<std::pair<Job, Then>> Queue_;
	std::map<pid_t, Started> Running_;
	bool Started_ = false; // whether one started since all was last ended
};

} // namespace regenerate
