#include "regenerate.hpp"

#include "files.hpp"
#include "rules.hpp"
#include "runner.hpp"
#include "signals.hpp"
#include "splice.hpp"

#include <cstdlib>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace regenerate {

namespace {

std::string Joined(const std::vector<std::string>& Words, const std::string& Between = " ")
{
	std::string Text;
	for (const std::string& Word : Words)
		Text += (Text.empty() ? "" : Between) + Word;
	return Text;
}

// A trial of a source with one compiler in one standard: a build and,
// once it built, a run of what it built.
struct Trial
{
	std::string Standard;
	std::size_t Compiler = 0; // which of the compilers given
	std::string Command;      // the compile, as a refusal shows it
	Job BuildJob, RunJob;
	Ending Compiled, Executed; // how its compile and its program ended
	std::string Output;
};

// The system's own PATH (/bin:/usr/bin).
std::string SystemPath()
{
	std::string System(256, '\0');
	System.resize(::confstr(_CS_PATH, &System[0], System.size()));
	if (!System.empty() && System.back() == '\0')
		System.pop_back();
	return System;
}

// The caller's environment, for the bootstrap's build and program: TMPDIR
// the work folder, and PATH, where the caller has none, the one the
// compiler was found on, so that it finds its own tools (ld) there too.
std::vector<std::string> CallerEnvironment(const std::string& Folder)
{
	std::vector<std::string> Environment = EnvironmentWith("TMPDIR", Folder);
	if (!std::getenv("PATH"))
		Environment.push_back("PATH=" + SystemPath());
	return Environment;
}

// For a compiler that cannot be started: a note where the PATH it was
// looked for on is empty (which names the current folder alone).
std::string PathNote(const std::string& Compiler)
{
	const char* Path = std::getenv("PATH");
	if (Compiler.find('/') != std::string::npos || !Path || *Path)
		return "";
	return " (PATH is set, and empty: it names no folder but the current one; unset it, or name the folders "
	       "to look in)";
}

// The caller's PATH, for a refusal: " (PATH=...)", or that there is none.
std::string PathShown()
{
	const char* Path = std::getenv("PATH");
	return Path ? " (PATH=" + std::string(Path) + ")" : " (no PATH)";
}

class Work
{
public:
	Work(const Options& Given, const std::string& SourceText)
	    : Given_(Given),
	      Runner_(CallerEnvironment(Folder_.Path()), Cores()),
	      OutputLimit_(static_cast<off_t>(OutputBound(SourceText.size())))
	{
		// Each compiler as the caller's PATH finds it, and the environment
		// the builds that decide run in, which is the tool's own.
		char Here[4096];
		const std::string Cwd = ::getcwd(Here, sizeof Here) ? Here : ".";
		const char* Path = std::getenv("PATH");
		const std::string System = SystemPath();
		RefuseNoexec();
		for (const std::string& Compiler : Given.Compilers)
		{
			Compilers_.push_back(FindProgram(Compiler, Path ? Path : System, Cwd, [](const std::string& Candidate) {
				struct stat Status;
				return ::stat(Candidate.c_str(), &Status) == 0 && S_ISREG(Status.st_mode) &&
				       ::access(Candidate.c_str(), X_OK) == 0;
			}));
			StrictEnvironments_.push_back(StrictEnvironment(Compilers_.back(), System, Folder_.Path()));
		}
	}

	// Whatever is left running ends before the folder goes.
	~Work()
	{
		Runner_.EndAll();
		Folder_.Remove();
	}

	const std::string& Dir() const { return Folder_.Path(); }
	Runner& JobRunner() { return Runner_; }
	std::string SpaceNote() const { return Folder_.SpaceNote(); }
	off_t OutputLimit() const { return OutputLimit_; }

	Trial MakeTrial(const std::string& Name, std::size_t Compiler, const std::string& Standard, bool Strict,
	                const std::string& Source)
	{
		Trial S;
		S.Standard = Standard;
		S.Compiler = Compiler;
		const std::string Exe = Dir() + "/" + Name;
		// The builds that decide take none of the caller's flags or
		// environment, and run in the work folder; the bootstrap's, whose
		// output is checked by them, takes the flags, where the caller is.
		std::vector<std::string> Argv = {Given_.Compilers[Compiler]};
		if (!Strict)
			Argv.insert(Argv.end(), Given_.Flags.begin(), Given_.Flags.end());
		if (!Given_.Library.empty())
			Argv.push_back("-stdlib=" + Given_.Library);
		Argv.push_back("-std=" + Standard);
		if (Strict)
			Argv.insert(Argv.end(), StrictWarnings().begin(), StrictWarnings().end());
		S.Command = Joined(Argv);
		Argv[0] = Compilers_[Compiler];
		Argv.insert(Argv.end(), {"-o", Exe, Source});
		S.BuildJob.Argv = Argv;
		S.BuildJob.What = TheCompiler(Given_.Compilers[Compiler]);
		S.BuildJob.Limit = Given_.Limit.Build;
		S.BuildJob.Diagnostics = Exe + ".build";
		S.BuildJob.MessageLimit = OutputLimit_;
		if (Strict)
		{
			S.BuildJob.Environment = StrictEnvironments_[Compiler];
			S.BuildJob.Folder = Dir();
			S.RunJob.Environment = StrictEnvironments_[Compiler];
		}
		// A program runs in the work folder, and its output is whole once
		// it and all it started have ended.
		S.RunJob.Folder = Dir();
		S.RunJob.EndsWithAll = true;
		S.RunJob.Argv = {Exe};
		S.RunJob.What = Strict ? TheResult() : TheBootstrap();
		S.RunJob.Limit = Given_.Limit.Program;
		S.RunJob.Output = Exe + ".out";
		S.RunJob.Diagnostics = Exe + ".err";
		S.RunJob.MustBeProgram = true;
		S.RunJob.OutputLimit = OutputLimit_;
		return S;
	}

	// Refuses unless S built and ran; What names its program.
	void RefuseUnlessRan(const Trial& S, const std::string& What)
	{
		if (!S.Compiled.Succeeded())
		{
			if (!S.Compiled.StartProblem.empty() || S.Compiled.TimedOut)
				throw Refusal(Ended(S.BuildJob.What, S.Compiled.Describe(S.BuildJob)) + SpaceNote() +
				              (S.Compiled.StartProblem.empty() ? "" : PathNote(Given_.Compilers[S.Compiler])));
			throw Refusal(DoesNotBuild(What, S.Command) +
			              (S.Compiled.WroteTooMuch ? ": " + S.BuildJob.What + " " + S.Compiled.Describe(S.BuildJob) : "") +
			              SpaceNote() + FirstLines(S.Compiled.Diagnostics));
		}
		if (!S.Executed.Succeeded())
		{
			if (S.Executed.TimedOut || !S.Executed.StartProblem.empty())
				throw Refusal(Ended(What, S.Executed.Describe(S.RunJob)));
			throw Refusal(EndedIn(What, S.Standard, S.Executed.Describe(S.RunJob)) + SpaceNote() +
			              FirstLines(S.Executed.Diagnostics));
		}
	}

	// The probe of Standard with compiler C: a strict build of nothing.
	Job Probe(std::size_t C, const std::string& Standard, const std::string& Empty, const std::string& Diagnostics)
	{
		Job Task;
		Task.Argv = {Compilers_[C]};
		if (!Given_.Library.empty())
			Task.Argv.push_back("-stdlib=" + Given_.Library);
		Task.Argv.insert(Task.Argv.end(), {"-std=" + Standard, "-fsyntax-only", Empty});
		Task.What = TheCompiler(Given_.Compilers[C]);
		Task.Limit = Given_.Limit.Build;
		Task.Diagnostics = Diagnostics;
		Task.MessageLimit = OutputLimit_;
		Task.Environment = StrictEnvironments_[C];
		Task.Folder = Dir();
		return Task;
	}

private:
	// The programs are built in the work folder and run from there: on a
	// file system mounted noexec none can be started.
	void RefuseNoexec() const
	{
		struct statvfs Mount;
		if (::statvfs(Dir().c_str(), &Mount) != 0 || !(Mount.f_flag & ST_NOEXEC))
			return;
		const char* Tmp = std::getenv("TMPDIR");
		const std::string Named = Tmp && *Tmp ? std::string("TMPDIR (") + Tmp + ")" : "/tmp (TMPDIR is not set)";
		throw Refusal(Named + " is on a file system mounted noexec, where the programs built in the work folder " +
		              Dir() + " cannot be started: set TMPDIR to a folder where programs may run");
	}

	const Options& Given_;
	WorkFolder Folder_;
	std::vector<std::string> Compilers_; // each as found, a path
	std::vector<std::vector<std::string>> StrictEnvironments_;
	Runner Runner_;
	off_t OutputLimit_;
};

// The -std values each compiler knows, each standard by the first of its
// names it took, from the probes; Why says why not, where a compiler does
// not build C++11.
std::vector<std::vector<std::string>> KnownStandards(const Options& Given, const Work& W,
                                                     const std::vector<Ending>& Probed, std::string& Why)
{
	std::vector<std::vector<std::string>> Standards(Given.Compilers.size());
	std::size_t I = 0;
	for (std::size_t C = 0; C < Given.Compilers.size(); ++C)
		for (const std::vector<std::string>& Names : StandardNames())
		{
			bool Found = false;
			for (const std::string& Name : Names)
			{
				const Ending& End = Probed[I++];
				if (!Found && End.Succeeded())
				{
					Standards[C].push_back(Name);
					Found = true;
				}
				if (Name != BootstrapStandard() || End.Succeeded() || !Why.empty())
					continue;
				Why = TheCompiler(Given.Compilers[C]) + " ";
				Job Shown;
				Shown.Limit = Given.Limit.Build;
				Shown.MessageLimit = W.OutputLimit();
				if (!End.StartProblem.empty() || End.TimedOut)
				{
					Why += End.Describe(Shown) + W.SpaceNote();
					if (Given.Compilers[C].find(' ') != std::string::npos)
						Why += " (--cxx and CXX name one program: give its flags with --cxx-flag or CXXFLAGS)";
					else
						Why += PathNote(Given.Compilers[C]);
				}
				else
					Why = NoCxx11(Given.Compilers[C], Given.Library.empty() ? "" : "-stdlib=" + Given.Library) + ": it " +
					      End.Describe(Shown) + W.SpaceNote() + FirstLines(End.Diagnostics);
			}
		}
	return Standards;
}

// The jobs of a run, and what the end of each means. Its loop adds them
// and takes each as it ends: a build that built adds its run, and the
// last probe tells the standards each compiler knows, once.
class Run
{
public:
	Run(const Options& Given, Work& W)
	    : Given_(Given),
	      W_(W) {}
	Run(const Run&) = delete;
	Run& operator=(const Run&) = delete;

	// Adds the build of T; once it has built, its run follows.
	const Trial& AddTrial(Trial T)
	{
		Trials_.push_back(std::move(T));
		Trial& Added = Trials_.back();
		Roles_.emplace(W_.JobRunner().Add(Added.BuildJob), Role{Role::Build, &Added, 0});
		return Added;
	}

	// Adds the probes of which -std values each compiler knows: every name
	// of every standard, for each compiler in turn.
	void AddProbes(const std::string& Empty)
	{
		for (std::size_t C = 0; C < Given_.Compilers.size(); ++C)
			for (const std::vector<std::string>& Standard : StandardNames())
				for (const std::string& Name : Standard)
				{
					const std::size_t I = Probed_.size();
					Probed_.emplace_back();
					const Job Task = W_.Probe(C, Name, Empty, W_.Dir() + "/probe-" + std::to_string(I));
					Roles_.emplace(W_.JobRunner().Add(Task), Role{Role::Probe, nullptr, I});
				}
		ProbesLeft_ = Probed_.size();
	}

	// The checks of Source, a result, in every standard of every compiler,
	// in place of those before: added once the standards are known (at
	// once where they are), unless a compiler does not build C++11.
	void Check(const std::string& Source)
	{
		Checks_.clear();
		CheckOnceKnown_ = Source;
		if (Known_)
			AddChecks();
	}

	// The loop: runs the jobs added, and those they add, until all have
	// ended. The first past its limit refuses the run.
	void RunJobs()
	{
		Runner& Jobs = W_.JobRunner();
		try
		{
			while (Jobs.Busy())
			{
				Jobs.DoWork();
				while (const std::optional<Runner::Finished> Done = Jobs.NextFinished())
					Take(*Done);
			}
		}
		catch (const PastLimit& Lost)
		{
			throw Refusal(Lost.what() + W_.SpaceNote());
		}
	}

	// The -std values each compiler knows, and why not, where a compiler
	// does not build C++11: known once the probes have ended. The checks
	// of the last source given to Check.
	const std::vector<std::vector<std::string>>& Standards() const { return Standards_; }
	const std::string& Why() const { return Why_; }
	const std::vector<const Trial*>& Checks() const { return Checks_; }

private:
	// What a job is, for the loop that takes it.
	struct Role
	{
		enum Kind
		{
			Probe,
			Build,
			Execution
		} What;
		Trial* Of;         // a build's or a run's
		std::size_t Index; // a probe's, into Probed_
	};

	void Take(const Runner::Finished& Done)
	{
		const Role& Taken = Roles_.at(Done.Which);
		if (Taken.What == Role::Probe)
		{
			Probed_[Taken.Index] = Done.End;
			if (--ProbesLeft_ == 0)
			{
				Standards_ = KnownStandards(Given_, W_, Probed_, Why_);
				Known_ = true;
				if (!CheckOnceKnown_.empty())
					AddChecks();
			}
		}
		else if (Taken.What == Role::Build)
		{
			Taken.Of->Compiled = Done.End;
			if (Done.End.Succeeded())
				Roles_.emplace(W_.JobRunner().AddFirst(Taken.Of->RunJob), Role{Role::Execution, Taken.Of, 0});
		}
		else
		{
			Taken.Of->Executed = Done.End;
			if (Done.End.Succeeded())
				Taken.Of->Output = ReadAtMost(Taken.Of->RunJob.Output, static_cast<std::string::size_type>(Taken.Of->RunJob.OutputLimit));
		}
	}

	void AddChecks()
	{
		const std::string Source = CheckOnceKnown_;
		CheckOnceKnown_.clear();
		if (!Why_.empty())
			return;
		for (std::size_t C = 0; C < Given_.Compilers.size(); ++C)
			for (const std::string& Standard : Standards_[C])
				Checks_.push_back(&AddTrial(W_.MakeTrial("result-" + std::to_string(C) + "-" + Standard, C, Standard, true, Source)));
	}

	const Options& Given_;
	Work& W_;
	std::deque<Trial> Trials_; // where a job's Role points
	std::map<Runner::Id, Role> Roles_;
	std::vector<Ending> Probed_;
	std::size_t ProbesLeft_ = 0;
	bool Known_ = false; // the probes have ended, and the standards are known
	std::vector<std::vector<std::string>> Standards_;
	std::string Why_;
	std::string CheckOnceKnown_; // a source to check once the standards are known
	std::vector<const Trial*> Checks_;
};

} // namespace

int Regenerate(const Options& Given, std::ostream& Out, std::ostream& Err)
{
	const std::string Path = Target(Given.File, !Given.Check);
	const Snapshot Read = ReadRegular(Path);
	if (HasCrlf(Read.Text))
		throw Refusal(HasCrlfRefusal());
	const Shape Settled = Settle(Split(Read.Text));
	const std::string& Template = Settled.Template;

	if (!Given.Flags.empty())
		Err << "regenerate: the warnings-as-errors builds leave out " << Joined(Given.Flags)
		    << ": CXXFLAGS and --cxx-flag reach the bootstrap's build alone\n";

	std::string Result;
	std::vector<std::vector<std::string>> Standards(Given.Compilers.size());
	{
		Work W(Given, Read.Text);
		StopIfInterrupted();

		// The standards each compiler knows and the bootstrap, at once; and,
		// as soon as the standards are known, the checks of what the
		// program will most likely write, so that they need not wait for
		// the bootstrap. They count only if it writes exactly that.
		const std::string Empty = W.Dir() + "/empty.cpp";
		WriteFile(Empty, "");
		const std::string BootstrapSource = W.Dir() + "/bootstrap.cpp";
		WriteFile(BootstrapSource, Bootstrap(Settled));
		const std::string ResultSource = W.Dir() + "/result.cpp";
		std::string Guess;
		const bool Guessed = Foresee(Read.Text, Settled, Guess);
		if (Guessed)
			WriteFile(ResultSource, Guess);
		Run R(Given, W);
		const Trial& Boot = R.AddTrial(W.MakeTrial("bootstrap", 0, BootstrapStandard(), false, BootstrapSource));
		R.AddProbes(Empty);
		if (Guessed)
			R.Check(ResultSource);
		R.RunJobs();

		if (!R.Why().empty())
			throw Refusal(R.Why());
		Standards = R.Standards();
		// A bootstrap that does not build where the likely result builds,
		// warnings as errors, in the tool's environment: what fails is the
		// caller's flags or environment, not the edit.
		if (!Boot.Compiled.Succeeded() && Boot.Compiled.StartProblem.empty() && !Boot.Compiled.WroteTooMuch)
			for (const Trial* S : R.Checks())
				if (S->Compiler == 0 && S->Standard == Boot.Standard && S->Compiled.Succeeded())
					throw Refusal("the bootstrap program does not build with " + Boot.Command +
					              ", though the file builds warnings as errors with the tool's flags and environment: " +
					              (Given.Flags.empty() ? "see your environment" + PathShown() : "see your flags, and your environment") +
					              W.SpaceNote() + FirstLines(Boot.Compiled.Diagnostics));
		W.RefuseUnlessRan(Boot, TheBootstrap());
		Result = Boot.Output;
		std::string Written;
		try
		{
			Written = Split(Result).Template;
		}
		catch (const Refusal& Error)
		{
			throw Refusal(NotThisShape(Error.what()));
		}
		if (Written != Template)
			throw Refusal(NotItsOwnSource());

		// The fixed point, in every standard of every compiler: C++11 and
		// C++14 still read trigraphs, C++17 on do not, and what else a
		// standard or a compiler changes shows only by building with it.
		if (!Guessed || Result != Guess || R.Checks().empty())
		{
			WriteFile(ResultSource, Result);
			R.Check(ResultSource);
			R.RunJobs();
		}
		for (const Trial* S : R.Checks())
		{
			W.RefuseUnlessRan(*S, TheResult());
			if (S->Output != Result)
				throw Refusal(WritesDifferently(S->Command, FirstDifference(Result, S->Output)));
		}
	}

	const std::string Checked = FixedPoint(Standards, Given.Compilers);
	if (Result == Read.Text)
	{
		Out << UpToDate(Given.File, Checked) << "\n";
		return 0;
	}
	if (Given.Check)
	{
		Out << NeedsRegenerating(Given.File) << "\n";
		return 1;
	}
	StopIfInterrupted();
	const std::string Note = Replace(Path, Read, Result);
	Out << Regenerated(Given.File, Path, Template.size(), Settled.Offset, Result.size(), Checked) << "\n";
	if (Note.empty())
		return 0;
	Err << "regenerate: " << Given.File << ": regenerated, but " << Note << "\n";
	return 1;
}

} // namespace regenerate
