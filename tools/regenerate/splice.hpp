// The splice: how a source of the program's shape is taken apart around its
// template literal and put together again. Pure functions of their text.
#pragma once

#include <stdexcept>
#include <string>

namespace regenerate {

// What the tool refuses, and why: the file is left as it was.
struct Refusal : std::runtime_error
{
	using std::runtime_error::runtime_error;
};

// A source split around its template literal.
struct Shape
{
	std::string Template;          // the source with the literal emptied
	std::string::size_type Offset; // one past the literal's opening quote
};

// Splits Source at its one template literal (`std::string Code="`, closed
// on its line). Refuses a source with none, or more than one.
Shape Split(const std::string& Source);

// Writes Offset into both numbers of the output line, `Code.substr(0, N)`
// and `Code.substr(N)`; refuses unless there is exactly one of each.
std::string SetOffset(std::string Template, std::string::size_type Offset);

// The template with the offset written into it, written again until it
// holds still (where the output line stands above the literal, a number of
// another length moves the literal).
Shape Settle(const Shape& Edited);

// Any correct C++ string-literal escaping of Text: octal for every byte
// outside printable ASCII, `\?` for `?` so that no trigraph can form.
std::string Escape(const std::string& Text);

// The bootstrap: the settled template with Escape of itself in its literal.
std::string Bootstrap(const Shape& Settled);

// What the program will most likely write for Settled, seen from Source's
// own literal: each character escaped as that literal spells it (a
// character it does not hold, as itself). A guess, to build ahead of the
// bootstrap's answer and used only when the answer is exactly it; nothing
// when the literal spells one character two ways or holds an escape that is
// not C++'s.
bool Foresee(const std::string& Source, const Shape& Settled, std::string& Guess);

// Whether Text has a CR LF pair: a file saved with Windows line ends.
bool HasCrlf(const std::string& Text);

// Where the first difference between A and B lies: "byte N, line M".
std::string FirstDifference(const std::string& A, const std::string& B);

// The first Count lines of Text, each on a line of its own, indented and
// cut at 300 bytes, and how many more there were: a program's diagnostics
// in a refusal.
std::string FirstLines(const std::string& Text, int Count = 20);

} // namespace regenerate
