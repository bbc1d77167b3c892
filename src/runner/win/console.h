#pragma once

namespace WindowsHost {

// The executable is a GUI program, so it starts without a console. Started from a console
// it attaches to that one; otherwise, under a debugger, it opens its own so that the
// diagnostic lines are visible; otherwise it stays without one.
void setUpConsole();

// Opens a new console and points standard output and standard error at it. Returns false
// when no console could be opened.
bool openDebugConsole();

} // namespace WindowsHost
