// regenerate: re-splices quine.cpp after an edit.
//
//   regenerate [OPTION...] [--] FILE
//
// The template is FILE with its template literal (the one that
// `std::string Code="` opens) emptied. The offset, one past that literal's
// opening quote, goes into both numbers of the output line; where that line
// stands above the literal, writing the numbers can move the literal, so we
// write them again until the offset settles. The literal then receives the
// escaped template -- escaped by the program itself: we fill the literal with
// an escaping of our own, build that bootstrap, run it with input at its end
// and take what it writes. The result must build, warnings as errors, in
// every C++ standard from C++11 to the newest the compiler knows, into a
// program that writes the result again; only then does it replace FILE,
// through a temporary file beside it and a rename, so FILE is never half
// written, and only if FILE is still what we read: an edit saved meanwhile
// is never lost.
//
// Programs are started with fork/exec and an argument vector, never through a
// shell, so no path, compiler name or flag is ever interpreted as a command
// line. Each runs in a process group of its own, with its output captured,
// under a time limit (120 s for the compiler, 10 s for a built program, by
// default): an edit that loops or waits is refused, not waited for, and what
// a program leaves running is ended with its group. SIGINT, SIGTERM and
// SIGHUP end the child and its group, remove what we made and end us by the
// same signal.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kLiteralOpening = "std::string Code=\"";
const std::string kHeadCall = "Code.substr(0, ";
const std::string kTailCall = "Code.substr(";

const char* const kUsage =
    "usage: regenerate [OPTION...] [--] FILE\n"
    "\n"
    "Re-splices the template literal and the offset of FILE (quine.cpp) after an\n"
    "edit, and replaces FILE only once the result builds, warnings as errors, in\n"
    "every C++ standard from C++11 on into a program that writes it again.\n"
    "\n"
    "  --check               write nothing: exit 0 if FILE is up to date, 1 if not\n"
    "  --cxx COMPILER        the compiler (default: $CXX, else c++)\n"
    "  --cxx-flag FLAG       one more compiler flag, after those in $CXXFLAGS\n"
    "  --build-limit SECONDS how long the compiler may take (default 120)\n"
    "  --run-limit SECONDS   how long a built program may take (default 10)\n"
    "  -h, --help            print this and exit\n"
    "  --                    end of options\n";

struct Refusal : std::runtime_error
{
	using std::runtime_error::runtime_error;
};

// A source split around its template literal.
struct Shape
{
	std::string Template;          // the source with the literal emptied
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

// The template with the offset written into it. Where the output line stands
// above the literal, a number of another length moves the literal, and so
// the offset: write it again until it holds still. Each round can only move
// it by the change in the numbers' lengths, so it settles within a few.
Shape Settle(const Shape& Edited)
{
	Shape Current{SetOffset(Edited.Template, Edited.Offset), Edited.Offset};
	for (int Round = 0; Round < 8; ++Round)
	{
		std::string::size_type Offset = Split(Current.Template).Offset;
		if (Offset == Current.Offset)
			return Current;
		Current = Shape{SetOffset(Current.Template, Offset), Offset};
	}
	throw Refusal("the offset written into the output line does not settle");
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

std::string Errno(const std::string& What)
{
	return What + ": " + std::strerror(errno);
}

// A file descriptor, closed when it goes.
class Fd
{
public:
	explicit Fd(int Value = -1) : Value_(Value) {}
	Fd(const Fd&) = delete;
	Fd& operator=(const Fd&) = delete;
	~Fd()
	{
		if (Value_ >= 0)
			::close(Value_);
	}
	int Get() const { return Value_; }
	int Release()
	{
		int Value = Value_;
		Value_ = -1;
		return Value;
	}

private:
	int Value_;
};

// A file's content and what makes it that file.
struct Snapshot
{
	std::string Text;
	struct stat Status;
};

bool SameFile(const struct stat& A, const struct stat& B)
{
	return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size &&
	       A.st_mtim.tv_sec == B.st_mtim.tv_sec && A.st_mtim.tv_nsec == B.st_mtim.tv_nsec;
}

// Reads a regular file. Opened without blocking, so that a FIFO put in its
// place cannot hold us, and refused unless what was opened is a regular file.
Snapshot ReadRegular(const std::string& Path)
{
	Fd In(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	if (In.Get() < 0)
		throw std::runtime_error(Errno("cannot read " + Path));
	Snapshot File;
	if (::fstat(In.Get(), &File.Status) != 0)
		throw std::runtime_error(Errno("cannot stat " + Path));
	if (S_ISDIR(File.Status.st_mode))
		throw Refusal("is a directory, not a regular file");
	if (!S_ISREG(File.Status.st_mode))
		throw Refusal("is not a regular file");
	char Buffer[65536];
	for (;;)
	{
		ssize_t N = ::read(In.Get(), Buffer, sizeof Buffer);
		if (N < 0 && errno == EINTR)
			continue;
		if (N < 0)
			throw std::runtime_error(Errno("cannot read " + Path));
		if (N == 0)
			break;
		File.Text.append(Buffer, static_cast<std::string::size_type>(N));
	}
	return File;
}

void WriteAll(int Out, const std::string& Text, const std::string& Path)
{
	for (std::string::size_type Done = 0; Done < Text.size();)
	{
		ssize_t N = ::write(Out, Text.data() + Done, Text.size() - Done);
		if (N < 0 && errno == EINTR)
			continue;
		if (N < 0)
			throw std::runtime_error(Errno("cannot write " + Path));
		Done += static_cast<std::string::size_type>(N);
	}
}

void WriteFile(const std::string& Path, const std::string& Text)
{
	Fd Out(::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
	if (Out.Get() < 0)
		throw std::runtime_error(Errno("cannot create " + Path));
	WriteAll(Out.Get(), Text, Path);
}

std::string ReadText(const std::string& Path)
{
	return ReadRegular(Path).Text;
}

// The first lines of a program's diagnostics, indented, for a refusal.
std::string FirstLines(const std::string& Text, int Count = 20)
{
	std::istringstream In(Text);
	std::string Line, Out;
	int Shown = 0, All = 0;
	while (std::getline(In, Line))
	{
		if (++All <= Count)
		{
			Out += "\n    " + Line;
			++Shown;
		}
	}
	if (All > Shown)
		Out += "\n    (" + std::to_string(All - Shown) + " more lines)";
	return Out;
}

const char* SignalName(int Signal)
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
	case SIGXCPU: return "SIGXCPU";
	case SIGXFSZ: return "SIGXFSZ";
	case SIGSYS: return "SIGSYS";
	default: return nullptr;
	}
}

std::string DescribeSignal(int Signal)
{
	const char* Name = SignalName(Signal);
	return Name ? Name : "signal " + std::to_string(Signal);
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
// started (nohup) stays ignored. SIGCHLD goes back to its default: inherited
// as ignored, it would leave no child to wait for.
void SetUpSignals()
{
	::signal(SIGCHLD, SIG_DFL);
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
	double Limit;    // seconds
	std::string Tmp; // its TMPDIR, inside our work folder: what it leaves there goes with it
};

// How a program ended, and what it wrote to standard error (and, for the
// compiler, to standard output).
struct Ending
{
	int Status = 0; // the exit status, where it exited
	int Signal = 0; // the signal that ended it, where one did
	std::string Diagnostics;

	bool Succeeded() const { return Signal == 0 && Status == 0; }

	std::string Describe() const
	{
		return Signal ? "was ended by " + DescribeSignal(Signal)
		              : "ended with status " + std::to_string(Status) + ", not 0";
	}
};

// Runs the job with standard input at its end, standard output into OutPath
// (or, when empty, with its diagnostics), in a process group of its own, so
// that what it starts can be ended with it: past its limit, when we are
// interrupted, and after it exits, for whatever it left running.
Ending Run(const Job& Task, const std::string& OutPath)
{
	const std::string DiagnosticsPath = Task.Tmp + "/diagnostics";
	std::vector<char*> Args;
	for (const std::string& A : Task.Argv)
		Args.push_back(const_cast<char*>(A.c_str()));
	Args.push_back(nullptr);
	pid_t Pid = ::fork();
	if (Pid < 0)
		throw std::runtime_error(Errno("cannot fork"));
	if (Pid == 0)
	{
		// exec gives our signal handlers back to the default and keeps an
		// ignored signal ignored, as the program would have found them.
		::setpgid(0, 0);
		::setenv("TMPDIR", Task.Tmp.c_str(), 1);
		int In = ::open("/dev/null", O_RDONLY);
		int Err = ::open(DiagnosticsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		int Out = OutPath.empty() ? Err : ::open(OutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (In < 0 || Err < 0 || Out < 0)
			::_exit(127);
		::dup2(In, 0);
		::dup2(Out, 1);
		::dup2(Err, 2);
		::execvp(Args[0], Args.data());
		std::fprintf(stderr, "cannot run %s: %s\n", Args[0], std::strerror(errno));
		::_exit(127);
	}
	::setpgid(Pid, Pid); // as the child does: whichever comes first

	const auto Start = std::chrono::steady_clock::now();
	int Status = 0;
	bool TimedOut = false;
	for (;;)
	{
		pid_t Done = ::waitpid(Pid, &Status, WNOHANG);
		if (Done == Pid)
			break;
		if (Done < 0 && errno != EINTR)
			throw std::runtime_error(Errno("cannot wait for " + Task.What));
		const std::chrono::duration<double> Spent = std::chrono::steady_clock::now() - Start;
		if (Caught || Spent.count() >= Task.Limit)
		{
			TimedOut = !Caught;
			::kill(-Pid, SIGKILL);
			while (::waitpid(Pid, &Status, 0) < 0 && errno == EINTR)
			{
			}
			break;
		}
		::usleep(10000);
	}
	// Whatever it started and left behind in its group ends with it.
	::kill(-Pid, SIGKILL);
	StopIfInterrupted();
	if (TimedOut)
	{
		std::ostringstream Limit;
		Limit << Task.Limit;
		throw Refusal(Task.What + " did not end within " + Limit.str() + " s and was stopped");
	}
	Ending End;
	if (WIFEXITED(Status))
		End.Status = WEXITSTATUS(Status);
	else if (WIFSIGNALED(Status))
		End.Signal = WTERMSIG(Status);
	End.Diagnostics = ReadText(DiagnosticsPath);
	return End;
}

// How long the programs regenerate starts may take, in seconds: a compiler
// on a slow, loaded machine, and a built program, which writes its text and
// ends at once with input at its end.
struct Limits
{
	double Build = 120;
	double Run = 10;
};

// The compiler, as the user gave it: a command and flags, never a shell line.
struct Compiler
{
	std::string Command = "c++";
	std::vector<std::string> Flags;

	std::string Describe() const
	{
		std::string Text = Command;
		for (const std::string& Flag : Flags)
			Text += " " + Flag;
		return Text;
	}
};

// A folder of its own under TMPDIR for the programs regenerate builds, gone
// with everything in it, subfolders too, when the run ends, however it ends.
struct WorkFolder
{
	std::string Path;

	WorkFolder()
	{
		const char* Root = std::getenv("TMPDIR");
		Path = std::string(Root && *Root ? Root : "/tmp") + "/regenerate.XXXXXX";
		if (!::mkdtemp(&Path[0]))
			throw std::runtime_error(Errno("cannot create a work folder"));
	}

	~WorkFolder()
	{
		std::error_code Ignored;
		fs::remove_all(Path, Ignored);
	}
};

class Builder
{
public:
	Builder(const Compiler& Cxx, const Limits& Limit, const std::string& Dir)
	    : Cxx_(Cxx), Limit_(Limit), Dir_(Dir)
	{
	}

	// The -std values of every standard from C++11 to the newest the
	// compiler knows, each by its final name or the draft name that older
	// compilers use: what the project's suite builds.
	std::vector<std::string> Standards()
	{
		const std::vector<std::vector<std::string>> Known = {
		    {"c++11"}, {"c++14"}, {"c++17", "c++1z"}, {"c++20", "c++2a"}, {"c++23", "c++2b"}, {"c++26", "c++2c"}};
		const std::string Empty = Dir_ + "/empty.cpp";
		WriteFile(Empty, "");
		std::vector<std::string> Found;
		for (const std::vector<std::string>& Names : Known)
			for (const std::string& Name : Names)
			{
				std::vector<std::string> Argv = Command({"-std=" + Name, "-fsyntax-only", Empty});
				if (Run({Argv, Compiling(), Limit_.Build, Dir_}, "").Succeeded())
				{
					Found.push_back(Name);
					break;
				}
			}
		if (Found.empty() || Found[0] != "c++11")
			throw Refusal("the compiler (" + Cxx_.Describe() + ") does not build C++11 (-std=c++11)");
		return Found;
	}

	// Builds Source as Name in the standard Standard (warnings as errors when
	// Strict) and returns what the program writes.
	std::string BuildAndRun(const std::string& Name, const std::string& Source,
	                        const std::string& Standard, bool Strict)
	{
		const std::string Src = Dir_ + "/" + Name + ".cpp";
		const std::string Exe = Dir_ + "/" + Name;
		const std::string Out = Dir_ + "/" + Name + ".out";
		WriteFile(Src, Source);
		std::vector<std::string> Options = {"-std=" + Standard};
		if (Strict)
			Options.insert(Options.end(), {"-Wall", "-Wextra", "-Wpedantic", "-Werror"});
		Options.insert(Options.end(), {"-o", Exe, Src});
		Ending Built = Run({Command(Options), Compiling(), Limit_.Build, Dir_}, "");
		if (!Built.Succeeded())
		{
			std::string Why = "the " + Name + " program does not build with " + Cxx_.Describe() + " -std=" +
			                  Standard + (Strict ? " -Wall -Wextra -Wpedantic -Werror" : "");
			throw Refusal(Why + FirstLines(Built.Diagnostics));
		}
		Ending Ran = Run({{Exe}, "the " + Name + " program", Limit_.Run, Dir_}, Out);
		if (!Ran.Succeeded())
			throw Refusal("the " + Name + " program (-std=" + Standard + ") " + Ran.Describe() +
			              FirstLines(Ran.Diagnostics));
		return ReadText(Out);
	}

private:
	std::vector<std::string> Command(const std::vector<std::string>& Options) const
	{
		std::vector<std::string> Argv = {Cxx_.Command};
		Argv.insert(Argv.end(), Cxx_.Flags.begin(), Cxx_.Flags.end());
		Argv.insert(Argv.end(), Options.begin(), Options.end());
		return Argv;
	}

	std::string Compiling() const { return "the compiler (" + Cxx_.Command + ")"; }

	const Compiler& Cxx_;
	const Limits& Limit_;
	std::string Dir_;
};

// Where the first difference between two texts lies, for a refusal.
std::string FirstDifference(const std::string& A, const std::string& B)
{
	std::string::size_type At = 0;
	while (At < A.size() && At < B.size() && A[At] == B[At])
		++At;
	return "byte " + std::to_string(At + 1) + ", line " +
	       std::to_string(std::count(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(At), '\n') + 1);
}

// The file to regenerate: where a symlink leads, checked to be a file that a
// rename can replace with its owner, group and mode kept.
std::string Target(const std::string& Path)
{
	struct stat Link;
	if (::lstat(Path.c_str(), &Link) != 0)
		throw std::runtime_error(Errno("cannot stat " + Path));
	std::string File = Path;
	if (S_ISLNK(Link.st_mode))
	{
		std::error_code Error;
		File = fs::canonical(Path, Error).string();
		if (Error)
			throw Refusal("is a symbolic link that leads nowhere: " + Error.message());
	}
	struct stat Status;
	if (::stat(File.c_str(), &Status) != 0)
		throw std::runtime_error(Errno("cannot stat " + File));
	if (S_ISDIR(Status.st_mode))
		throw Refusal("is a directory, not a regular file");
	if (!S_ISREG(Status.st_mode))
		throw Refusal("is not a regular file");
	if (Status.st_nlink > 1)
		throw Refusal("has " + std::to_string(Status.st_nlink) +
		              " hard links: a new file in its place would split them, so it is left as it is");
	if (::geteuid() != 0 && Status.st_uid != ::geteuid())
		throw Refusal("belongs to user " + std::to_string(Status.st_uid) +
		              ", not to you: a new file in its place would not keep its owner, so it is left as it is");
	return File;
}

// Writes Text to Path through a temporary file beside it and a rename,
// keeping Path's owner, group and mode, once Path is still what was read.
void Replace(const std::string& Path, const Snapshot& Read, const std::string& Text)
{
	std::string Temp = Path + ".regenerate.XXXXXX";
	Fd Out(::mkstemp(&Temp[0]));
	if (Out.Get() < 0)
		throw std::runtime_error(Errno("cannot create a file beside " + Path));
	try
	{
		WriteAll(Out.Get(), Text, Temp);
		if (::fchown(Out.Get(), Read.Status.st_uid, Read.Status.st_gid) != 0)
			throw std::runtime_error(Errno("cannot give " + Temp + " the owner and group of " + Path));
		if (::fchmod(Out.Get(), Read.Status.st_mode & 07777) != 0 || ::fsync(Out.Get()) != 0)
			throw std::runtime_error(Errno("cannot write " + Temp));
		::close(Out.Release());
		// An edit saved while we built is never overwritten.
		Snapshot Now = ReadRegular(Path);
		if (Now.Text != Read.Text || !SameFile(Now.Status, Read.Status))
			throw Refusal("changed while it was being regenerated; nothing written, run again");
		StopIfInterrupted(); // past this point FILE is wholly the new text
		if (::rename(Temp.c_str(), Path.c_str()) != 0)
			throw std::runtime_error(Errno("cannot rename " + Temp));
	}
	catch (...)
	{
		::unlink(Temp.c_str());
		throw;
	}
}

struct Options
{
	Compiler Cxx;
	Limits Limit;
	bool Check = false;
	std::string File;
};

int Regenerate(const Options& Given)
{
	const std::string Path = Target(Given.File);
	const Snapshot Read = ReadRegular(Path);
	if (Read.Text.find('\r') != std::string::npos)
		throw Refusal("has CRLF line ends, and the tool reads the file as it is, with LF: "
		              "convert it to LF (for example with dos2unix) and run again");
	const Shape Edited = Split(Read.Text);
	const Shape Settled = Settle(Edited);
	const std::string& Template = Settled.Template;
	const std::string Bootstrap =
	    Template.substr(0, Settled.Offset) + Escape(Template) + Template.substr(Settled.Offset);

	std::string Result;
	std::vector<std::string> Standards;
	{
		WorkFolder Work;
		Builder Build(Given.Cxx, Given.Limit, Work.Path);
		Standards = Build.Standards();
		Result = Build.BuildAndRun("bootstrap", Bootstrap, Standards.front(), false);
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
		// The fixed point, in every standard the suite builds: C++11 and C++14
		// still read trigraphs, C++17 on do not, and what else a standard
		// changes can show only by building in it.
		for (const std::string& Standard : Standards)
		{
			std::string Again = Build.BuildAndRun("result", Result, Standard, true);
			if (Again != Result)
				throw Refusal("built with -std=" + Standard + ", what the program writes differs from it (" +
				              FirstDifference(Result, Again) + ")");
		}
	}

	std::string Checked = " (a fixed point in";
	for (const std::string& Standard : Standards)
		Checked += " " + Standard;
	Checked += ")";
	if (Result == Read.Text)
	{
		std::cout << Given.File << " is up to date" << Checked << "\n";
		return 0;
	}
	if (Given.Check)
	{
		std::cout << Given.File << " needs regenerating: run regenerate without --check\n";
		return 1;
	}
	StopIfInterrupted();
	Replace(Path, Read, Result);
	std::cout << Given.File << (Path == Given.File ? "" : " (" + Path + ")")
	          << " regenerated: template " << Template.size() << " characters, offset " << Settled.Offset
	          << ", source " << Result.size() << " characters" << Checked << "\n";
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

// Splits CXXFLAGS into words at blanks, as make and CMake read it; no quote
// or other character is interpreted.
std::vector<std::string> Words(const char* Text)
{
	std::vector<std::string> Found;
	std::istringstream In(Text ? Text : "");
	std::string Word;
	while (In >> Word)
		Found.push_back(Word);
	return Found;
}

// Ends the process by Signal with its default action, as an interrupted
// program should, so that whoever started us sees the signal -- after what
// we have to say is out.
[[noreturn]] void EndBy(int Signal)
{
	std::cout.flush();
	std::cerr.flush();
	::signal(Signal, SIG_DFL);
	::raise(Signal);
	::_exit(128 + Signal);
}

// Parses the command line; std::nullopt with Status set when we are done.
std::optional<Options> Parse(int Argc, char** Argv, int& Status)
{
	Options Given;
	if (const char* Cxx = std::getenv("CXX"); Cxx && *Cxx)
		Given.Cxx.Command = Cxx;
	Given.Cxx.Flags = Words(std::getenv("CXXFLAGS"));
	std::vector<std::string> Files;
	bool OptionsEnded = false;
	for (int I = 1; I < Argc; ++I)
	{
		std::string Arg = Argv[I];
		bool HasValue = I + 1 < Argc;
		if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-")
			Files.push_back(Arg);
		else if (Arg == "--")
			OptionsEnded = true;
		else if (Arg == "-h" || Arg == "--help")
		{
			std::cout << kUsage;
			Status = 0;
			return std::nullopt;
		}
		else if (Arg == "--check")
			Given.Check = true;
		else if (Arg == "--cxx" && HasValue)
			Given.Cxx.Command = Argv[++I];
		else if (Arg == "--cxx-flag" && HasValue)
			Given.Cxx.Flags.push_back(Argv[++I]);
		else if (Arg == "--build-limit" && HasValue && ParseSeconds(Argv[I + 1], Given.Limit.Build))
			++I;
		else if (Arg == "--run-limit" && HasValue && ParseSeconds(Argv[I + 1], Given.Limit.Run))
			++I;
		else
		{
			std::cerr << "regenerate: " << Arg << ": unknown option, or no valid value after it\n" << kUsage;
			Status = 2;
			return std::nullopt;
		}
	}
	if (Files.size() != 1)
	{
		std::cerr << "regenerate: name one file\n" << kUsage;
		Status = 2;
		return std::nullopt;
	}
	Given.File = Files[0];
	return Given;
}

} // namespace

int main(int Argc, char** Argv)
{
	int Status = 1;
	std::optional<Options> Given = Parse(Argc, Argv, Status);
	if (!Given)
		return Status;
	SetUpSignals();
	try
	{
		Status = Regenerate(*Given);
	}
	catch (const Interrupted& Stop)
	{
		std::cerr << "regenerate: " << Given->File << ": interrupted by " << DescribeSignal(Stop.Signal)
		          << "; file left as it was\n";
		EndBy(Stop.Signal);
	}
	catch (const std::exception& Error)
	{
		// The reason's first line, then what a program said, below it.
		const std::string Why = Error.what();
		const std::string::size_type Eol = Why.find('\n');
		std::cerr << "regenerate: " << Given->File << ": " << Why.substr(0, Eol) << "; file left as it was\n";
		if (Eol != std::string::npos)
			std::cerr << Why.substr(Eol + 1) << "\n";
		Status = 1;
	}
	if (Caught) // arrived after the file was replaced: it is wholly the new text
		EndBy(Caught);
	return Status;
}
