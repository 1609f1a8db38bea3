/*
 * Prints its own source. Code holds the whole text with its own literal left empty; the loop
 * builds the escaped form of that text in Code2, and the output line puts it back between the
 * quotes.
 */
#include <iostream>
#include <string>

int main()
{
	std::string Code="#include <iostream>\n#include <string>\n\nint main()\n{\n\tstd::string Code=\"\";\n\tstd::string Code2=\"\";\n\n\tfor(std::string::iterator i=Code.begin(); i!=Code.end(); ++i)\n\t{\n\t\tswitch(*i)\n\t\t{\n\t\t\tcase \'\\n\': Code2 += \"\\\\n\"; break;\n\t\t\tcase \'\\t\': Code2 += \"\\\\t\"; break;\n\t\t\tcase \'\\\"\': Code2 += \"\\\\\\\"\"; break;\n\t\t\tcase \'\\\\\': Code2 += \"\\\\\\\\\"; break;\n\t\t\tcase \'\\\'\': Code2 += \"\\\\\\\'\"; break;\n\t\t\tdefault: Code2 += *i;\n\t\t}\n\t}\n\n\tstd::cout << Code.substr(0, 71) << Code2 << Code.substr(71);\n\tstd::cin.ignore();\n\treturn std::cout ? 0 : 1;\n}";
	std::string Code2="";

	for(std::string::iterator i=Code.begin(); i!=Code.end(); ++i)
	{
		switch(*i)
		{
			case '\n': Code2 += "\\n"; break;
			case '\t': Code2 += "\\t"; break;
			case '\"': Code2 += "\\\""; break;
			case '\\': Code2 += "\\\\"; break;
			case '\'': Code2 += "\\\'"; break;
			default: Code2 += *i;
		}
	}

	// 71 is one past the literal's opening quote: 52 characters through the brace's line, then 19
	// more.
	std::cout << Code.substr(0, 71) << Code2 << Code.substr(71);
	std::cin.ignore();
	return std::cout ? 0 : 1;
}
