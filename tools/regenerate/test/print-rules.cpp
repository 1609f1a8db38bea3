// print-rules: the rules of tools/regenerate/rules.hpp as text, for the
// case that holds the page's rules against the tool's
// (tests/playground.bats, with tests/bin/page-rules.mjs, which prints the
// same from the page's module, call for call).
//
//   print-rules           the constants, then each text of a few arguments
//   print-rules --spelled the words of every flag, standard and text, one a
//                         line, that the page's code must not spell itself
#include "rules.hpp"

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

using namespace regenerate;

namespace {

std::string Joined(const std::vector<std::string>& Words)
{
	std::string Text;
	for (const std::string& Word : Words)
		Text += (Text.empty() ? "" : " ") + Word;
	return Text;
}

// Each text of the rules, of the texts A, B and C and the number N.
std::vector<std::pair<std::string, std::string>> Texts(const std::string& A, const std::string& B, const std::string& C,
                                                       double N)
{
	const std::string Checked = FixedPoint({{A, B}}, {C});
	const std::size_t Count = static_cast<std::size_t>(N);
	return {
	    {"TheCompiler", TheCompiler(A)},
	    {"TheBootstrap", TheBootstrap()},
	    {"TheResult", TheResult()},
	    {"DidNotEnd", DidNotEnd(N)},
	    {"WroteMoreThan", WroteMoreThan(static_cast<long long>(N))},
	    {"EndedWithStatus", EndedWithStatus(static_cast<int>(N))},
	    {"EndedByTrap", EndedByTrap(A)},
	    {"Ended", Ended(A, B)},
	    {"EndedIn", EndedIn(A, B, C)},
	    {"HasCrlfRefusal", HasCrlfRefusal()},
	    {"DoesNotBuild", DoesNotBuild(A, B)},
	    {"NoCxx11", NoCxx11(A, B)},
	    {"NotThisShape", NotThisShape(A)},
	    {"NotItsOwnSource", NotItsOwnSource()},
	    {"WritesDifferently", WritesDifferently(A, B)},
	    {"FixedPoint", Checked},
	    {"UpToDate", UpToDate(A, Checked)},
	    {"Regenerated", Regenerated(A, "", Count, Count + 1, Count + 2, Checked)},
	    {"Refused", Refused(A, B + "\n" + C)},
	};
}

} // namespace

int main(int Argc, char** Argv)
{
	if (Argc == 2 && std::strcmp(Argv[1], "--spelled") == 0)
	{
		// A text's words: every four in a row between its arguments and its
		// line ends (a shorter stretch whole, where long enough to be the
		// rule's and no one else's), so that a copy of a text with a word
		// changed still spells some.
		for (const std::vector<std::string>& Names : StandardNames())
			for (const std::string& Name : Names)
				std::cout << Name << "\n";
		for (const std::string& Flag : StrictWarnings())
			std::cout << Flag << "\n";
		const std::string Mark = "\x01";
		const std::string Number = "987654321";
		for (const auto& Text : Texts(Mark, Mark, Mark, 987654321))
		{
			std::string Marked = Text.second;
			for (std::string::size_type At; (At = Marked.find(Number)) != std::string::npos;)
				Marked.replace(At, Number.size(), Mark);
			std::vector<std::string> Words;
			std::string Piece;
			for (const char C : Marked + Mark)
				if (C == Mark[0] || C == '\n')
				{
					if (!Piece.empty())
						Words.push_back(Piece);
					if (Words.size() < 4 && Joined(Words).size() >= 14)
						std::cout << Joined(Words) << "\n";
					for (std::size_t First = 0; First + 4 <= Words.size(); ++First)
						std::cout << Joined({Words.begin() + First, Words.begin() + First + 4}) << "\n";
					Words.clear();
					Piece.clear();
				}
				else if (C == ' ')
				{
					if (!Piece.empty())
						Words.push_back(Piece);
					Piece.clear();
				}
				else
					Piece += C;
		}
		return 0;
	}
	std::cout << "standards";
	for (const std::vector<std::string>& Names : StandardNames())
		std::cout << " [" << Joined(Names) << "]";
	const Limits Default;
	std::cout << "\nbootstrap " << BootstrapStandard() << "\nstrict " << Joined(StrictWarnings()) << "\nlimits "
	          << Seconds(Default.Build) << " " << Seconds(Default.Program) << "\n";
	for (const std::size_t Size : {std::size_t(0), std::size_t(4321), std::size_t(1) << 26})
		std::cout << "bound " << Size << " " << OutputBound(Size) << "\n";
	for (const double N : {120.0, 0.25})
		for (const auto& Text : Texts("a (b)", "c", "d e", N))
			std::cout << Text.first << " " << N << ": " << Text.second << "\n";
	return 0;
}
