#pragma once

// Everything the desktop entry point needs on Windows: process set-up (process_setup.h), the
// UTF-8 arguments (command_line.h) and the window's integration below.
#include "command_line.h"
#include "process_setup.h"

class QWindow;

namespace WindowsHost {

// Makes the window's title bar follow the system's light or dark app mode, when its native
// window is created and again whenever the user switches the mode, and gives it the
// executable's icon unless Qt was given one. Call after the QApplication exists and before
// the window is shown; the integration lives as long as the window.
void installWindowsIntegration(QWindow *window);

} // namespace WindowsHost
