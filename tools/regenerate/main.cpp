// regenerate: re-splices quine.cpp after an edit.
//
//   regenerate [OPTION...] [--] FILE
//
// The template is FILE with its template literal (the one that
// `std::string Code="` opens) emptied; the offset, one past that literal's
// opening quote, goes into both numbers of the output line. The literal
// then receives the escaped template -- escaped by the program itself: we
// fill it with an escaping of our own, build that bootstrap, run it and take
// what it writes. The result must build, warnings as errors, in every C++
// standard from C++11 on with every compiler given, into a program that
// writes the result again; only then does it replace FILE, and only if FILE
// is still what we read.
//
// The parts: splice (the pure text work), files (reading, identity,
// replacement), the processes' five (signals, the reaper, limits, the
// launcher every program starts through and the runner that starts them),
// command_line, and regenerate, the run that ties them together.

#include "command_line.hpp"
#include "launcher.hpp"
#include "regenerate.hpp"
#include "rules.hpp"
#include "runner.hpp"
#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

int main(int Argc, char** Argv)
{
	// The launcher of a program the tool runs (launcher.hpp).
	if (Argc > 1 && std::string(Argv[1]) == regenerate::kLauncherOption)
	{
		const std::vector<std::string> Args(Argv + 2, Argv + Argc);
		if (Args.size() < 4 || (Args[0] != "all" && Args[0] != "main"))
		{
			std::cerr << "regenerate: " << regenerate::kLauncherOption
			          << " all|main ENDED BYTES PROGRAM [ARG...] is the start-up step the tool runs its programs through\n";
			return 2;
		}
		return regenerate::RunLauncher(Args);
	}
	try
	{
		regenerate::PrepareProcess();
	}
	catch (const std::exception& Error)
	{
		std::cerr << "regenerate: cannot start: " << Error.what() << "\n";
		return 1;
	}
	const regenerate::Parsed Command =
	    regenerate::ParseCommandLine(std::vector<std::string>(Argv + 1, Argv + Argc), std::getenv("CXX"),
	                                 std::getenv("CXXFLAGS"));
	if (!Command.Given)
	{
		std::cout << Command.Out << std::flush;
		std::cerr << Command.Err << std::flush;
		return Command.Status != 0 ? Command.Status : std::cout ? 0
		                                                        : 1;
	}
	const regenerate::Options& Given = *Command.Given;
	int Status = 1;
	try
	{
		Status = regenerate::Regenerate(Given, std::cout, std::cerr);
	}
	catch (const regenerate::Interrupted& Stop)
	{
		std::cerr << "regenerate: " << Given.File << ": interrupted by " << regenerate::DescribeSignal(Stop.Signal)
		          << "; file left as it was\n";
		regenerate::EndBy(Stop.Signal);
	}
	catch (const std::exception& Error)
	{
		// The reason's first line, then what a program said, below it.
		std::cerr << regenerate::Refused(Given.File, Error.what());
		Status = 1;
	}
	// The file is safe by now; a message that could not be written is a
	// failure all the same, said where it still can be.
	errno = 0;
	if (!std::cout.flush())
	{
		const int Error = errno;
		std::cerr << "regenerate: " << Given.File << ": cannot write to standard output"
		          << (Error ? std::string(": ") + std::strerror(Error) : std::string()) << "\n";
		Status = Status ? Status : 1;
	}
	if (!std::cerr.flush())
		Status = Status ? Status : 1;
	try
	{
		regenerate::StopIfInterrupted(); // arrived after the file was replaced: it is wholly the new text
	}
	catch (const regenerate::Interrupted& Stop)
	{
		if (Stop.Signal != SIGPIPE || Status == 0)
			regenerate::EndBy(Stop.Signal);
	}
	catch (const std::exception& Error)
	{
		// The signals could not be looked at; the file is as said above.
		std::cerr << "regenerate: " << Given.File << ": " << Error.what() << "\n";
		Status = Status ? Status : 1;
	}
	return Status;
}
