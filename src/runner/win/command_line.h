#pragma once

#include <string>
#include <vector>

namespace WindowsHost {

// The arguments of the process's command line after the program's own name, in order, as
// UTF-8. The C runtime's argv is in the ANSI code page and loses characters outside it, so
// the wide command line is split and converted instead. Empty when the command line cannot
// be split.
std::vector<std::string> commandLineArgumentsUtf8();

// UTF-16 to UTF-8. A null pointer, or text that is not valid UTF-16 (a lone surrogate),
// gives an empty text.
std::string toUtf8(const wchar_t *text);

} // namespace WindowsHost
