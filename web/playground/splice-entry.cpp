// The regenerate tool's splice (tools/regenerate/splice.cpp), as a
// WebAssembly module for the page: the same code, called through a few
// plain functions that JavaScript can reach.
//
// The wasm32 C++ library has no exception support, so nothing here can
// catch. The splice is built with exceptions on, which only makes each
// throw call __cxa_allocate_exception and __cxa_throw; this file defines
// those two. A throw hands the refusal's text to the page (quine.refuse)
// and traps, which ends the call: the page drops an instance that trapped,
// so that no state a trap leaves behind is ever used again. A call that
// returns leaves nothing the next one reads: each sets what it outputs.
#include "splice.hpp"

#include <cstdlib>
#include <string>
#include <typeinfo>

namespace {

// The inputs the page fills before a call, and the outputs it reads after.
std::string Inputs[2];
std::string Outputs[2];
std::string::size_type Number = 0;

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

// A throw: the splice throws only its refusals.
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
