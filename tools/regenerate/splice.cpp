/*
 * Turns a source that carries its own text in a string literal into a template and an offset, and
 * fills the literal again. Split cuts the literal's contents out, Settle makes the two numbers in
 * the output line agree with where the literal stands, and Bootstrap puts the escaped template
 * back in. The offset is the index in the template just past the opening quote. Bootstrap and
 * Foresee both insert there, so they need a Shape that Settle returned.
 */
#include "splice.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace regenerate {

namespace {

// These are matched byte for byte: a space around the equals sign, or none after the comma, hides
// the match.
const std::string kLiteralOpening = "std::string Code=\"";
const std::string kHeadCall = "Code.substr(0, ";
const std::string kTailCall = "Code.substr(";

// The second search starts one character after the first match, so even an overlapping repeat is
// refused.
std::string::size_type FindOnce(const std::string& Text, const std::string& What, const char* Describe)
{
	const std::string::size_type First = Text.find(What);
	if (First == std::string::npos)
		throw Refusal(std::string("looked for the ") + Describe + " and found none");
	if (Text.find(What, First + 1) != std::string::npos)
		throw Refusal(std::string("looked for one ") + Describe + " and found more than one");
	return First;
}

// Returns From itself where no digit stands there, which is how NumbersAfter passes over a call
// whose argument is not a plain number.
std::string::size_type DigitsEnd(const std::string& Text, std::string::size_type From)
{
	while (From < Text.size() && Text[From] >= '0' && Text[From] <= '9')
		++From;
	return From;
}

// Where the number of each `Call` N`)` begins.
std::vector<std::string::size_type> NumbersAfter(const std::string& Text, const std::string& Call)
{
	std::vector<std::string::size_type> Found;
	for (std::string::size_type At = Text.find(Call); At != std::string::npos; At = Text.find(Call, At + 1))
	{
		const std::string::size_type From = At + Call.size();
		const std::string::size_type To = DigitsEnd(Text, From);
		// `Code.substr(0, N)` never counts as a tail call: a comma follows its 0.
		if (To > From && To < Text.size() && Text[To] == ')')
			Found.push_back(From);
	}
	return Found;
}

} // namespace

// Both quotes stay in the template. A source `std::string Code="abc";` has Begin 18 and End 21,
// and gives `std::string Code="";` with offset 18.
Shape Split(const std::string& Source)
{
	const std::string::size_type Open =
	    FindOnce(Source, kLiteralOpening, "template literal (`std::string Code=\"`)");
	const std::string::size_type Begin = Open + kLiteralOpening.size();
	std::string::size_type End = Begin;
	// A backslash takes the next character with it, so an escaped quote does not end the literal.
	// One at the very end moves End past the text, so the size is tested before Source[End] is
	// read.
	while (End < Source.size() && Source[End] != '"' && Source[End] != '\n')
		End += Source[End] == '\\' ? 2 : 1;
	if (End >= Source.size() || Source[End] != '"')
		throw Refusal("looked for the closing quote of the template literal on its line and found none");
	return Shape{Source.substr(0, Begin) + Source.substr(End), Begin};
}

// Needs the literal's contents already cut out, since a copy of the output line inside them could
// be counted too. Both numbers are overwritten whatever they held, and a different digit count
// shifts the text behind them.
std::string SetOffset(std::string Template, std::string::size_type Offset)
{
	const std::vector<std::string::size_type> Head = NumbersAfter(Template, kHeadCall);
	const std::vector<std::string::size_type> Tail = NumbersAfter(Template, kTailCall);
	if (Head.size() != 1 || Tail.size() != 1)
		throw Refusal("looked for the output line (`Code.substr(0, N)` and `Code.substr(N)`, once each) and found " +
		              std::to_string(Head.size()) + " and " + std::to_string(Tail.size()));
	const std::string Number = std::to_string(Offset);
	// The later one first, so that the earlier position stays valid.
	const std::string::size_type First = std::min(Head[0], Tail[0]);
	const std::string::size_type Second = std::max(Head[0], Tail[0]);
	Template.replace(Second, DigitsEnd(Template, Second) - Second, Number);
	Template.replace(First, DigitsEnd(Template, First) - First, Number);
	return Template;
}

// Each round can move the literal only by the change in the numbers'
// lengths, so it settles within a few.
Shape Settle(const Shape& Edited)
{
	// Suppose both calls stand before the literal, each with a one-digit number, and the literal
	// is at 99. Writing 99 moves it to 101, writing 101 moves it to 103, and writing 103 changes
	// no length, so the third round returns. Calls behind the literal do not move it, and the
	// first round returns.
	Shape Current{SetOffset(Edited.Template, Edited.Offset), Edited.Offset};
	for (int Round = 0; Round < 8; ++Round)
	{
		// The literal is already empty here, so Split leaves the text alone and only measures the
		// offset.
		const std::string::size_type Offset = Split(Current.Template).Offset;
		if (Offset == Current.Offset)
			return Current;
		Current = Shape{SetOffset(Current.Template, Offset), Offset};
	}
	throw Refusal("the offset written into the output line does not settle");
}

std::string Escape(const std::string& Text)
{
	std::string Out;
	// Taken as unsigned so that bytes from 0x80 up compare above 0x7E and print as three octal
	// digits.
	for (const unsigned char C : Text)
	{
		switch (C)
		{
		case '\n': Out += "\\n"; break;
		case '\t': Out += "\\t"; break;
		case '"': Out += "\\\""; break;
		case '\\': Out += "\\\\"; break;
		case '?': Out += "\\?"; break;
		default:
			if (C < 0x20 || C > 0x7E)
			{
				char Octal[5];
				// Always three digits, the most an octal escape takes: byte 1 followed by the
				// character 2 becomes `\0012`, which still reads as two characters. The buffer
				// holds the backslash, the digits and the ending null.
				std::snprintf(Octal, sizeof Octal, "\\%03o", C);
				Out += Octal;
			}
			else
				Out += static_cast<char>(C);
		}
	}
	return Out;
}

// Once compiled, Code equals the template, with its literal empty. Cutting it at the offset gives
// the text before and after the gap, which is what the two substr calls do.
std::string Bootstrap(const Shape& Settled)
{
	return Settled.Template.substr(0, Settled.Offset) + Escape(Settled.Template) +
	       Settled.Template.substr(Settled.Offset);
}

namespace {

int HexValue(char C)
{
	if (C >= '0' && C <= '9')
		return C - '0';
	if (C >= 'a' && C <= 'f')
		return C - 'a' + 10;
	if (C >= 'A' && C <= 'F')
		return C - 'A' + 10;
	return -1;
}

// The character that the escape at Literal[At] stands for, and how long
// its spelling is; false for an escape that is not C++'s, or \u.
bool Unescape(const std::string& Literal, std::string::size_type At, unsigned char& Char,
              std::string::size_type& Length)
{
	if (Literal[At] != '\\')
	{
		Char = static_cast<unsigned char>(Literal[At]);
		Length = 1;
		return true;
	}
	if (At + 1 >= Literal.size())
		return false;
	const char Next = Literal[At + 1];
	// The two strings run in parallel: the position of the letter in Simple is that of its
	// character in Meaning.
	const std::string Simple = "ntr\"'\\?abfv", Meaning = "\n\t\r\"'\\?\a\b\f\v";
	const std::string::size_type Which = Simple.find(Next);
	if (Which != std::string::npos)
	{
		Char = static_cast<unsigned char>(Meaning[Which]);
		Length = 2;
		return true;
	}
	unsigned Value = 0;
	std::string::size_type End = At + 1;
	if (Next >= '0' && Next <= '7')
	{
		// Stops after three digits, so `\0012` gives value 1 and length 4 and leaves the 2 for the
		// next call.
		while (End < Literal.size() && End < At + 4 && Literal[End] >= '0' && Literal[End] <= '7')
			Value = Value * 8 + static_cast<unsigned>(Literal[End++] - '0');
	}
	else if (Next == 'x')
	{
		// A hex escape has no such limit and takes every hex digit that follows; `\x41` gives 65
		// and length 4.
		++End;
		while (End < Literal.size() && HexValue(Literal[End]) >= 0)
			Value = Value * 16 + static_cast<unsigned>(HexValue(Literal[End++]));
		if (End == At + 2)
			return false;
	}
	else
		return false;
	// Char holds one byte: `\400` is 256 and is refused.
	if (Value > 0xff)
		return false;
	Char = static_cast<unsigned char>(Value);
	Length = End - At;
	return true;
}

} // namespace

// Predicts the new source by spelling each character of the new template as the literal in Source
// spells it. On false, Guess is left untouched.
bool Foresee(const std::string& Source, const Shape& Settled, std::string& Guess)
{
	Shape Read;
	try
	{
		Read = Split(Source);
	}
	catch (const Refusal&)
	{
		return false;
	}
	// Split removed nothing but the contents, so the difference in size is their length.
	const std::string Literal = Source.substr(Read.Offset, Source.size() - Read.Template.size());
	std::string Spelling[256];
	bool Known[256] = {};
	for (std::string::size_type At = 0; At < Literal.size();)
	{
		unsigned char Char = 0;
		std::string::size_type Length = 0;
		if (!Unescape(Literal, At, Char, Length))
			return false;
		const std::string Spelled = Literal.substr(At, Length);
		// A character spelled in two ways leaves no single spelling to copy, so there is no
		// prediction.
		if (Known[Char] && Spelling[Char] != Spelled)
			return false;
		Known[Char] = true;
		Spelling[Char] = Spelled;
		At += Length;
	}
	std::string Filled;
	// A byte that the old literal never held has no spelling to copy and goes in as it is.
	for (const unsigned char C : Settled.Template)
		Filled += Known[C] ? Spelling[C] : std::string(1, static_cast<char>(C));
	Guess = Settled.Template.substr(0, Settled.Offset) + Filled + Settled.Template.substr(Settled.Offset);
	return true;
}

bool HasCrlf(const std::string& Text)
{
	return Text.find("\r\n") != std::string::npos;
}

std::string FirstDifference(const std::string& A, const std::string& B)
{
	std::string::size_type At = 0;
	while (At < A.size() && At < B.size() && A[At] == B[At])
		++At;
	return "byte " + std::to_string(At + 1) + ", line " +
	       std::to_string(std::count(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(At), '\n') + 1);
}

std::string FirstLines(const std::string& Text, int Count)
{
	std::string Out;
	int All = 0;
	std::string::size_type From = 0;
	while (From < Text.size())
	{
		// Lines beyond Count are still walked through, for the number left out. A last line
		// without a newline counts, while a newline at the end adds no empty line.
		std::string::size_type Eol = Text.find('\n', From);
		if (Eol == std::string::npos)
			Eol = Text.size();
		// A long line (the literal's) is cut: its start locates the error.
		if (++All <= Count)
			Out += "\n    " + (Eol - From > 300 ? Text.substr(From, 300) + " [...]" : Text.substr(From, Eol - From));
		From = Eol + 1;
	}
	if (All > Count)
		Out += "\n    (" + std::to_string(All - Count) + " more lines)";
	return Out;
}

} // namespace regenerate
