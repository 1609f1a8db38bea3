/*
 * Holds the tables, the output bound and the wording that a run is judged and reported by. The
 * tables are built on first use and handed out by reference, so callers share one copy that lasts
 * as long as the program. The texts are fragments made to be joined: one function names a program,
 * another says how it ended, and Ended or EndedIn puts the two together. They carry no closing
 * full stop or line end, because callers append notes and Refused adds its own words after the
 * first line.
 */
#include "rules.hpp"

#include <cstdio>

namespace regenerate {

const std::vector<std::vector<std::string>>& StandardNames()
{
	static const std::vector<std::vector<std::string>> Names = {
	    {"c++11"}, {"c++14"}, {"c++17", "c++1z"}, {"c++20", "c++2a"}, {"c++23", "c++2b"}, {"c++26", "c++2c"}};
	return Names;
}

const std::string& BootstrapStandard()
{
	// The first name of the first row, "c++11": a row put before it in the table would change what
	// the bootstrap is built in.
	return StandardNames().front().front();
}

const std::vector<std::string>& Warnings()
{
	static const std::vector<std::string> Flags = {
#include "warnings.inc"
	};
	return Flags;
}

const std::vector<std::string>& StrictWarnings()
{
	static const std::vector<std::string> Flags = [] {
		// A copy, so that -Werror joins the strict flags alone and Warnings() stays as it is.
		std::vector<std::string> All = Warnings();
		All.push_back("-Werror");
		return All;
	}();
	return Flags;
}

long long OutputBound(std::size_t Size)
{
	// Widened before it is multiplied, so that a 32-bit size_t cannot wrap. A source of 1000 bytes
	// gives 16000 + 65536 = 81536, and an empty one still gets 65536.
	return static_cast<long long>(Size) * 16 + 65536;
}

std::string Seconds(double Limit)
{
	char Text[32];
	std::snprintf(Text, sizeof Text, "%.12g", Limit);
	return Text;
}

std::string TheCompiler(const std::string& Compiler)
{
	return "the compiler (" + Compiler + ")";
}

std::string TheBootstrap()
{
	return "the bootstrap program";
}

std::string TheResult()
{
	return "the result program";
}

std::string DidNotEnd(double Limit)
{
	return "did not end within " + Seconds(Limit) + " s and was stopped";
}

std::string WroteMoreThan(long long Bound)
{
	return "wrote more than " + std::to_string(Bound) + " bytes to a file and was stopped";
}

std::string EndedWithStatus(int Status)
{
	return "ended with status " + std::to_string(Status) + ", not 0";
}

std::string EndedByTrap(const std::string& Trap)
{
	return "was ended by a trap (" + Trap + ")";
}

std::string Ended(const std::string& What, const std::string& How)
{
	return What + " " + How;
}

std::string EndedIn(const std::string& What, const std::string& Standard, const std::string& How)
{
	return What + " (-std=" + Standard + ") " + How;
}

std::string HasCrlfRefusal()
{
	return "has CRLF line ends, and the tool reads the file as it is, with LF: "
	       "convert it to LF (for example with dos2unix) and run again";
}

std::string DoesNotBuild(const std::string& What, const std::string& Command)
{
	return What + " does not build with " + Command;
}

std::string NoCxx11(const std::string& Compiler, const std::string& With)
{
	return TheCompiler(Compiler) + " does not build C++11 (-std=" + BootstrapStandard() +
	       (With.empty() ? "" : " with " + With) + ")";
}

std::string NotThisShape(const std::string& Why)
{
	return "what the program writes is not a source of this shape: " + Why;
}

std::string NotItsOwnSource()
{
	return "what the program writes is not its own source with the literal filled";
}

std::string WritesDifferently(const std::string& Command, const std::string& Difference)
{
	return "built with " + Command + ", what the program writes differs from it (" + Difference + ")";
}

std::string FixedPoint(const std::vector<std::vector<std::string>>& Checked, const std::vector<std::string>& Compilers)
{
	std::string Text = " (a fixed point in";
	for (std::size_t C = 0; C < Checked.size(); ++C)
	{
		// With compilers A and B this gives " (a fixed point in c++11 c++14 with A; in c++11 with
		// B)"; with A alone, no name is shown.
		Text += C ? "; in" : "";
		for (const std::string& Standard : Checked[C])
			Text += " " + Standard;
		if (Compilers.size() > 1 && C < Compilers.size())
			Text += " with " + Compilers[C];
	}
	return Text + ")";
}

std::string UpToDate(const std::string& File, const std::string& Checked)
{
	return File + " is up to date" + Checked;
}

std::string NeedsRegenerating(const std::string& File)
{
	return File + " needs regenerating: run regenerate without --check";
}

std::string Regenerated(const std::string& File, const std::string& Path, std::size_t Template, std::size_t Offset,
                        std::size_t Source, const std::string& Checked)
{
	return File + (Path.empty() || Path == File ? "" : " (" + Path + ")") + " regenerated: template " +
	       std::to_string(Template) + " characters, offset " + std::to_string(Offset) + ", source " +
	       std::to_string(Source) + " characters" + Checked;
}

std::string Refused(const std::string& File, const std::string& Why)
{
	// Without a line end Eol is npos, and substr then takes the whole of Why. For "a\nb" the text
	// is "regenerate: FILE: a; file left as it was", then "b" on a line of its own.
	const std::string::size_type Eol = Why.find('\n');
	std::string Text = "regenerate: " + File + ": " + Why.substr(0, Eol) + "; file left as it was\n";
	if (Eol != std::string::npos)
		Text += Why.substr(Eol + 1) + "\n";
	return Text;
}

} // namespace regenerate
