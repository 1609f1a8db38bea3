// The regenerate tool's splice (tools/regenerate/splice.cpp) and rules
// (tools/regenerate/rules.cpp), as a WebAssembly module for the page: the
// same code, called through a few plain functions that JavaScript can
// reach. The page spells none of the rules itself: the standards, the
// flags, the limits and every text it says come from here.
//
// The wasm32 C++ library has no exception support, so nothing here can
// catch. The splice is built with exceptions on, which only makes each
// throw call __cxa_allocate_exception and __cxa_throw; this file defines
// those two. A throw hands the refusal's text to the page (quine.refuse)
// and traps, which ends the call: the page drops an instance that trapped,
// so that no state a trap leaves behind is ever used again. A call that
// returns leaves nothing the next one reads: each sets what it outputs.
#include "rules.hpp"
#include "splice.hpp"

#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

// The inputs the page fills before a call, and the outputs it reads after.
std::string Inputs[4];
std::string Outputs[2];
std::string::size_type Number = 0;

// A text as a JSON string.
std::string Quoted(const std::string& Text)
{
	std::string Out = "\"";
	for (const char C : Text)
	{
		if (C == '"' || C == '\\')
			Out += std::string("\\") + C;
		else if (static_cast<unsigned char>(C) < 0x20)
		{
			static const char Hex[] = "0123456789abcdef";
			Out += std::string("\\u00") + Hex[(C >> 4) & 0xf] + Hex[C & 0xf];
		}
		else
			Out += C;
	}
	return Out + "\"";
}

std::string Quoted(const std::vector<std::string>& Texts)
{
	std::string Out = "[";
	for (const std::string& Text : Texts)
		Out += (Out.size() > 1 ? "," : "") + Quoted(Text);
	return Out + "]";
}

// The words of Text, between its blanks.
std::vector<std::string> Words(const std::string& Text)
{
	std::vector<std::string> Found;
	std::string::size_type At = 0;
	while (At < Text.size())
	{
		const std::string::size_type Blank = Text.find(' ', At);
		const std::string::size_type End = Blank == std::string::npos ? Text.size() : Blank;
		if (End > At)
			Found.push_back(Text.substr(At, End - At));
		At = End + 1;
	}
	return Found;
}

} // namespace

extern "C" {

// The page's: takes a refusal's text before the call traps.
__attribute__((import_module("quine"), import_name("refuse"))) void Refuse(const char* Text, std::size_t Size);

// Room for Size bytes of input Which; the page writes them there.
__attribute__((export_name("quine_input"))) char* QuineInput(int Which, std::size_t Size)
{
	Inputs[Which].assign(Size, '\0');
	return &Inputs[Which][0];
}

__attribute__((export_name("quine_output"))) const char* QuineOutput(int Which)
{
	return Outputs[Which].data();
}

__attribute__((export_name("quine_output_size"))) std::size_t QuineOutputSize(int Which)
{
	return Outputs[Which].size();
}

// The offset a call found.
__attribute__((export_name("quine_number"))) std::size_t QuineNumber()
{
	return Number;
}

// 1 where input 0 has a CR LF pair.
__attribute__((export_name("quine_has_crlf"))) int QuineHasCrlf()
{
	return regenerate::HasCrlf(Inputs[0]) ? 1 : 0;
}

// Input 0 split around its literal: output 0 the template, the number its
// offset.
__attribute__((export_name("quine_split"))) void QuineSplit()
{
	const regenerate::Shape Shape = regenerate::Split(Inputs[0]);
	Outputs[0] = Shape.Template;
	Number = Shape.Offset;
}

// Input 0 split and settled: output 0 the settled template, output 1 the
// bootstrap, the number the offset.
__attribute__((export_name("quine_bootstrap"))) void QuineBootstrap()
{
	const regenerate::Shape Settled = regenerate::Settle(regenerate::Split(Inputs[0]));
	Outputs[0] = Settled.Template;
	Outputs[1] = regenerate::Bootstrap(Settled);
	Number = Settled.Offset;
}

// What the program will most likely write for input 0, settled: output 0;
// 1 where there is a guess, 0 where its literal allows none.
__attribute__((export_name("quine_foresee"))) int QuineForesee()
{
	const regenerate::Shape Settled = regenerate::Settle(regenerate::Split(Inputs[0]));
	Outputs[0].clear();
	return regenerate::Foresee(Inputs[0], Settled, Outputs[0]) ? 1 : 0;
}

// Where inputs 0 and 1 first differ, as the tool says it: output 0.
__attribute__((export_name("quine_first_difference"))) void QuineFirstDifference()
{
	Outputs[0] = regenerate::FirstDifference(Inputs[0], Inputs[1]);
}

// The first Count lines of input 0, as a refusal shows a program's
// diagnostics: output 0.
__attribute__((export_name("quine_first_lines"))) void QuineFirstLines(int Count)
{
	Outputs[0] = regenerate::FirstLines(Inputs[0], Count);
}

// The rules' constants, as JSON in output 0: the standards (each by its
// names), the bootstrap's standard, the warnings-as-errors flags, and the
// limits in seconds.
__attribute__((export_name("quine_rules"))) void QuineRules()
{
	std::string Standards = "[";
	for (const std::vector<std::string>& Names : regenerate::StandardNames())
		Standards += (Standards.size() > 1 ? "," : "") + Quoted(Names);
	const regenerate::Limits Default;
	Outputs[0] = "{\"standards\":" + Standards + "],\"bootstrap\":" + Quoted(regenerate::BootstrapStandard()) +
	             ",\"strictWarnings\":" + Quoted(regenerate::StrictWarnings()) + ",\"limits\":{\"build\":" +
	             regenerate::Seconds(Default.Build) + ",\"program\":" + regenerate::Seconds(Default.Program) + "}}";
}

// The most a program may write, in a run of a source of Size bytes: the
// number.
__attribute__((export_name("quine_output_bound"))) void QuineOutputBound(double Size)
{
	Number = static_cast<std::string::size_type>(regenerate::OutputBound(static_cast<std::size_t>(Size)));
}

// The rules' text named by input 0, of the texts in inputs 1 to 3 and the
// numbers First to Third, in the order the rule takes them: output 0.
// FixedPoint takes the standards as words and one compiler; Regenerated
// no path.
__attribute__((export_name("quine_text"))) void QuineText(double First, double Second, double Third)
{
	using namespace regenerate;
	const std::string& Name = Inputs[0];
	const std::string &A = Inputs[1], &B = Inputs[2], &C = Inputs[3];
	const auto Count = [](double Value) { return static_cast<std::size_t>(Value); };
	std::string& Out = Outputs[0];
	if (Name == "TheCompiler")
		Out = TheCompiler(A);
	else if (Name == "TheBootstrap")
		Out = TheBootstrap();
	else if (Name == "TheResult")
		Out = TheResult();
	else if (Name == "DidNotEnd")
		Out = DidNotEnd(First);
	else if (Name == "WroteMoreThan")
		Out = WroteMoreThan(static_cast<long long>(First));
	else if (Name == "EndedWithStatus")
		Out = EndedWithStatus(static_cast<int>(First));
	else if (Name == "EndedByTrap")
		Out = EndedByTrap(A);
	else if (Name == "Ended")
		Out = Ended(A, B);
	else if (Name == "EndedIn")
		Out = EndedIn(A, B, C);
	else if (Name == "HasCrlfRefusal")
		Out = HasCrlfRefusal();
	else if (Name == "DoesNotBuild")
		Out = DoesNotBuild(A, B);
	else if (Name == "NoCxx11")
		Out = NoCxx11(A, B);
	else if (Name == "NotThisShape")
		Out = NotThisShape(A);
	else if (Name == "NotItsOwnSource")
		Out = NotItsOwnSource();
	else if (Name == "WritesDifferently")
		Out = WritesDifferently(A, B);
	else if (Name == "FixedPoint")
		Out = FixedPoint({Words(A)}, {B});
	else if (Name == "UpToDate")
		Out = UpToDate(A, B);
	else if (Name == "Regenerated")
		Out = Regenerated(A, "", Count(First), Count(Second), Count(Third), B);
	else if (Name == "Refused")
		Out = Refused(A, B);
	else
		throw Refusal("the rules hold no text named " + Name);
}

// A throw: the splice and the rules throw only refusals.
void* __cxa_allocate_exception(std::size_t Size) noexcept
{
	return std::malloc(Size);
}

[[noreturn]] void __cxa_throw(void* Thrown, std::type_info* Type, void (*)(void*))
{
	if (*Type == typeid(regenerate::Refusal))
	{
		const char* What = static_cast<regenerate::Refusal*>(Thrown)->what();
		Refuse(What, std::char_traits<char>::length(What));
	}
	else
	{
		static const char Unknown[] = "the splice threw what is not a refusal";
		Refuse(Unknown, sizeof Unknown - 1);
	}
	__builtin_trap();
}

} // extern "C"
