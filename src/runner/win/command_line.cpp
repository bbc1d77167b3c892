/*
 * Splits the process's wide command line and passes each argument after the program name through
 * toUtf8, which measures the text before converting it.
 */
#include "command_line.h"

#include <windows.h>
// after <windows.h>, which it builds on
#include <shellapi.h>

namespace WindowsHost {

std::string toUtf8(const wchar_t *text)
{
    if (text == nullptr)
        return {};
    // -1: the length includes the terminating null, which is dropped below.
    const int length =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return {};
    // For L"é" length is 3, two bytes for the letter and one for the null; the resize leaves 2.
    std::string utf8(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, utf8.data(), length, nullptr,
                            nullptr) != length)
        return {};
    utf8.resize(static_cast<size_t>(length) - 1);
    return utf8;
}

std::vector<std::string> commandLineArgumentsUtf8()
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr)
        return {};
    std::vector<std::string> utf8;
    utf8.reserve(count > 1 ? static_cast<size_t>(count - 1) : 0);
    // An argument that cannot be converted stays in the list as an empty string, so later ones
    // keep their positions.
    for (int i = 1; i < count; ++i)
        utf8.push_back(toUtf8(arguments[i]));
    LocalFree(arguments);
    return utf8;
}

} // namespace WindowsHost
