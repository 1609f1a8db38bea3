// The rules of a run, held once for both of its executors: the tool, which
// runs the builds and programs on this machine, and the page, which runs
// them in the browser and reads these through splice.wasm
// (web/playground/splice-entry.cpp). What a result is checked in (the
// standards and the warnings), how long and how much a build or program
// may take, and every text a refusal or a result is said in. Pure: no
// process, file or clock.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace regenerate {

// The standards a result is checked in, in order: each by its final name,
// then the draft names older compilers use. A compiler takes a standard by
// the first of its names it builds with.
const std::vector<std::vector<std::string>>& StandardNames();

// The standard the bootstrap is built in: the first.
const std::string& BootstrapStandard();

// The warnings of every build of the project's C++ (warnings.inc, which
// cmake/Warnings.cmake reads too).
const std::vector<std::string>& Warnings();

// The flags of the builds that decide: the warnings, as errors.
const std::vector<std::string>& StrictWarnings();

// How long the programs a run starts may take, in seconds, counted while
// the run is not stopped: a compiler on a slow, loaded machine, and a built
// program, which writes its text and ends at once with input at its end.
struct Limits
{
	double Build = 120;
	double Program = 10;
};

// The most a program may write to a file, and a compiler say, in a run of
// a source of Size bytes: many times what a result needs, far less than
// what fills a disk.
long long OutputBound(std::size_t Size);

// A number of seconds as a text shows it: as given, to 12 digits
// (1000000000, not 1e+09).
std::string Seconds(double Limit);

// The texts. What names a program or the compiler as a refusal starts
// with it; How says how a build or a program ended.

// What names the compiler, the bootstrap and the result.
std::string TheCompiler(const std::string& Compiler);
std::string TheBootstrap();
std::string TheResult();

// How a build or a program ended.
std::string DidNotEnd(double Limit);
std::string WroteMoreThan(long long Bound);
std::string EndedWithStatus(int Status);
std::string EndedByTrap(const std::string& Trap);

// What ended How: "WHAT HOW", or, for a program of a standard, "WHAT
// (-std=STANDARD) HOW".
std::string Ended(const std::string& What, const std::string& How);
std::string EndedIn(const std::string& What, const std::string& Standard, const std::string& How);

// The refusals.
std::string HasCrlfRefusal();
std::string DoesNotBuild(const std::string& What, const std::string& Command);
std::string NoCxx11(const std::string& Compiler, const std::string& With);
std::string NotThisShape(const std::string& Why);
std::string NotItsOwnSource();
std::string WritesDifferently(const std::string& Command, const std::string& Difference);

// The results. Checked is FixedPoint's: the standards of each compiler in
// turn, each compiler named where there are more than one.
std::string FixedPoint(const std::vector<std::vector<std::string>>& Checked,
                       const std::vector<std::string>& Compilers);
std::string UpToDate(const std::string& File, const std::string& Checked);
std::string NeedsRegenerating(const std::string& File);
// Path, where it is not File, is shown after it: the file a link led to.
std::string Regenerated(const std::string& File, const std::string& Path, std::size_t Template,
                        std::size_t Offset, std::size_t Source, const std::string& Checked);

// What a refused run says, line by line, each line ended: the first line
// of Why, that the file was left as it was, then the rest of Why (what a
// program said).
std::string Refused(const std::string& File, const std::string& Why);

} // namespace regenerate
