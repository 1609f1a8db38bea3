// regenerate: re-splices quine.cpp after an edit.
//
//   regenerate [--cxx COMPILER] FILE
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

#include <algorithm>
#include <cerrno>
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

// Runs Argv with standard input at its end and standard output into OutPath;
// returns the exit status, or -1 when the program did not exit normally.
int Run(const std::vector<std::string>& Argv, const std::string& OutPath)
{
	std::vector<char*> Args;
	for (const std::string& A : Argv)
		Args.push_back(const_cast<char*>(A.c_str()));
	Args.push_back(nullptr);
	pid_t Pid = ::fork();
	if (Pid < 0)
		throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
	if (Pid == 0)
	{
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
	int Status = 0;
	while (::waitpid(Pid, &Status, 0) < 0)
		if (errno != EINTR)
			throw std::runtime_error(std::string("cannot wait: ") + std::strerror(errno));
	return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Builds Source into a program and returns what it writes.
std::string BuildAndRun(const std::string& Cxx, const std::string& Dir,
                        const std::string& Name, const std::string& Source)
{
	const std::string Src = Dir + "/" + Name + ".cpp";
	const std::string Exe = Dir + "/" + Name;
	const std::string Out = Dir + "/" + Name + ".out";
	WriteFile(Src, Source);
	if (Run({Cxx, "-o", Exe, Src}, "") != 0)
		throw Refusal("the " + Name + " program does not build with " + Cxx);
	int Status = Run({Exe}, Out);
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

int Regenerate(const std::string& Cxx, const std::string& Path)
{
	const std::string Source = ReadFile(Path);
	const Shape Edited = Split(Source);
	const std::string Template = SetOffset(Edited.Template, Edited.Offset);
	const std::string Bootstrap = Template.substr(0, Edited.Offset) + Escape(Template) +
	                              Template.substr(Edited.Offset);

	std::string Result;
	{
		WorkFolder Work;
		Result = BuildAndRun(Cxx, Work.Path, "bootstrap", Bootstrap);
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
		if (BuildAndRun(Cxx, Work.Path, "result", Result) != Result)
			throw Refusal("what the program writes does not reproduce itself");
	}

	if (Result == Source)
	{
		std::cout << Path << " is up to date\n";
		return 0;
	}
	Replace(Path, Result);
	std::cout << Path << " regenerated: template " << Template.size() << " characters, offset "
	          << Edited.Offset << ", source " << Result.size() << " characters\n";
	return 0;
}

} // namespace

int main(int Argc, char** Argv)
{
	std::string Cxx = "c++";
	std::vector<std::string> Files;
	for (int I = 1; I < Argc; ++I)
	{
		std::string Arg = Argv[I];
		if (Arg == "--cxx" && I + 1 < Argc)
			Cxx = Argv[++I];
		else
			Files.push_back(Arg);
	}
	if (Files.size() != 1)
	{
		std::cerr << "usage: regenerate [--cxx COMPILER] FILE\n";
		return 2;
	}
	try
	{
		return Regenerate(Cxx, Files[0]);
	}
	catch (const std::exception& Error)
	{
		std::cerr << "regenerate: " << Files[0] << ": " << Error.what() << "; file left as it was\n";
		return 1;
	}
}
