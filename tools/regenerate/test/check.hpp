// A few lines of assertions for the tool's unit tests: each CASE is a
// function, each CHECK_EQ compares and, on a difference, says where and
// shows both values, quoted. The binary's status is the number of failed
// checks (at most 1), so CTest sees a failure. No framework: the pure parts
// are a handful of functions, and this keeps their tests buildable wherever
// the tool is, with nothing to install.
#pragma once

#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace check {

// One registered test. CASE builds these during static initialization, through Register, and
// RunAll later walks the list they sit in.
struct Case
{
	const char* Name;
	std::function<void()> Body;
};

// The list is a function-local static, so it is built on first use: a Register constructor running
// during static initialization finds it ready, whichever source file it belongs to. Being inline,
// the function gives all files of one binary the same list.
inline std::vector<Case>& Cases()
{
	static std::vector<Case> All;
	return All;
}

// Counts failed checks, not failed cases: a case with three failing checks adds 3 here and 1 to
// RunAll's Failed.
inline int& Failures()
{
	static int Count = 0;
	return Count;
}

struct Register
{
	// Constructing the object is its whole effect; CASE defines a static one per case, so no case
	// has to be listed by hand.
	Register(const char* Name, std::function<void()> Body) { Cases().push_back({Name, std::move(Body)}); }
};

// The fallback for types with an operator<<. The overloads below win for strings, bools and
// vectors, where plain streaming would be ambiguous to read or would not compile.
template <typename T>
std::string Show(const T& Value)
{
	std::ostringstream Out;
	Out << Value;
	return Out.str();
}

inline std::string Show(const std::string& Value)
{
	std::string Out = "\"";
	// Unsigned, so that a byte such as 0xc3 prints as \xc3 and is not sign-extended when passed to
	// %02x.
	for (const unsigned char C : Value)
	{
		if (C == '\n')
			Out += "\\n";
		else if (C == '"' || C == '\\')
			Out += std::string("\\") + static_cast<char>(C);
		else if (C < 0x20 || C > 0x7e)
		{
			// Backslash, x, two hex digits and the closing NUL make five.
			char Hex[5];
			std::snprintf(Hex, sizeof Hex, "\\x%02x", C);
			Out += Hex;
		}
		else
			Out += static_cast<char>(C);
	}
	return Out + "\"";
}

// CHECK_EQ's auto copies turn a string literal into a pointer, which lands here and is shown
// quoted. Value must not be null.
inline std::string Show(const char* Value)
{
	return Show(std::string(Value));
}

inline std::string Show(bool Value)
{
	return Value ? "true" : "false";
}

template <typename T>
std::string Show(const std::vector<T>& Values)
{
	std::string Out = "{";
	// A size above 1 means something already follows the brace, so the comma goes before the
	// second element and later ones: {1, 2}.
	for (const T& Value : Values)
		Out += (Out.size() > 1 ? ", " : "") + Show(Value);
	return Out + "}";
}

// Records and prints, but does not throw: the rest of the case still runs after a failed check.
inline void Fail(const char* File, int Line, const std::string& What)
{
	++Failures();
	std::cerr << File << ":" << Line << ": " << What << "\n";
}

inline int RunAll()
{
	int Failed = 0;
	for (const Case& C : Cases())
	{
		// A case passes when the shared count has not moved while its body ran.
		const int Before = Failures();
		try
		{
			C.Body();
		}
		catch (const std::exception& Error)
		{
			// An exception carries no source position, so the case's name stands in for the file
			// and the line is 0.
			Fail(C.Name, 0, std::string("threw: ") + Error.what());
		}
		const bool Passed = Failures() == Before;
		Failed += Passed ? 0 : 1;
		std::cout << (Passed ? "ok     " : "FAILED ") << C.Name << "\n";
	}
	std::cout << Cases().size() - static_cast<std::size_t>(Failed) << " of " << Cases().size() << " cases passed\n";
	return Failed ? 1 : 0;
}

} // namespace check

#define CHECK_JOIN2(A, B) A##B
#define CHECK_JOIN(A, B) CHECK_JOIN2(A, B)
// Declares the function, registers it, then opens its definition, so the braces after CASE(...)
// become the body. Names come from the line number: two cases cannot share a line.
#define CASE(Name)                                                                               \
	static void CHECK_JOIN(Case_, __LINE__)();                                                   \
	static check::Register CHECK_JOIN(Registered_, __LINE__)(Name, CHECK_JOIN(Case_, __LINE__)); \
	static void CHECK_JOIN(Case_, __LINE__)()

// Each argument is evaluated once and copied. Two string literals would be compared as pointers,
// so one side should be a std::string. The do/while makes the macro a single statement, usable
// under an if without braces.
#define CHECK_EQ(Actual, Expected)                                                            \
	do                                                                                        \
	{                                                                                         \
		const auto CheckActual = (Actual);                                                    \
		const auto CheckExpected = (Expected);                                                \
		if (!(CheckActual == CheckExpected))                                                  \
			check::Fail(__FILE__, __LINE__,                                                   \
			            std::string(#Actual) + "\n    is       " + check::Show(CheckActual) + \
			                "\n    expected " + check::Show(CheckExpected));                  \
	} while (false)

#define CHECK(Condition)                                              \
	do                                                                \
	{                                                                 \
		if (!(Condition))                                             \
			check::Fail(__FILE__, __LINE__, "not true: " #Condition); \
	} while (false)

// Statement must throw Type, with Part in its message.
#define CHECK_THROWS(Statement, Type, Part)                                                    \
	do                                                                                         \
	{                                                                                          \
		bool CheckThrew = false;                                                               \
		try                                                                                    \
		{                                                                                      \
			Statement;                                                                         \
		}                                                                                      \
		catch (const Type& Error)                                                              \
		{                                                                                      \
			CheckThrew = true;                                                                 \
			if (std::string(Error.what()).find(Part) == std::string::npos)                     \
				check::Fail(__FILE__, __LINE__,                                                \
				            std::string("threw ") + check::Show(Error.what()) + ", without " + \
				                check::Show(Part));                                            \
		}                                                                                      \
		if (!CheckThrew)                                                                       \
			check::Fail(__FILE__, __LINE__, "did not throw " #Type ": " #Statement);           \
	} while (false)
