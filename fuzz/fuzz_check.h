#pragma once

// Stops a fuzz run at a broken promise of the code under test, with a crash libFuzzer keeps
// the input of (also in the replay build, where the saved inputs run under ctest).
inline void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}
