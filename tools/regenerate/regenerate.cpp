#include "regenerate.hpp"

#include "files.hpp"
#include "runner.hpp"
#include "signals.hpp"
#include "splice.hpp"

#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace regenerate {

namespace {

// Each standard by its final name, then the draft name older compilers use.
const std::vector<std::vector<std::string>> kStandards = {
    {"c++11"}, {"c++14"}, {"c++17", "c++1z"}, {"c++20", "c++2a"}, {"c++23", "c++2b"}, {"c++26", "c++2c"}};

std::string Joined(const std::vector<std::string>& Words, const std::string& Between = " ")
{
	std::string Text;
	for (const std::string& Word : Words)
		Text += (Text.empty() ? "" : Between) + Word;
	return Text;
}

// A build and, once it built, a run of what it built.
struct Step
{
	std::string Standard;
	std::size_t Compiler = 0; // which of the compilers given
	std::string Command;      // the compile, as a refusal shows it
	Job BuildJob, RunJob;
	Ending Compiled, Executed; // how its compile and its program ended
	std::string Output;
};

// Adds to Jobs the build of S and, if it builds, the run of the program.
void AddStep(Runner& Jobs, Step& S, const std::string& Out)
{
	Jobs.Add(S.BuildJob, [&Jobs, &S, Out](const Job&, const Ending& End) {
		S.Compiled = End;
		if (!End.Succeeded())
			return;
		Jobs.AddFirst(S.RunJob, [&S, Out](const Job&, const Ending& Ran) {
			S.Executed = Ran;
			if (Ran.Succeeded())
				S.Output = ReadAtMost(Out, static_cast<std::string::size_type>(S.RunJob.OutputLimit));
		});
	});
}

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
	      OutputLimit_(static_cast<off_t>(SourceText.size()) * 16 + 65536)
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
	Runner& Jobs() { return Runner_; }

	// Runs the jobs added; the first past its limit refuses the run.
	void Wait()
	{
		try
		{
			Runner_.Wait();
		}
		catch (const PastLimit& Lost)
		{
			throw Refusal(Lost.what() + SpaceNote());
		}
	}
	std::string SpaceNote() const { return Folder_.SpaceNote(); }
	off_t OutputLimit() const { return OutputLimit_; }

	Step MakeStep(const std::string& Name, std::size_t Compiler, const std::string& Standard, bool Strict,
	              const std::string& Source)
	{
		Step S;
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
		S.BuildJob.What = "the compiler (" + Given_.Compilers[Compiler] + ")";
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
		S.RunJob.What = "the " + std::string(Strict ? "result" : "bootstrap") + " program";
		S.RunJob.Limit = Given_.Limit.Program;
		S.RunJob.Output = Exe + ".out";
		S.RunJob.Diagnostics = Exe + ".err";
		S.RunJob.MustBeProgram = true;
		S.RunJob.OutputLimit = OutputLimit_;
		return S;
	}

	// Refuses unless Step built and ran; What names its program.
	void RefuseUnlessRan(const Step& S, const std::string& What)
	{
		if (!S.Compiled.Succeeded())
		{
			if (!S.Compiled.StartProblem.empty() || S.Compiled.TimedOut)
				throw Refusal(S.BuildJob.What + " " + S.Compiled.Describe(S.BuildJob) + SpaceNote() +
				              (S.Compiled.StartProblem.empty() ? "" : PathNote(Given_.Compilers[S.Compiler])));
			throw Refusal(What + " does not build with " + S.Command +
			              (S.Compiled.WroteTooMuch ? ": " + S.BuildJob.What + " " + S.Compiled.Describe(S.BuildJob) : "") +
			              SpaceNote() + FirstLines(S.Compiled.Diagnostics));
		}
		if (!S.Executed.Succeeded())
		{
			if (S.Executed.TimedOut || !S.Executed.StartProblem.empty())
				throw Refusal(What + " " + S.Executed.Describe(S.RunJob));
			throw Refusal(What + " (-std=" + S.Standard + ") " + S.Executed.Describe(S.RunJob) + SpaceNote() +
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
		Task.What = "the compiler (" + Given_.Compilers[C] + ")";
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

// Adds the probes of which -std values each compiler knows: every name of
// every standard, for each compiler in turn, into Probed in that order;
// Done runs once the last has ended.
void Probe(const Options& Given, Work& W, const std::string& Empty, std::vector<Ending>& Probed,
           std::function<void()> Done)
{
	Probed.clear();
	std::vector<std::pair<std::size_t, std::string>> Order;
	for (std::size_t C = 0; C < Given.Compilers.size(); ++C)
		for (const std::vector<std::string>& Standard : kStandards)
			for (const std::string& Name : Standard)
				Order.emplace_back(C, Name);
	Probed.resize(Order.size());
	auto Left = std::make_shared<std::size_t>(Order.size());
	for (std::size_t I = 0; I < Order.size(); ++I)
	{
		const Job Task = W.Probe(Order[I].first, Order[I].second, Empty, W.Dir() + "/probe-" + std::to_string(I));
		W.Jobs().Add(Task, [&Probed, I, Left, Done](const Job&, const Ending& End) {
			Probed[I] = End;
			if (--*Left == 0)
				Done();
		});
	}
}

// The -std values each compiler knows, each standard by the first of its
// names it took, from the probes; Why says why not, where a compiler does
// not build C++11.
std::vector<std::vector<std::string>> KnownStandards(const Options& Given, const Work& W,
                                                     const std::vector<Ending>& Probed, std::string& Why)
{
	std::vector<std::vector<std::string>> Standards(Given.Compilers.size());
	std::size_t I = 0;
	for (std::size_t C = 0; C < Given.Compilers.size(); ++C)
		for (const std::vector<std::string>& Names : kStandards)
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
				if (Name != "c++11" || End.Succeeded() || !Why.empty())
					continue;
				Why = "the compiler (" + Given.Compilers[C] + ") ";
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
					Why += "does not build C++11 (-std=c++11" +
					       (Given.Library.empty() ? "" : " with -stdlib=" + Given.Library) + "): it " +
					       End.Describe(Shown) + W.SpaceNote() + FirstLines(End.Diagnostics);
			}
		}
	return Standards;
}

// Adds the checks of Source, a result, in every standard of every compiler.
void AddChecks(Work& W, const Options& Given, const std::vector<std::vector<std::string>>& Standards,
               const std::string& Source, std::vector<std::unique_ptr<Step>>& Checks)
{
	for (std::size_t C = 0; C < Given.Compilers.size(); ++C)
		for (const std::string& Standard : Standards[C])
		{
			Checks.push_back(std::make_unique<Step>(
			    W.MakeStep("result-" + std::to_string(C) + "-" + Standard, C, Standard, true, Source)));
			AddStep(W.Jobs(), *Checks.back(), Checks.back()->RunJob.Output);
		}
}

} // namespace

int Regenerate(const Options& Given, std::ostream& Out, std::ostream& Err)
{
	const std::string Path = Target(Given.File, !Given.Check);
	const Snapshot Read = ReadRegular(Path);
	if (HasCrlf(Read.Text))
		throw Refusal("has CRLF line ends, and the tool reads the file as it is, with LF: "
		              "convert it to LF (for example with dos2unix) and run again");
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
		Step Boot = W.MakeStep("bootstrap", 0, "c++11", false, BootstrapSource);
		AddStep(W.Jobs(), Boot, Boot.RunJob.Output);
		std::vector<Ending> Probed;
		std::vector<std::unique_ptr<Step>> Checks;
		Probe(Given, W, Empty, Probed, [&]() {
			std::string Why;
			Standards = KnownStandards(Given, W, Probed, Why);
			if (Guessed && Why.empty())
				AddChecks(W, Given, Standards, ResultSource, Checks);
		});
		W.Wait();

		std::string Why;
		Standards = KnownStandards(Given, W, Probed, Why);
		if (!Why.empty())
			throw Refusal(Why);
		// A bootstrap that does not build where the likely result builds,
		// warnings as errors, in the tool's environment: what fails is the
		// caller's flags or environment, not the edit.
		if (!Boot.Compiled.Succeeded() && Boot.Compiled.StartProblem.empty() && !Boot.Compiled.WroteTooMuch)
			for (const std::unique_ptr<Step>& S : Checks)
				if (S->Compiler == 0 && S->Standard == Boot.Standard && S->Compiled.Succeeded())
					throw Refusal("the bootstrap program does not build with " + Boot.Command +
					              ", though the file builds warnings as errors with the tool's flags and environment: " +
					              (Given.Flags.empty() ? "see your environment" + PathShown() : "see your flags, and your environment") +
					              W.SpaceNote() + FirstLines(Boot.Compiled.Diagnostics));
		W.RefuseUnlessRan(Boot, "the bootstrap program");
		Result = Boot.Output;
		std::string Written;
		try
		{
			Written = Split(Result).Template;
		}
		catch (const Refusal& Error)
		{
			throw Refusal(std::string("what the program writes is not a source of this shape: ") + Error.what());
		}
		if (Written != Template)
			throw Refusal("what the program writes is not its own source with the literal filled");

		// The fixed point, in every standard of every compiler: C++11 and
		// C++14 still read trigraphs, C++17 on do not, and what else a
		// standard or a compiler changes shows only by building with it.
		if (!Guessed || Result != Guess || Checks.empty())
		{
			Checks.clear();
			WriteFile(ResultSource, Result);
			AddChecks(W, Given, Standards, ResultSource, Checks);
			W.Wait();
		}
		for (const std::unique_ptr<Step>& S : Checks)
		{
			W.RefuseUnlessRan(*S, "the result program");
			if (S->Output != Result)
				throw Refusal("built with " + S->Command + ", what the program writes differs from it (" +
				              FirstDifference(Result, S->Output) + ")");
		}
	}

	std::string Checked = " (a fixed point in";
	for (std::size_t C = 0; C < Given.Compilers.size(); ++C)
	{
		Checked += (C ? "; in " : " ") + Joined(Standards[C]);
		if (Given.Compilers.size() > 1)
			Checked += " with " + Given.Compilers[C];
	}
	Checked += ")";
	if (Result == Read.Text)
	{
		Out << Given.File << " is up to date" << Checked << "\n";
		return 0;
	}
	if (Given.Check)
	{
		Out << Given.File << " needs regenerating: run regenerate without --check\n";
		return 1;
	}
	StopIfInterrupted();
	const std::string Note = Replace(Path, Read, Result);
	Out << Given.File << (Path == Given.File ? "" : " (" + Path + ")") << " regenerated: template "
	    << Template.size() << " characters, offset " << Settled.Offset << ", source " << Result.size()
	    << " characters" << Checked << "\n";
	if (Note.empty())
		return 0;
	Err << "regenerate: " << Given.File << ": regenerated, but " << Note << "\n";
	return 1;
}

} // namespace regenerate
