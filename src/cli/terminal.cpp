/*
 * Reads one line of standard input as a secret. An EchoOff object keeps the echo off during the
 * read, and its destructor puts the saved mode back on each way out of the function. The prompt
 * appears only when the echo was really turned off, so piped input gets none.
 */
#include "terminal.h"

#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace Terminal {

namespace {

// Turns the terminal's echo off for as long as it lives.
class EchoOff final {
public:
    EchoOff()
    {
#ifdef Q_OS_WIN
        m_input = GetStdHandle(STD_INPUT_HANDLE);
        // GetConsoleMode() fails for a pipe or a file, which leaves m_active false and the input
        // as it was.
        m_active = GetConsoleMode(m_input, &m_mode) &&
                   SetConsoleMode(m_input, m_mode & ~DWORD(ENABLE_ECHO_INPUT));
#else
        m_active = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &m_mode) == 0;
        if (m_active) {
            termios quiet = m_mode;
            quiet.c_lflag &= ~tcflag_t(ECHO);
            // TCSAFLUSH also discards what was typed before the echo went off.
            m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
#endif
    }
    ~EchoOff()
    {
        if (!m_active)
            return;
#ifdef Q_OS_WIN
        SetConsoleMode(m_input, m_mode);
#else
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_mode);
#endif
        // The user's Enter was not echoed, so the line break is written here.
        std::fputs("\n", stderr);
    }
    bool active() const
    {
        return m_active;
    }

private:
    bool m_active = false;
#ifdef Q_OS_WIN
    HANDLE m_input = nullptr;
    DWORD m_mode = 0;
#else
    termios m_mode{};
#endif
};

} // namespace

std::optional<QString> readSecret(const QString &prompt)
{
    EchoOff echoOff;
    if (echoOff.active()) {
        std::fputs(qPrintable(prompt), stderr);
        std::fflush(stderr);
    }
    std::string line;
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // Input with \r\n line ends leaves the \r behind: "abc\r" becomes "abc". An empty line is
    // returned as an empty text, not as nullopt.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

} // namespace Terminal
