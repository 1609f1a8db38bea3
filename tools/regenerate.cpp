// regenerate: re-splices quine.cpp after an edit.
//
//   regenerate [--cxx COMPILER] [--build-limit SECONDS] [--run-limit SECONDS] FILE
//
// The template is FILE with its template literal (the one that
// `std::string Code="` opens) emptied. The offset, one past that literal's
// opening quote, goes into both numbers of the output line. The literal then
// receives the escaped template -- escaped by the program itself: we fill the
// literal with an escaping of our own, build that bootstrap, run it with input
// at its end and take what it writes. The result must build into a program
// that writes the result again; only then does it replace FILE, through a
// temporary file beside it and a rename, so FILE is never half written.
//
// Programs are started with fork/exec and an argument vector, never through a
// shell, so no path or compiler name is ever interpreted as a command line.
// Each runs in a process group of its own under a time limit (120 s for the
// compiler, 10 s for a built program, by default): an edit that loops or
// waits is refused, not waited for. SIGINT, SIGTERM and SIGHUP end the child
// and its group, remove what we made and end us by the same signal.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kLiteralOpening = "std::string Code=\"";
const std::string kHeadCall = "Code.substr(0, ";
const std::string kTailCall = "Code.substr(";

struct Refusal : std::runtime_error
{
	using std::runtime_error::runtime_error;
};

// A source split around its template literal.
struct Shape
{
	std::string Template;       // the source with the literal emptied
	std::string::size_type Offset; // one past the literal's opening quote
};

std::string::size_type FindOnce(const std::string& Text, const std::string& What,
                                const char* Describe)
{
	std::string::size_type First = Text.find(What);
	if (First == std::string::npos)
		throw Refusal(std::string("looked for the ") + Describe + " and found none");
	if (Text.find(What, First + 1) != std::string::npos)
		throw Refusal(std::string("looked for one ") + Describe + " and found more than one");
	return First;
}

Shape Split(const std::string& Source)
{
	std::string::size_type Open =
	    FindOnce(Source, kLiteralOpening, "template literal (`std::string Code=\"`)");
	std::string::size_type Begin = Open + kLiteralOpening.size();
	std::string::size_type End = Begin;
	while (End < Source.size() && Source[End] != '"' && Source[End] != '\n')
		End += Source[End] == '\\' ? 2 : 1;
	if (End >= Source.size() || Source[End] != '"')
		throw Refusal("looked for the closing quote of the template literal on its line and found none");
	return Shape{Source.substr(0, Begin) + Source.substr(End), Begin};
}

// Writes Offset into both numbers of the output line: `Code.substr(0, N)`
// and `Code.substr(N)`.
std::string SetOffset(std::string Template, std::string::size_type Offset)
{
	const std::string Number = std::to_string(Offset);
	auto NumberAfter = [&](std::string::size_type From) {
		std::string::size_type To = From;
		while (To < Template.size() && Template[To] >= '0' && Template[To] <= '9')
			++To;
		return To;
	};
	auto Calls = [&](const std::string& Call) {
		std::vector<std::string::size_type> Found;
		for (std::string::size_type At = Template.find(Call); At != std::string::npos;
		     At = Template.find(Call, At + 1))
		{
			std::string::size_type From = At + Call.size();
			std::string::size_type To = NumberAfter(From);
			// `Code.substr(0, N)` never counts as a tail call: a comma follows its 0.
			if (To > From && To < Template.size() && Template[To] == ')')
				Found.push_back(From);
		}
		return Found;
	};
	std::vector<std::string::size_type> Head = Calls(kHeadCall);
	std::vector<std::string::size_type> Tail = Calls(kTailCall);
	const char* Wanted = "output line (`Code.substr(0, N)` and `Code.substr(N)`, once each)";
	if (Head.size() != 1 || Tail.size() != 1)
		throw Refusal(std::string("looked for the ") + Wanted + " and found " +
		              std::to_string(Head.size()) + " and " + std::to_string(Tail.size()));
	// Replace the later one first so the earlier position stays valid.
	std::string::size_type First = std::min(Head[0], Tail[0]);
	std::string::size_type Second = std::max(Head[0], Tail[0]);
	Template.replace(Second, NumberAfter(Second) - Second, Number);
	Template.replace(First, NumberAfter(First) - First, Number);
	return Template;
}

// Any correct escaping will do here: the program's own escape pass has the
// last word when the bootstrap runs.
std::string Escape(const std::string& Text)
{
	std::string Out;
	for (unsigned char C : Text)
	{
		switch (C)
		{
		case '\n': Out += "\\n"; break;
		case '\t': Out += "\\t"; break;
		case '"': Out += "\\\""; break;
		case '\\': Out += "\\\\"; break;
		case '?': Out += "\\?"; break; // no trigraph can form
		default:
			if (C < 0x20 || C > 0x7E)
			{
				char Octal[5];
				std::snprintf(Octal, sizeof Octal, "\\%03o", C);
				Out += Octal;
			}
			else
				Out += static_cast<char>(C);
		}
	}
	return Out;
}

std::string ReadFile(const std::string& Path)
{
	std::ifstream In(Path, std::ios::binary);
	if (!In)
		throw std::runtime_error("cannot read " + Path + ": " + std::strerror(errno));
	std::ostringstream Text;
	Text << In.rdbuf();
	return Text.str();
}

void WriteAll(int Fd, const std::string& Text, const std::string& Path)
{
	for (std::string::size_type Done = 0; Done < Text.size();)
	{
		ssize_t N = ::write(Fd, Text.data() + Done, Text.size() - Done);
		if (N < 0 && errno == EINTR)
			continue;
		if (N < 0)
			throw std::runtime_error("cannot write " + Path + ": " + std::strerror(errno));
		Done += static_cast<std::string::size_type>(N);
	}
}

void WriteFile(const std::string& Path, const std::string& Text)
{
	int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (Fd < 0)
		throw std::runtime_error("cannot create " + Path + ": " + std::strerror(errno));
	WriteAll(Fd, Text, Path);
	::close(Fd);
}

// The signal that interrupted the run, or 0. Set by the handler; the loop
// that waits for a child reads it.
volatile std::sig_atomic_t Caught = 0;

extern "C" void OnSignal(int Signal)
{
	Caught = Signal;
}

// SIGINT, SIGTERM and SIGHUP interrupt the run cleanly: the child is ended,
// the work folder removed, FILE left whole. A signal that was ignored when we
// started (nohup) stays ignored.
void CatchInterruptions()
{
	for (int Signal : {SIGINT, SIGTERM, SIGHUP})
	{
		struct sigaction Old;
		if (::sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN)
			continue;
		struct sigaction Action;
		std::memset(&Action, 0, sizeof Action);
		Action.sa_handler = OnSignal;
		sigemptyset(&Action.sa_mask);
		::sigaction(Signal, &Action, nullptr);
	}
}

struct Interrupted
{
	int Signal;
};

void StopIfInterrupted()
{
	if (Caught)
		throw Interrupted{Caught};
}

// A program to start, what to call it in a refusal, and how long it may take.
struct Job
{
	std::vector<std::string> Argv;
	std::string What;
	double Limit; // seconds
	std::string Tmp; // its TMPDIR, inside our work folder: what it leaves there goes with it
};

// Runs the job with standard input at its end and standard output into
// OutPath (or ours, when empty), in a process group of its own, so that what
// it starts can be ended with it. Returns the exit status, or -1 when the
// program did not exit normally. Past its limit, or when we are interrupted,
// the whole group is killed.
int Run(const Job& Task, const std::string& OutPath)
{
	std::vector<char*> Args;
	for (const std::string& A : Task.Argv)
		Args.push_back(const_cast<char*>(A.c_str()));
	Args.push_back(nullptr);
	pid_t Pid = ::fork();
	if (Pid < 0)
		throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
	if (Pid == 0)
	{
		// exec gives our signal handlers back to the default and keeps an
		// ignored signal ignored, as the program would have found them.
		::setpgid(0, 0);
		::setenv("TMPDIR", Task.Tmp.c_str(), 1);
		int In = ::open("/dev/null", O_RDONLY);
		int Out = OutPath.empty() ? -1 : ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (In < 0 || (!OutPath.empty() && Out < 0))
			::_exit(127);
		::dup2(In, 0);
		if (Out >= 0)
			::dup2(Out, 1);
		::execvp(Args[0], Args.data());
		std::fprintf(stderr, "regenerate: cannot run %s: %s\n", Args[0], std::strerror(errno));
		::_exit(127);
	}
	::setpgid(Pid, Pid); // as the child does: whichever comes first

	const auto Start = std::chrono::steady_clock::now();
	int Status = 0;
	for (;;)
	{
		pid_t Done = ::waitpid(Pid, &Status, WNOHANG);
		if (Done == Pid)
			break;
		if (Done < 0 && errno != EINTR)
			throw std::runtime_error(std::string("cannot wait: ") + std::strerror(errno));
		const std::chrono::duration<double> Spent = std::chrono::steady_clock::now() - Start;
		if (Caught || Spent.count() >= Task.Limit)
		{
			::kill(-Pid, SIGKILL);
			while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR)
			{
			}
			StopIfInterrupted();
			std::ostringstream Limit;
			Limit << Task.Limit;
			throw Refusal(Task.What + " did not end within " + Limit.str() + " s and was stopped");
		}
		::usleep(10000);
	}
	return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// How long the programs regenerate starts may take, in seconds: a compiler
// on a slow, loaded machine, and a built program, which writes its text and
// ends at once with input at its end.
struct Limits
{
	double Build = 120;
	double Run = 10;
};

// Builds Source into a program and returns what it writes.
std::string BuildAndRun(const std::string& Cxx, const Limits& Limit, const std::string& Dir,
                        const std::string& Name, const std::string& Source)
{
	const std::string Src = Dir + "/" + Name + ".cpp";
	const std::string Exe = Dir + "/" + Name;
	const std::string Out = Dir + "/" + Name + ".out";
	WriteFile(Src, Source);
	if (Run({{Cxx, "-o", Exe, Src}, "the compiler (" + Cxx + ")", Limit.Build, Dir}, "") != 0)
		throw Refusal("the " + Name + " program does not build with " + Cxx);
	int Status = Run({{Exe}, "the " + Name + " program", Limit.Run, Dir}, Out);
	if (Status != 0)
		throw Refusal("the " + Name + " program ended with status " + std::to_string(Status) +
		              ", not 0");
	return ReadFile(Out);
}

// Writes Text to Path through a temporary file beside it and a rename, keeping
// Path's permissions.
void Replace(const std::string& Path, const std::string& Text)
{
	struct stat Old;
	if (::stat(Path.c_str(), &Old) != 0)
		throw std::runtime_error("cannot stat " + Path + ": " + std::strerror(errno));
	std::string Temp = Path + ".regenerate.XXXXXX";
	int Fd = ::mkstemp(&Temp[0]);
	if (Fd < 0)
		throw std::runtime_error("cannot create a file beside " + Path + ": " + std::strerror(errno));
	try
	{
		WriteAll(Fd, Text, Temp);
		if (::fchmod(Fd, Old.st_mode & 07777) != 0 || ::fsync(Fd) != 0)
			throw std::runtime_error("cannot write " + Temp + ": " + std::strerror(errno));
		::close(Fd);
		Fd = -1;
		StopIfInterrupted(); // past this point FILE is wholly the new text
		if (::rename(Temp.c_str(), Path.c_str()) != 0)
			throw std::runtime_error("cannot rename " + Temp + ": " + std::strerror(errno));
	}
	catch (...)
	{
		if (Fd >= 0)
			::close(Fd);
		::unlink(Temp.c_str());
		throw;
	}
}

// A folder of its own under TMPDIR for the programs regenerate builds, gone
// with everything in it when the run ends, however it ends.
struct WorkFolder
{
	std::string Path;

	WorkFolder()
	{
		const char* Root = std::getenv("TMPDIR");
		Path = std::string(Root && *Root ? Root : "/tmp") + "/regenerate.XXXXXX";
		if (!::mkdtemp(&Path[0]))
			throw std::runtime_error("cannot create a work folder: " + std::string(std::strerror(errno)));
	}

	~WorkFolder()
	{
		if (DIR* Folder = ::opendir(Path.c_str()))
		{
			while (const dirent* Entry = ::readdir(Folder))
				::unlink((Path + "/" + Entry->d_name).c_str()); // "." and ".." refuse
			::closedir(Folder);
		}
		::rmdir(Path.c_str());
	}
};

int Regenerate(const std::string& Cxx, const Limits& Limit, const std::string& Path)
{
	const std::string Source = ReadFile(Path);
	const Shape Edited = Split(Source);
	const std::string Template = SetOffset(Edited.Template, Edited.Offset);
	const std::string Bootstrap = Template.substr(0, Edited.Offset) + Escape(Template) +
	                              Template.substr(Edited.Offset);

	std::string Result;
	{
		WorkFolder Work;
		Result = BuildAndRun(Cxx, Limit, Work.Path, "bootstrap", Bootstrap);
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
		if (BuildAndRun(Cxx, Limit, Work.Path, "result", Result) != Result)
			throw Refusal("what the program writes does not reproduce itself");
	}

	if (Result == Source)
	{
		std::cout << Path << " is up to date\n";
		return 0;
	}
	StopIfInterrupted();
	Replace(Path, Result);
	std::cout << Path << " regenerated: template " << Template.size() << " characters, offset "
	          << Edited.Offset << ", source " << Result.size() << " characters\n";
	return 0;
}

// Parses a limit in seconds: a positive number.
bool ParseSeconds(const char* Text, double& Seconds)
{
	char* End = nullptr;
	errno = 0;
	Seconds = std::strtod(Text, &End);
	return errno == 0 && End != Text && *End == '\0' && Seconds > 0;
}

const char* SignalName(int Signal)
{
	return Signal == SIGINT ? "SIGINT" : Signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

// Ends the process by Signal with its default action, as an interrupted
// program should, so that whoever started us sees the signal.
[[noreturn]] void EndBy(int Signal)
{
	::signal(Signal, SIG_DFL);
	::raise(Signal);
	::_exit(128 + Signal);
}

} // namespace

int main(int Argc, char** Argv)
{
	const char* Usage =
	    "usage: regenerate [--cxx COMPILER] [--build-limit SECONDS] [--run-limit SECONDS] FILE\n";
	std::string Cxx = "c++";
	Limits Limit;
	std::vector<std::string> Files;
	for (int I = 1; I < Argc; ++I)
	{
		std::string Arg = Argv[I];
		bool HasValue = I + 1 < Argc;
		if (Arg == "--cxx" && HasValue)
			Cxx = Argv[++I];
		else if (Arg == "--build-limit" && HasValue && ParseSeconds(Argv[I + 1], Limit.Build))
			++I;
		else if (Arg == "--run-limit" && HasValue && ParseSeconds(Argv[I + 1], Limit.Run))
			++I;
		else if (Arg.compare(0, 2, "--") == 0)
		{
			std::cerr << "regenerate: " << Arg << ": unknown option, or no valid value after it\n" << Usage;
			return 2;
		}
		else
			Files.push_back(Arg);
	}
	if (Files.size() != 1)
	{
		std::cerr << Usage;
		return 2;
	}
	CatchInterruptions();
	int Status = 1;
	try
	{
		Status = Regenerate(Cxx, Limit, Files[0]);
	}
	catch (const Interrupted& Stop)
	{
		std::cerr << "regenerate: " << Files[0] << ": interrupted by " << SignalName(Stop.Signal)
		          << "; file left as it was\n";
		EndBy(Stop.Signal);
	}
	catch (const std::exception& Error)
	{
		std::cerr << "regenerate: " << Files[0] << ": " << Error.what() << "; file left as it was\n";
	}
	if (Caught) // arrived after the file was replaced: it is wholly the new text
		EndBy(Caught);
	return Status;
}
