/*
 * Turns the argument list and the two environment values handed to it into either a filled set of
 * options or a text to print with an exit status. One static table of options drives both the help
 * text and the parser, so an option's spelling, value and expectation are written once. Numbers
 * for the limits pass a strict decimal check before strtod sees them. Two further helpers work on
 * PATH-like strings: one composes a small environment for a compiler, the other resolves a program
 * name to a path. Nothing here prints or reads the environment itself; callers pass strings in and
 * get results back.
 */
#include "command_line.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace regenerate {

namespace {

const char* const kSeeHelp = " (regenerate --help lists the options)\n";

// What a limit may be, as a refusal says it: the longest written in full.
const std::string kSecondsExpected =
    "a number of seconds from 0.001 to " + std::to_string(static_cast<long long>(kLongestLimit));

Parsed Usage(int Status, const std::string& Error)
{
	Parsed Result;
	Result.Status = Status;
	Result.Err = "regenerate: " + Error + kSeeHelp;
	return Result;
}

} // namespace

const std::vector<OptionSpec>& OptionTable()
{
	// Built on the first call and shared afterwards. The fourth column decides parsing: where it
	// is not empty, ParseCommandLine consumes the next argument as the value. A new row also needs
	// a case in the switch there, or the option is accepted and does nothing.
	static const std::vector<OptionSpec> Table = {
	    {OptionId::Check, "--check", "", "", "", "write nothing: exit 0 if FILE is up to date, 1 if not"},
	    {OptionId::Cxx, "--cxx", "", "COMPILER", "a compiler (a program's name or path)",
	     "a compiler to check with, again for each one more\n"
	     "(default: $CXX, else c++); the first builds the bootstrap"},
	    {OptionId::CxxFlag, "--cxx-flag", "", "FLAG", "one compiler flag", "one more compiler flag, after those in $CXXFLAGS"},
	    {OptionId::CxxLibrary, "--cxx-library", "", "LIBRARY", "libc++ or libstdc++",
	     "the C++ library of every build, libc++ or libstdc++\n"
	     "(default: each compiler's own)"},
	    {OptionId::BuildLimit, "--build-limit", "", "SECONDS", kSecondsExpected, "how long the compiler may take (default 120)"},
	    {OptionId::RunLimit, "--run-limit", "", "SECONDS", kSecondsExpected, "how long a built program may take (default 10)"},
	    {OptionId::Help, "--help", "-h", "", "", "print this and exit"},
	    {OptionId::End, "--", "", "", "", "end of options"},
	};
	return Table;
}

const std::string& UsageText()
{
	static const std::string Text = [] {
		std::string Out = "usage: regenerate [OPTION...] [--] FILE\n"
		                  "\n"
		                  "Re-splices the template literal and the offset of FILE (quine.cpp) after an\n"
		                  "edit, and replaces FILE only once the result builds, warnings as errors, in\n"
		                  "every C++ standard from C++11 on into a program that writes it again.\n"
		                  "\n";
		const std::string::size_type Column = 24; // where each option's text starts
		for (const OptionSpec& Option : OptionTable())
		{
			std::string Line = "  " + (Option.Alias.empty() ? "" : Option.Alias + ", ") + Option.Name +
			                   (Option.Value.empty() ? "" : " " + Option.Value);
			// At least one blank follows even a long name. "  --build-limit SECONDS" has 23
			// characters, so it gets exactly one and its text still starts at 24; a longer entry
			// would push its own text to the right.
			Line.resize(std::max(Line.size() + 1, Column), ' ');
			for (const char C : Option.Help)
				Line += C == '\n' ? "\n" + std::string(Column, ' ') : std::string(1, C);
			Out += Line + "\n";
		}
		return Out;
	}();
	return Text;
}

namespace {

bool IsDigit(char C)
{
	return C >= '0' && C <= '9';
}

// Digits with an optional fraction and an optional exponent, all in
// decimal: 10, 2.5, .5, 5., 1e9. No sign, no blank on either side, no hex,
// no inf or nan: what strtod takes beyond that is not a limit.
bool IsDecimal(const std::string& Text)
{
	// Digits counts both sides of the point together, so "5." and ".5" pass while "." alone fails.
	std::string::size_type At = 0, Digits = 0;
	for (; At < Text.size() && IsDigit(Text[At]); ++At)
		++Digits;
	if (At < Text.size() && Text[At] == '.')
		for (++At; At < Text.size() && IsDigit(Text[At]); ++At)
			++Digits;
	if (Digits == 0)
		return false;
	if (At < Text.size() && (Text[At] == 'e' || Text[At] == 'E'))
	{
		++At;
		if (At < Text.size() && (Text[At] == '+' || Text[At] == '-'))
			++At;
		const std::string::size_type Exponent = At;
		for (; At < Text.size() && IsDigit(Text[At]); ++At)
		{
		}
		// An exponent needs a digit of its own: "1e" and "1e+" end here.
		if (At == Exponent)
			return false;
	}
	return At == Text.size();
}

} // namespace

std::optional<double> ParseSeconds(const std::string& Text)
{
	if (!IsDecimal(Text))
		return std::nullopt;
	char* End = nullptr;
	// strtod reports overflow through errno but never clears it, so an older error would otherwise
	// refuse a good number.
	errno = 0;
	const double Seconds = std::strtod(Text.c_str(), &End);
	// The end check still matters after IsDecimal: in a locale with a decimal comma, strtod stops
	// at the point of "2.5", and the text is refused rather than read as 2. Zero passes IsDecimal
	// and is turned away by the lower bound.
	if (errno != 0 || End != Text.c_str() + Text.size() || !std::isfinite(Seconds) || Seconds < 0.001 ||
	    Seconds > kLongestLimit)
		return std::nullopt;
	return Seconds;
}

std::vector<std::string> Words(const char* Text)
{
	std::vector<std::string> Found;
	// A null Text, as getenv gives for an unset variable, yields no words; a string must not be
	// built from a null pointer.
	std::istringstream In(Text ? Text : "");
	std::string Word;
	while (In >> Word)
		Found.push_back(Word);
	return Found;
}

std::vector<std::string> StrictEnvironment(const std::string& Compiler, const std::string& SystemPath,
                                           const std::string& Tmp)
{
	// For "/opt/gcc/bin/g++" and "/usr/bin:/bin" the result is PATH=/opt/gcc/bin:/usr/bin:/bin. A
	// bare name leaves SystemPath as it is. The root folder is spelled out, and the colon dropped
	// when SystemPath is empty, because an empty PATH entry means the current folder.
	const std::string::size_type Slash = Compiler.rfind('/');
	std::string Path = SystemPath;
	if (Slash != std::string::npos)
		Path = (Slash == 0 ? "/" : Compiler.substr(0, Slash)) + (SystemPath.empty() ? "" : ":" + SystemPath);
	return {"PATH=" + Path, "TMPDIR=" + Tmp};
}

std::string FindProgram(const std::string& Name, const std::string& Path, const std::string& Cwd,
                        bool (*IsProgram)(const std::string&))
{
	auto Absolute = [&](const std::string& P) { return !P.empty() && P[0] == '/' ? P : Cwd + "/" + P; };
	// A name with a slash is not searched for, nor tested with IsProgram; it is only made
	// absolute.
	if (Name.find('/') != std::string::npos)
		return Absolute(Name);
	for (std::string::size_type Start = 0;;)
	{
		const std::string::size_type Colon = Path.find(':', Start);
		const std::string Folder = Path.substr(Start, Colon == std::string::npos ? std::string::npos : Colon - Start);
		// An empty entry stands for the current folder, as in a shell: "a::b" tries a, then Cwd,
		// then b.
		const std::string Candidate = Absolute((Folder.empty() ? "." : Folder) + "/" + Name);
		if (IsProgram(Candidate))
			return Candidate;
		// The last entry has been tried, so the bare name goes back unchanged; a result without a
		// slash means nothing was found.
		if (Colon == std::string::npos)
			return Name;
		Start = Colon + 1;
	}
}

Parsed ParseCommandLine(const std::vector<std::string>& Args, const char* Cxx, const char* CxxFlags)
{
	Options Given;
	Given.Flags = Words(CxxFlags);
	std::vector<std::string> Files;
	bool OptionsEnded = false;
	for (std::vector<std::string>::size_type I = 0; I < Args.size(); ++I)
	{
		const std::string& Arg = Args[I];
		if (OptionsEnded || Arg.empty() || Arg[0] != '-' || Arg == "-")
		{
			Files.push_back(Arg);
			continue;
		}
		const std::vector<OptionSpec>& Table = OptionTable();
		const auto Found = std::find_if(Table.begin(), Table.end(), [&](const OptionSpec& Option) {
			return Arg == Option.Name || (!Option.Alias.empty() && Arg == Option.Alias);
		});
		if (Found == Table.end())
			return Usage(2, Arg + ": unknown option");
		const OptionSpec& Option = *Found;
		std::string Value;
		if (!Option.Value.empty())
		{
			if (I + 1 >= Args.size())
				return Usage(2, Arg + ": expects " + Option.Expected + " after it, and nothing follows");
			// Taken whatever it looks like, since compiler flags start with a dash themselves:
			// after --cxx-flag, even "--check" or "--" is a value.
			Value = Args[++I];
		}
		switch (Option.Id)
		{
		case OptionId::End:
			OptionsEnded = true;
			break;
		case OptionId::Help: {
			Parsed Help;
			Help.Out = UsageText();
			// Returns at once, so later arguments are not examined, but a wrong one before it has
			// already been refused.
			return Help;
		}
		case OptionId::Check:
			Given.Check = true;
			break;
		case OptionId::Cxx:
			if (Value.empty())
				return Usage(2, Arg + ": expects " + Option.Expected + ", not an empty word");
			Given.Compilers.push_back(Value);
			break;
		case OptionId::CxxFlag:
			Given.Flags.push_back(Value);
			break;
		case OptionId::CxxLibrary:
			if (Value != "libc++" && Value != "libstdc++")
				return Usage(2, Arg + ": expects " + Option.Expected + ", not '" + Value + "'");
			// A repeated option replaces the earlier library, whereas compilers and flags
			// accumulate in order.
			Given.Library = Value;
			break;
		case OptionId::BuildLimit:
		case OptionId::RunLimit: {
			const std::optional<double> Limit = ParseSeconds(Value);
			if (!Limit)
				return Usage(2, Arg + ": expects " + Option.Expected + ", not '" + Value + "'");
			(Option.Id == OptionId::BuildLimit ? Given.Limit.Build : Given.Limit.Program) = *Limit;
			break;
		}
		}
	}
	if (Files.size() != 1)
		return Usage(2, Files.empty() ? std::string("name the file to regenerate")
		                              : "name one file, not " + std::to_string(Files.size()));
	// Cxx counts only when no --cxx was given, and is taken as one word, blanks included, unlike
	// CxxFlags.
	if (Given.Compilers.empty())
		Given.Compilers.push_back(Cxx && *Cxx ? Cxx : "c++");
	Given.File = Files[0];
	Parsed Result;
	Result.Given = Given;
	return Result;
}

} // namespace regenerate
