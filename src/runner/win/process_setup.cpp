#include "process_setup.h"

#include "console.h"

#include <windows.h>
// after <windows.h>, which it builds on
#include <objbase.h>

namespace WindowsHost {

bool prepareProcess()
{
    setUpConsole();
    // Qt's Windows integration, the shell and the clipboard all expect an apartment-threaded
    // interface thread. Failing here only happens when someone already chose another model;
    // then there is nothing of ours to release later.
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

void finishProcess()
{
    CoUninitialize();
}

} // namespace WindowsHost
