#pragma once

namespace WindowsHost {

// Readies the process before Qt starts: the console (see console.h), then COM as a
// single-threaded apartment on this, the interface's, thread. Returns whether COM was
// initialised here, i.e. whether finishProcess() must balance it.
bool prepareProcess();

// Releases COM; call once at exit, only when prepareProcess() returned true.
void finishProcess();

// prepareProcess() for the lifetime of the object: construct it first thing in main() so
// that COM is released after everything Qt owns is gone.
class ProcessScope final {
public:
    ProcessScope() : m_comInitialised(prepareProcess()) {}
    ~ProcessScope()
    {
        if (m_comInitialised)
            finishProcess();
    }
    ProcessScope(const ProcessScope &) = delete;
    ProcessScope &operator=(const ProcessScope &) = delete;

private:
    bool m_comInitialised;
};

} // namespace WindowsHost
