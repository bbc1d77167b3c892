#include "console.h"

#include <cstdio>
#include <io.h>
#include <iostream>
#include <windows.h>

namespace WindowsHost {
namespace {

// Points `stream` at the console's output device; if that fails, `descriptor` at least
// follows standard output.
void reopenOnConsole(FILE *stream, int descriptor)
{
    FILE *reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0)
        _dup2(_fileno(stdout), descriptor);
}

// A GUI program's standard streams lead nowhere unless whoever started it redirected them
// (then the descriptor is valid and must be kept, or `> file` would stop working).
bool leadsNowhere(FILE *stream)
{
    return _fileno(stream) < 0;
}

} // namespace

bool openDebugConsole()
{
    if (!AllocConsole())
        return false;
    reopenOnConsole(stdout, 1);
    reopenOnConsole(stderr, 2);
    // Let std::cout and std::cerr write through the reopened streams.
    std::ios::sync_with_stdio();
    return true;
}

void setUpConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Attaching alone does not connect the C streams: without this the command-line
        // commands would print nothing in the console that started them.
        if (leadsNowhere(stdout))
            reopenOnConsole(stdout, 1);
        if (leadsNowhere(stderr))
            reopenOnConsole(stderr, 2);
        std::ios::sync_with_stdio();
        return;
    }
    if (IsDebuggerPresent())
        openDebugConsole();
}

} // namespace WindowsHost
