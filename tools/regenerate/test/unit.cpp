// Unit tests of the tool's pure parts: the splice, the command line, the
// rules (standards, flags, limits and texts) the tool and the page share, the temporary file's name and the reading of
// /proc. What only the whole tool shows (processes, files, signals) is
// tests/regenerate.bats'. Each TEST_CASE is a CTest test of its own.

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "command_line.hpp"
#include "files.hpp"
#include "launcher.hpp"
#include "reaper.hpp"
#include "rules.hpp"
#include "signals.hpp"
#include "splice.hpp"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

using namespace regenerate;

// Text compared byte for byte, shown quoted with every byte that does not
// print escaped, so that a difference in a tab or a NUL is seen.
struct Bytes
{
	std::string Text;
	bool operator==(const Bytes& Other) const { return Text == Other.Text; }
};

// doctest prints the two sides of a failed check through this operator. It finds the operator by
// argument type, so it has to stay in the same namespace as Bytes.
std::ostream& operator<<(std::ostream& Out, const Bytes& Value)
{
	Out << '"';
	// The bytes are read as unsigned char: where char is signed, 0xc3 would be negative, and the
	// hex format below would widen it to ffffffc3 and lose its last digits in the buffer.
	for (const unsigned char C : Value.Text)
	{
		if (C == '\n')
			Out << "\\n";
		else if (C == '"' || C == '\\')
			Out << '\\' << static_cast<char>(C);
		else if (C < 0x20 || C > 0x7e)
		{
			// Room for a backslash, an x, two hex digits and the closing NUL.
			char Hex[5];
			std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
			Out << Hex;
		}
		else
			Out << static_cast<char>(C);
	}
	return Out << '"';
}

namespace doctest {
// CHECK_EQ and CAPTURE print a list of words through this specialization. It must stand before the
// first case that uses one, since a template may not be specialized after it has been
// instantiated.
template <>
struct StringMaker<std::vector<std::string>>
{
	static String convert(const std::vector<std::string>& Values)
	{
		std::string Out = "{";
		// A size above 1 means that a word already follows the opening brace, so a comma goes
		// first: the words a and b come out as {"a", "b"}.
		for (const std::string& Value : Values)
			Out += (Out.size() > 1 ? ", \"" : "\"") + Value + "\"";
		// doctest's String copies the characters, so the temporary may end with this statement.
		return (Out + "}").c_str();
	}
};
} // namespace doctest

// The tool's own interruption is no std::exception: a case that meets one
// says so, by its signal, and the other cases run on.
REGISTER_EXCEPTION_TRANSLATOR(const Interrupted& Stop)
{
	return ("Interrupted by " + DescribeSignal(Stop.Signal)).c_str();
}

namespace {

// A small program of the tool's shape: the literal on its own line, the
// output line below it.
const std::string kProgram = "int main()\n{\n\tstd::string Code=\"x\\\"y\";\n"
                             "\tstd::cout << Code.substr(0, 7) << E << Code.substr(7);\n}";

// Cxx and Flags take the place of CXX and CXXFLAGS, so that no case depends on the environment the
// tests run in. Null, the default, hands the parser no value for them.
Parsed Parse(const std::vector<std::string>& Args, const char* Cxx = nullptr, const char* Flags = nullptr)
{
	return ParseCommandLine(Args, Cxx, Flags);
}

} // namespace

TEST_CASE("Split empties the literal, past escaped quotes, and gives the offset after its opening quote")
{
	// The literal of kProgram holds an escaped quote: a scan that stopped there would leave part
	// of the literal in the template.
	const Shape S = Split(kProgram);
	CHECK_EQ(Bytes{S.Template}, Bytes{"int main()\n{\n\tstd::string Code=\"\";\n"
	                                  "\tstd::cout << Code.substr(0, 7) << E << Code.substr(7);\n}"});
	// This comes to 32: 13 characters up to the brace's line feed, a tab, and 18 for the
	// declaration through its opening quote. An offset counts from 0, so it is also the index of
	// the literal's first character.
	CHECK_EQ(S.Offset, std::string("int main()\n{\n\tstd::string Code=\"").size());
}

TEST_CASE("Split refuses no literal, two literals, and a literal not closed on its line")
{
	// Each refusal is checked by its type and by a piece of its text, so that one refusal cannot
	// pass for another. The last row's final quote is escaped, which leaves the literal open at
	// the end of the text.
	CHECK_THROWS_WITH_AS(Split("int main() {}"), doctest::Contains("looked for the template literal"), Refusal);
	CHECK_THROWS_WITH_AS(Split("std::string Code=\"\";\nstd::string Code=\"\";"), doctest::Contains("found more than one"), Refusal);
	CHECK_THROWS_WITH_AS(Split("std::string Code=\"abc\nd\";"), doctest::Contains("closing quote"), Refusal);
	CHECK_THROWS_WITH_AS(Split("std::string Code=\"abc\\\""), doctest::Contains("closing quote"), Refusal);
}

TEST_CASE("SetOffset writes both numbers of the output line and refuses any other count of them")
{
	// The numbers already in the text do not matter: both 7s give way to 1234, though that makes
	// the line longer.
	CHECK_EQ(SetOffset("a Code.substr(0, 7) b Code.substr(7);", 1234), "a Code.substr(0, 1234) b Code.substr(1234);");
	// The tail call may come first.
	CHECK_EQ(SetOffset("Code.substr(5) Code.substr(0, 5)", 12), "Code.substr(12) Code.substr(0, 12)");
	// The counts in the message are the calls that start at 0, then the calls with a single
	// number. In the last row substring is not substr, so the first count is 0.
	CHECK_THROWS_WITH_AS(SetOffset("Code.substr(0, 7)", 1), doctest::Contains("found 1 and 0"), Refusal);
	CHECK_THROWS_WITH_AS(SetOffset("Code.substr(0, 7) Code.substr(7) Code.substr(8)", 1), doctest::Contains("found 1 and 2"), Refusal);
	CHECK_THROWS_WITH_AS(SetOffset("Code.substring(0, 7) Code.substr(7)", 1), doctest::Contains("found 0 and 1"), Refusal);
}

TEST_CASE("Settle writes the offset until it holds, with the output line above the literal")
{
	// The numbers stand before the literal: writing a longer one moves it.
	const std::string Above = "x(Code.substr(0, 1) << Code.substr(1));\n" + std::string(200, ' ') +
	                          "std::string Code=\"\";";
	// Split gives 258 here: 40 characters for the line with its one-digit numbers, 200 blanks and
	// 18 up to the quote. Writing 258 twice makes the line four characters longer, so the literal
	// now starts at 262. Writing 262 changes no length, and the offset holds.
	const Shape Settled = Settle(Split(Above));
	// The settled template is split afresh, so the offset is measured on the text that carries the
	// numbers and not taken from Settle's word.
	CHECK_EQ(Split(Settled.Template).Offset, Settled.Offset);
	// The 123 here stands for a number of three digits; the expected offset, 262, depends on the
	// length of the line and not on its value.
	CHECK_EQ(Settled.Offset, std::string("x(Code.substr(0, 123) << Code.substr(123));\n").size() + 200 +
	                             std::string("std::string Code=\"").size());
	const std::string N = std::to_string(Settled.Offset);
	CHECK(Settled.Template.find("Code.substr(0, " + N + ") << Code.substr(" + N + ")") != std::string::npos);
}

TEST_CASE("Escape writes every byte so that a C++ literal gives it back, no trigraph possible")
{
	// Octal escapes end after three digits, so the last row's 2 stays a character of its own;
	// after a hex escape it would be read as one more digit. That row is also joined from pieces
	// to keep this source from the same trap, and the NUL is built by count because a plain C
	// string would end at it.
	const std::vector<std::pair<std::string, std::string>> Table = {
	    {"plain", "plain"},
	    {"\n", "\\n"},
	    {"\t", "\\t"},
	    {"\"", "\\\""},
	    {"\\", "\\\\"},
	    {"?\?!", "\\?\\?!"},
	    {"'", "'"},
	    {std::string(1, '\0'), "\\000"},
	    {"\r", "\\015"},
	    {"\x7f", "\\177"},
	    {"\xc3\xa9", "\\303\\251"},
	    {std::string("1") + '\x01' + "2", "1\\0012"},
	};
	for (const auto& Row : Table)
	{
		CAPTURE(Bytes{Row.first});
		CHECK_EQ(Bytes{Escape(Row.first)}, Bytes{Row.second});
	}
}

TEST_CASE("the bootstrap is the template with its own escaping in the literal")
{
	// The output line stands below the literal in kProgram, so writing 32 over its 7s leaves the
	// offset where it was.
	const Shape Settled = Settle(Split(kProgram));
	const std::string Boot = Bootstrap(Settled);
	// Split empties the literal again, so what is left of the bootstrap must be the template it
	// was made from.
	CHECK_EQ(Bytes{Split(Boot).Template}, Bytes{Settled.Template});
	// The escaped template must start right at the offset, since that is where the program's two
	// substr calls cut its text.
	CHECK_EQ(Bytes{Boot.substr(Settled.Offset, Escape(Settled.Template).size())}, Bytes{Escape(Settled.Template)});
}

TEST_CASE("Foresee spells each character as the file's literal does, and gives up on an odd literal")
{
	// A file that is up to date: foreseen as it is.
	const std::string Boot = Bootstrap(Settle(Split(kProgram)));
	// Guess is reused by the calls below, so each check of its text has to follow its own call to
	// Foresee.
	std::string Guess;
	// The first argument shows how the literal spells its characters, the second is the text to be
	// spelled.
	CHECK(Foresee(Boot, Settle(Split(Boot)), Guess));
	CHECK_EQ(Bytes{Guess}, Bytes{Boot});
	// An edit: a line added, with a character the literal never held.
	const std::string Edited = Boot + "\n// {?}";
	// The added line lies outside the literal, so it is part of the new template while the literal
	// in Edited still holds the old one.
	const Shape Settled = Settle(Split(Edited));
	CHECK(Foresee(Edited, Settled, Guess));
	std::string Spelled = Escape(Settled.Template);
	// Escape writes a question mark with a backslash, but Foresee is expected to write a character
	// the old literal does not hold plainly. The expected text is therefore Escape's with that one
	// spelling undone. The loop ends because each turn removes a backslash.
	for (std::string::size_type At; (At = Spelled.find("\\?")) != std::string::npos;)
		Spelled.replace(At, 2, "?");
	// The expected guess is the template with its spelled form put in at the offset, which is how
	// a bootstrap is laid out too.
	CHECK_EQ(Bytes{Guess},
	         Bytes{Settled.Template.substr(0, Settled.Offset) + Spelled + Settled.Template.substr(Settled.Offset)});
	// Spellings of its own: an apostrophe escaped, a tab in octal, a byte in hex.
	const std::string Own = "std::string Code=\"\\'\\011\\x41\";";
	// The tail puts the same three characters, an apostrophe, a tab and an A, side by side in the
	// template, so their three odd spellings must turn up side by side in the guess. Its two
	// substr calls are the output line that Settle writes the offset to.
	const std::string Tail = " Code.substr(0, 1) Code.substr(1) '\tA";
	CHECK(Foresee(Own, Settle(Split(Own + Tail)), Guess));
	CHECK(Guess.find("\\'\\011\\x41") != std::string::npos);
	// Two spellings of one character, an escape C++ does not have.
	CHECK(!Foresee("std::string Code=\"\\n\\012\";", Settled, Guess));
	// An unusable literal gives false and not a refusal, and so does a text with no literal at
	// all, although Split throws on such a text.
	CHECK(!Foresee("std::string Code=\"\\q\";", Settled, Guess));
	CHECK(!Foresee("no literal", Settled, Guess));
}

TEST_CASE("only a CR LF pair counts as Windows line ends, not a lone CR")
{
	// The last row has both bytes in the wrong order, so finding a CR next to an LF is not enough.
	CHECK_EQ(HasCrlf("a\r\nb"), true);
	CHECK_EQ(HasCrlf("a\rb\n"), false);
	CHECK_EQ(HasCrlf("a\n\rb"), false);
}

TEST_CASE("FirstDifference names the byte and line, FirstLines the lines and how many more")
{
	CHECK_EQ(FirstDifference("ab\ncd", "ab\nce"), "byte 5, line 2");
	// Where one text is the start of the other, the difference is the first byte past the shorter
	// one.
	CHECK_EQ(FirstDifference("ab", "abc"), "byte 3, line 1");
	// Every line shown starts with a line feed and four blanks, so the result can be put straight
	// after a message. The line feed that ends the text opens no empty third line.
	CHECK_EQ(Bytes{FirstLines("one\ntwo\n")}, Bytes{"\n    one\n    two"});
	CHECK_EQ(Bytes{FirstLines("1\n2\n3\n4", 2)}, Bytes{"\n    1\n    2\n    (2 more lines)"});
	CHECK_EQ(Bytes{FirstLines("")}, Bytes{""});
	// A line is cut after 300 characters and marked; the line after it is still shown whole.
	CHECK_EQ(Bytes{FirstLines(std::string(301, 'x') + "\ny")}, Bytes{"\n    " + std::string(300, 'x') + " [...]\n    y"});
}

TEST_CASE("a limit is a number of seconds from a millisecond to the longest the clock can add, written in full")
{
	// The rows sit close to both ends of the range: 0.0005 is below the millisecond, 1000000000.5
	// just above the top that 1e9 still reaches, and 1e400 is more than a double can hold.
	const std::vector<std::pair<std::string, std::optional<double>>> Table = {
	    {"10", 10.0},
	    {"0.001", 0.001},
	    {"2.5", 2.5},
	    {"1e1", 10.0},
	    {"0", std::nullopt},
	    {"-1", std::nullopt},
	    {"0.0005", std::nullopt},
	    {"inf", std::nullopt},
	    {"nan", std::nullopt},
	    {"1e400", std::nullopt},
	    {"1e9", 1e9},
	    {"1000000000.5", std::nullopt},
	    {"1e10", std::nullopt},
	    {"1s", std::nullopt},
	    {"", std::nullopt},
	    {".5", 0.5},
	    {"5.", 5.0},
	    {"2.5E+0", 2.5},
	    {"5000e-3", 5.0},
	    // One grammar, decimal, with nothing around the number.
	    {" 5", std::nullopt},
	    {"5 ", std::nullopt},
	    {"\t5", std::nullopt},
	    {"5\n", std::nullopt},
	    {"+5", std::nullopt},
	    {"0x10", std::nullopt},
	    {"0X1p3", std::nullopt},
	    {"1e", std::nullopt},
	    {"1e+", std::nullopt},
	    {".", std::nullopt},
	    {"e3", std::nullopt},
	    {"1.2.3", std::nullopt},
	    {"infinity", std::nullopt},
	    {"5,5", std::nullopt},
	};
	for (const auto& Row : Table)
	{
		CAPTURE(Bytes{Row.first});
		const std::optional<double> Got = ParseSeconds(Row.first);
		// Whether there is a value is compared first, and the numbers only where both sides have
		// one, so that a wrong answer fails a check instead of reading an empty optional.
		CHECK_EQ(Got.has_value(), Row.second.has_value());
		if (Got && Row.second)
			CHECK_EQ(*Got, *Row.second);
	}
}

TEST_CASE("the compilers are every --cxx in order, else CXX, else c++, and the flags CXXFLAGS then --cxx-flag")
{
	// CXX is set to icpc here and has no effect, because --cxx is given. The two blanks in the
	// flags must not make an empty flag between -O1 and -DB.
	Parsed P = Parse({"--cxx", "g++", "--cxx", "clang++", "--cxx-flag", "-DA", "f.cpp"}, "icpc", "-O1  -DB");
	CHECK(P.Given.has_value());
	CHECK_EQ(P.Given->Compilers, (std::vector<std::string>{"g++", "clang++"}));
	CHECK_EQ(P.Given->Flags, (std::vector<std::string>{"-O1", "-DB", "-DA"}));
	CHECK_EQ(P.Given->File, "f.cpp");
	CHECK_EQ(Parse({"f.cpp"}, "icpc").Given->Compilers, std::vector<std::string>{"icpc"});
	// An empty CXX counts as one that is not set.
	CHECK_EQ(Parse({"f.cpp"}, "").Given->Compilers, std::vector<std::string>{"c++"});
	// After the double dash a word that starts with a dash is a file's name and no option.
	CHECK_EQ(Parse({"--", "-x.cpp"}).Given->File, "-x.cpp");
	// The smallest limit the range allows, 0.001, is accepted from the command line too.
	const Parsed Limits = Parse({"--build-limit", "0.5", "--run-limit", "0.001", "f"});
	CHECK_EQ(Limits.Given->Limit.Build, 0.5);
	CHECK_EQ(Limits.Given->Limit.Program, 0.001);
}

TEST_CASE("a bad command line names the option and what it expects, status 2, without the whole usage")
{
	// A row holds the start of the message, without the tool's name. It may stop early, as the one
	// for a limit of 0 does.
	const std::vector<std::pair<std::vector<std::string>, std::string>> Table = {
	    {{"--run-limit", "inf", "f"}, "--run-limit: expects a number of seconds from 0.001 to 1000000000, not 'inf'"},
	    {{"--build-limit", "1e10", "f"}, "--build-limit: expects a number of seconds from 0.001 to 1000000000, not '1e10'"},
	    {{"--build-limit", "0", "f"}, "--build-limit: expects a number of seconds"},
	    {{"f", "--cxx"}, "--cxx: expects a compiler (a program's name or path) after it, and nothing follows"},
	    {{"f", "--build-limit"},
	     "--build-limit: expects a number of seconds from 0.001 to 1000000000 after it, and nothing follows"},
	    {{"--cxx", "", "f"}, "--cxx: expects a compiler (a program's name or path), not an empty word"},
	    {{"--nope", "f"}, "--nope: unknown option"},
	    {{}, "name the file to regenerate"},
	    {{"a", "b"}, "name one file, not 2"},
	};
	for (const auto& Row : Table)
	{
		CAPTURE(Row.first);
		const Parsed P = Parse(Row.first);
		CHECK(!P.Given);
		CHECK_EQ(P.Status, 2);
		// The 12 is the length of "regenerate: ", so as much of the message is compared as the row
		// spells out.
		CHECK_EQ(Bytes{P.Err.substr(0, Row.second.size() + 12)}, Bytes{"regenerate: " + Row.second});
		CHECK(P.Err.find("usage:") == std::string::npos);
		CHECK_EQ(Bytes{P.Out}, Bytes{""});
	}
	for (const std::string Flag : {"-h", "--help"})
	{
		CAPTURE(Flag);
		// The file's name comes before the flag, and help is still what the caller gets: status 0,
		// the usage on the output and nothing on the error side.
		const Parsed Help = Parse({"f", Flag});
		CHECK(!Help.Given);
		CHECK_EQ(Help.Status, 0);
		CHECK_EQ(Bytes{Help.Out}, Bytes{UsageText()});
		CHECK_EQ(Bytes{Help.Err}, Bytes{""});
	}
}

TEST_CASE("the usage lists every option the parser takes, and the parser takes every option the usage lists")
{
	// The options as the usage shows them: the first words of its lines
	// that start with a dash, an alias before its comma.
	std::vector<std::string> Listed;
	std::istringstream Lines(UsageText());
	for (std::string Line; std::getline(Lines, Line);)
	{
		// Two blanks and a dash mark a line that introduces an option; the rest of the usage is
		// passed over.
		if (Line.rfind("  -", 0) != 0)
			continue;
		std::istringstream Words(Line);
		// A line that starts with "-h, --help" gives both names: the comma after the first says
		// that another follows, and the second, having none, ends the reading before the option's
		// value or description.
		for (std::string Word; Words >> Word && Word[0] == '-';)
		{
			const bool More = Word.back() == ',';
			Listed.push_back(More ? Word.substr(0, Word.size() - 1) : Word);
			if (!More)
				break;
		}
	}
	std::vector<std::string> Taken;
	for (const OptionSpec& Option : OptionTable())
	{
		// The alias goes in first because the usage shows it first, and the lists are compared in
		// order.
		if (!Option.Alias.empty())
			Taken.push_back(Option.Alias);
		Taken.push_back(Option.Name);
	}
	CHECK_EQ(Listed, Taken);
	// The two lists could agree and both lack an option, so these names are also looked for one by
	// one.
	for (const char* Name : {"--check", "--cxx", "--cxx-flag", "--cxx-library", "--build-limit", "--run-limit",
	                         "--help", "-h", "--"})
		CHECK_MESSAGE(std::find(Listed.begin(), Listed.end(), Name) != Listed.end(), Name);
	for (const OptionSpec& Option : OptionTable())
		for (const std::string& Name : {Option.Name, Option.Alias})
		{
			// An option without an alias has an empty one, which is no word to try.
			if (Name.empty())
				continue;
			CAPTURE(Name);
			// The option is the whole command line, so an error is expected for most of them; what
			// counts is which error it is.
			const Parsed Alone = Parse({Name});
			CHECK(Alone.Err.find("unknown option") == std::string::npos);
			// One that takes a word says so when none follows; one that
			// takes none leaves the next word to be the file.
			if (Option.Value.empty())
				CHECK(Alone.Err.find("after it") == std::string::npos);
			else
				CHECK_EQ(Bytes{Alone.Err.substr(0, Alone.Err.find(" (regenerate"))},
				         Bytes{"regenerate: " + Name + ": expects " + Option.Expected + " after it, and nothing follows"});
		}
}

TEST_CASE("the builds that decide run in an environment of the tool's own: the compiler's folder on PATH and TMPDIR")
{
	// The compiler's folder goes before the given path, even where that repeats an entry. For /g++
	// the folder must be written as a slash: an empty entry in PATH would mean the current folder.
	// A name without a slash adds no folder.
	const std::vector<std::pair<std::string, std::string>> Table = {
	    {"/usr/bin/g++", "PATH=/usr/bin:/bin:/usr/bin"},
	    {"/opt/gcc 14/bin/g++", "PATH=/opt/gcc 14/bin:/bin:/usr/bin"},
	    {"/g++", "PATH=/:/bin:/usr/bin"},
	    {"g++", "PATH=/bin:/usr/bin"},
	};
	for (const auto& Row : Table)
	{
		CAPTURE(Row.first);
		// The whole list is compared, so a third variable in the environment would fail the case.
		CHECK_EQ(StrictEnvironment(Row.first, "/bin:/usr/bin", "/tmp/regenerate.abc"),
		         (std::vector<std::string>{Row.second, "TMPDIR=/tmp/regenerate.abc"}));
	}
}

TEST_CASE("the standards run from C++11 in order, each named once, the bootstrap's the first")
{
	std::vector<std::string> Final, All;
	for (const std::vector<std::string>& Names : StandardNames())
	{
		// The case must stop here on an empty list, because front() of an empty vector is
		// undefined.
		REQUIRE_FALSE(Names.empty());
		// The first name of each standard is the one the expected list below goes by; any further
		// names count only for the check on duplicates.
		Final.push_back(Names.front());
		All.insert(All.end(), Names.begin(), Names.end());
	}
	CHECK_EQ(Final, (std::vector<std::string>{"c++11", "c++14", "c++17", "c++20", "c++23", "c++26"}));
	// adjacent_find compares neighbours, so equal names are found only once the list is sorted.
	// The copy keeps the original order out of it.
	std::vector<std::string> Sorted = All;
	std::sort(Sorted.begin(), Sorted.end());
	CHECK(std::adjacent_find(Sorted.begin(), Sorted.end()) == Sorted.end());
	CHECK_EQ(BootstrapStandard(), "c++11");
}

TEST_CASE("the builds that decide take every warning of the project's builds, as errors")
{
	CHECK_EQ(Warnings(), (std::vector<std::string>{"-Wall", "-Wextra", "-Wpedantic"}));
	CHECK_EQ(StrictWarnings(), (std::vector<std::string>{"-Wall", "-Wextra", "-Wpedantic", "-Werror"}));
	// A default Limits carries the tool's own limits, in seconds.
	const Limits Default;
	CHECK_EQ(Default.Build, 120);
	CHECK_EQ(Default.Program, 10);
}

TEST_CASE("the output bound is sixteen times the source and 64 KiB more, and a limit is shown as it was given")
{
	// An empty source still leaves room for 64 KiB. For 4000 bytes the bound is 64000 + 65536 =
	// 129536.
	CHECK_EQ(OutputBound(0), 65536);
	CHECK_EQ(OutputBound(4000), 4000 * 16 + 65536);
	// Counted in 64 bits, also where a size has 32 (the page's module).
	CHECK_EQ(OutputBound(std::size_t(1) << 28), (1LL << 32) + 65536);
	// The number must come out without an exponent and without padding zeros: 1e9 as 1000000000,
	// 2.25e-2 as 0.0225.
	const std::vector<std::pair<double, std::string>> Table = {
	    {120, "120"}, {10, "10"}, {0.5, "0.5"}, {0.001, "0.001"}, {1e9, "1000000000"}, {2.25e-2, "0.0225"}};
	for (const auto& Row : Table)
	{
		CAPTURE(Row.second);
		CHECK_EQ(Seconds(Row.first), Row.second);
		CHECK_EQ(DidNotEnd(Row.first), "did not end within " + Row.second + " s and was stopped");
	}
}

TEST_CASE("a refusal says its first line, that the file was left as it was, then what a program said")
{
	// The sentence about the file goes at the end of the first line, so a program's own lines,
	// which may follow after a line feed, stay together below it.
	CHECK_EQ(Bytes{Refused("quine.cpp", NotItsOwnSource())},
	         Bytes{"regenerate: quine.cpp: what the program writes is not its own source with the literal "
	               "filled; file left as it was\n"});
	CHECK_EQ(Bytes{Refused("a b.cpp", DoesNotBuild(TheResult(), "c++ -std=c++11") + "\n    x.cpp:1: error\n    y")},
	         Bytes{"regenerate: a b.cpp: the result program does not build with c++ -std=c++11; file left as it was\n"
	               "    x.cpp:1: error\n    y\n"});
	// The text is cut at its first line feed. Nothing follows that one, but it is kept, and with
	// the line feed that ends the refusal there are two.
	CHECK_EQ(Bytes{Refused("f", "ends with a line feed\n")}, Bytes{"regenerate: f: ends with a line feed; file left as it was\n\n"});
	// These texts are built from one another: who ended, in which standard, and how. A change to
	// one part therefore shows in each message that uses it.
	CHECK_EQ(EndedIn(TheBootstrap(), "c++14", EndedWithStatus(3)), "the bootstrap program (-std=c++14) ended with status 3, not 0");
	CHECK_EQ(Ended(TheCompiler("g++"), WroteMoreThan(65536)),
	         "the compiler (g++) wrote more than 65536 bytes to a file and was stopped");
	// With no library flag the words "with ..." are left out of the brackets.
	CHECK_EQ(NoCxx11("clang++", ""), "the compiler (clang++) does not build C++11 (-std=c++11)");
	CHECK_EQ(NoCxx11("clang++", "-stdlib=libc++"), "the compiler (clang++) does not build C++11 (-std=c++11 with -stdlib=libc++)");
}

TEST_CASE("a result names the standards it was checked in, and the compilers only where there are two or more")
{
	// With one compiler its name is left out. The text starts with a blank because it is appended
	// directly to the messages below.
	const std::string One = FixedPoint({{"c++11", "c++14"}}, {"g++"});
	CHECK_EQ(One, " (a fixed point in c++11 c++14)");
	// The lists of standards and the compilers go together by position: the second list, with
	// c++11 alone, belongs to clang++.
	CHECK_EQ(FixedPoint({{"c++11", "c++17"}, {"c++11"}}, {"g++", "clang++"}),
	         " (a fixed point in c++11 c++17 with g++; in c++11 with clang++)");
	CHECK_EQ(UpToDate("quine.cpp", One), "quine.cpp is up to date (a fixed point in c++11 c++14)");
	// The path is the same as the name here, so it is not repeated in brackets; the link in the
	// next check has a different one.
	CHECK_EQ(Regenerated("quine.cpp", "quine.cpp", 3000, 120, 4100, One),
	         "quine.cpp regenerated: template 3000 characters, offset 120, source 4100 characters (a fixed point in "
	         "c++11 c++14)");
	CHECK_EQ(Regenerated("link.cpp", "/src/quine.cpp", 1, 2, 3, ""),
	         "link.cpp (/src/quine.cpp) regenerated: template 1 characters, offset 2, source 3 characters");
	CHECK_EQ(NeedsRegenerating("q.cpp"), "q.cpp needs regenerating: run regenerate without --check");
}

TEST_CASE("the compiler is the first of its name on PATH, or the path given, from the caller's folder")
{
	// These paths stand in for the file system, so the search gives the same answer on any
	// machine.
	static const std::vector<std::string> Programs = {"/usr/bin/g++", "/here/tools/cxx", "/here/./cxx"};
	auto IsProgram = [](const std::string& Path) {
		return std::find(Programs.begin(), Programs.end(), Path) != Programs.end();
	};
	// Each row is a name and a PATH, then the expected path. A relative entry such as tools starts
	// from /here, and an empty entry is the folder /here itself, tried in its turn before tools. A
	// name with a slash skips PATH. What is not found comes back as it was given, including
	// "ccache g++" with its blank.
	const std::vector<std::pair<std::vector<std::string>, std::string>> Table = {
	    {{"g++", "/bin:/usr/bin"}, "/usr/bin/g++"},
	    {{"cxx", "/usr/bin:tools"}, "/here/tools/cxx"},
	    {{"cxx", "/usr/bin::tools"}, "/here/./cxx"},
	    {{"./cxx", "/usr/bin"}, "/here/./cxx"},
	    {{"/abs/c++", ""}, "/abs/c++"},
	    {{"no-such", "/bin:/usr/bin"}, "no-such"},
	    {{"ccache g++", "/usr/bin"}, "ccache g++"},
	};
	for (const auto& Row : Table)
	{
		CAPTURE(Row.first);
		CHECK_EQ(FindProgram(Row.first[0], Row.first[1], "/here", IsProgram), Row.second);
	}
}

TEST_CASE("--cxx-library takes libc++ or libstdc++ and nothing else")
{
	CHECK_EQ(Parse({"--cxx-library", "libc++", "f"}).Given->Library, "libc++");
	CHECK_EQ(Parse({"--cxx-library", "libstdc++", "f"}).Given->Library, "libstdc++");
	CHECK_EQ(Parse({"f"}).Given->Library, "");
	// The value starts with a dash but is still taken as the option's word, so the message is
	// about the value and not about an unknown option.
	const Parsed Bad = Parse({"--cxx-library", "-lfoo", "f"});
	CHECK_EQ(Bad.Status, 2);
	CHECK_EQ(Bytes{Bad.Err}, Bytes{"regenerate: --cxx-library: expects libc++ or libstdc++, not '-lfoo' "
	                               "(regenerate --help lists the options)\n"});
}

TEST_CASE("a signal is named by its name, a real-time one from SIGRTMIN, any other by its number")
{
	// The real-time rows are computed from SIGRTMIN and SIGRTMAX, because the C library decides
	// them at run time. With glibc's usual 34 and 64, the last real-time signal reads SIGRTMIN+30.
	// The final row is one past the range and falls back to its number.
	const std::vector<std::pair<int, std::string>> Table = {
	    {SIGHUP, "SIGHUP"},
	    {SIGPWR, "SIGPWR"},
	    {SIGIO, "SIGIO"},
	    {SIGSYS, "SIGSYS"},
	    {SIGSTKFLT, "SIGSTKFLT"},
	    {SIGSEGV, "SIGSEGV"},
	    {SIGKILL, "SIGKILL"},
	    {SIGWINCH, "SIGWINCH"},
	    {SIGRTMIN, "SIGRTMIN"},
	    {SIGRTMIN + 3, "SIGRTMIN+3"},
	    {SIGRTMAX, "SIGRTMIN+" + std::to_string(SIGRTMAX - SIGRTMIN)},
	    {0, "signal 0"},
	    {SIGRTMAX + 1, "signal " + std::to_string(SIGRTMAX + 1)},
	};
	for (const auto& Row : Table)
	{
		CAPTURE(Row.first);
		CHECK_EQ(DescribeSignal(Row.first), Row.second);
	}
}

TEST_CASE("the launcher's word on how a program ended is read back, and nothing else is")
{
	// The word output carries no number and gives the value 0, while exit without a number is not
	// accepted.
	const std::vector<std::pair<std::string, std::optional<std::pair<LauncherReport::Kind, int>>>> Table = {
	    {"exit 0\n", std::make_pair(LauncherReport::Exited, 0)},
	    {"exit 3\n", std::make_pair(LauncherReport::Exited, 3)},
	    {"signal 11\n", std::make_pair(LauncherReport::Signaled, 11)},
	    {"start 2\n", std::make_pair(LauncherReport::NotStarted, 2)},
	    {"output\n", std::make_pair(LauncherReport::WroteTooMuch, 0)},
	    {"", std::nullopt},
	    {"exit", std::nullopt},
	    {"ended 1", std::nullopt},
	};
	for (const auto& Row : Table)
	{
		CAPTURE(Bytes{Row.first});
		const std::optional<LauncherReport> Got = ParseEnded(Row.first);
		CHECK_EQ(Got.has_value(), Row.second.has_value());
		if (Got && Row.second)
		{
			CHECK_EQ(Got->How, Row.second->first);
			CHECK_EQ(Got->Value, Row.second->second);
		}
	}
	// The first argument chooses between the words all and main; the number goes last, as text.
	// /proc/self/exe is the running program itself, so the tool starts its own binary again as the
	// launcher.
	CHECK_EQ(LauncherCommand(true, "/w/x.ended", 0),
	         (std::vector<std::string>{"/proc/self/exe", "--start", "all", "/w/x.ended", "0"}));
	CHECK_EQ(LauncherCommand(false, "e", 81920), (std::vector<std::string>{"/proc/self/exe", "--start", "main", "e", "81920"}));
}

TEST_CASE("the temporary name beside a file fits wherever the file's name fits")
{
	CHECK_EQ(TemporaryName("quine.cpp", 255), "quine.cpp.regenerate.XXXXXX");
	const std::string Long(255, 'a');
	// The suffix has 18 characters, so a name of 255 keeps its first 237 and the total stays at
	// 255.
	const std::string Temp = TemporaryName(Long, 255);
	CHECK_EQ(Temp.size(), 255u);
	CHECK_EQ(Temp.substr(237), ".regenerate.XXXXXX");
	// 238 is the shortest name that must be cut, since 238 + 18 = 256; a name of 237 fits exactly.
	CHECK_EQ(TemporaryName(std::string(238, 'b'), 255).size(), 255u);
	CHECK_EQ(TemporaryName(std::string(237, 'b'), 255).size(), 255u);
}

TEST_CASE("the parent is read from /proc's stat line whatever the program's name holds")
{
	// The program's name stands in brackets and may itself hold blanks and closing brackets, so
	// the fields have to be counted from the last closing bracket. In the second row that gives
	// the state R and the parent 12; counted from the first bracket, R would stand where the
	// parent is expected. A parent of 0 is a valid answer.
	const std::vector<std::pair<std::string, std::optional<pid_t>>> Table = {
	    {"1234 (bash) S 1 1234 1234 0 -1 4194560", 1},
	    {"77 (a) b) R 12 77 77", 12},
	    {"78 (two words (and more)) Z 13 78", 13},
	    {"79 () S 0 0", 0},
	    {"80 (x)", std::nullopt},
	    {"81 (x) S", std::nullopt},
	    {"82 (x) S -1", std::nullopt},
	    {"no stat at all", std::nullopt},
	    {"", std::nullopt},
	};
	for (const auto& Row : Table)
	{
		CAPTURE(Bytes{Row.first});
		// -1 for none: no parent is negative.
		CHECK_EQ(ParentInStat(Row.first).value_or(-1), Row.second.value_or(-1));
	}
}
