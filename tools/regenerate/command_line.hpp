// The command line: options and environment read into what a run is asked
// to do. Pure: the environment's values come in as arguments.
#pragma once

#include "rules.hpp"

#include <optional>
#include <string>
#include <vector>

namespace regenerate {

// The options, each once: the parser takes these and no other, and the
// usage lists these, in this order.
enum class OptionId
{
	Check,
	Cxx,
	CxxFlag,
	CxxLibrary,
	BuildLimit,
	RunLimit,
	Help,
	End,
};

struct OptionSpec
{
	OptionId Id;
	std::string Name;     // --name
	std::string Alias;    // -h, or ""
	std::string Value;    // the word after it, as the usage names it; "" for none
	std::string Expected; // what that word must be, as a refusal says it
	std::string Help;     // the usage's text, a line feed between its lines
};

const std::vector<OptionSpec>& OptionTable();

// What --help writes: the usage, with every option of OptionTable.
const std::string& UsageText();

struct Options
{
	std::vector<std::string> Compilers; // one or more, the first builds the bootstrap
	std::vector<std::string> Flags;     // CXXFLAGS, then each --cxx-flag: the bootstrap's build alone
	std::string Library;                // --cxx-library: "" for each compiler's own, libc++, libstdc++
	Limits Limit;
	bool Check = false;
	std::string File;
};

// What the command line asks for: the options of a run, or an exit with a
// status and what to write first (usage to standard output, an error to
// standard error).
struct Parsed
{
	std::optional<Options> Given;
	int Status = 0;
	std::string Out;
	std::string Err;
};

// Args without the program's name; Cxx and CxxFlags are $CXX and $CXXFLAGS
// (null when unset).
Parsed ParseCommandLine(const std::vector<std::string>& Args, const char* Cxx, const char* CxxFlags);

// The longest limit, in seconds (about 31 years): a deadline is the steady
// clock's reading plus a limit, and the sum must fit the clock's count of
// nanoseconds whatever the reading (the runner checks that it does).
constexpr double kLongestLimit = 1e9;

// A limit in seconds: a number from a millisecond to kLongestLimit,
// written in full, in decimal (digits, an optional fraction and exponent,
// nothing around them). Nothing when Text is not one.
std::optional<double> ParseSeconds(const std::string& Text);

// Splits Text at blanks, as make and CMake read CXXFLAGS; no quote or other
// character is interpreted.
std::vector<std::string> Words(const char* Text);

// The whole environment of the builds that decide (the warnings-as-errors
// builds and the probes of the standards) and of the programs they build:
// set by the tool, not taken from the caller, so that no variable a
// compiler reads (CPATH, COMPILER_PATH, CCC_OVERRIDE_OPTIONS, ...) reaches
// them. PATH is the compiler's own folder, then SystemPath; TMPDIR the work
// folder.
std::vector<std::string> StrictEnvironment(const std::string& Compiler, const std::string& SystemPath,
                                           const std::string& Tmp);

// The program Name names, as an absolute path: a path taken from Cwd, else
// the first executable file of that name in the folders of Path (an empty
// one is Cwd); Name itself where none is found. IsProgram says whether a
// path is an executable file.
std::string FindProgram(const std::string& Name, const std::string& Path, const std::string& Cwd,
                        bool (*IsProgram)(const std::string&));

} // namespace regenerate
