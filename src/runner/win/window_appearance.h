#pragma once

// Plain Win32 calls on a top-level window, taken as `void *` (an HWND) so that code
// including Qt needs no <windows.h>.
namespace WindowsHost {

// Dark title bar when the user's apps use the dark mode ("AppsUseLightTheme" is 0), light
// otherwise. When the value cannot be read the title bar is left as it is.
void applySystemTheme(void *window);

// Gives the window the executable's icon (icon group 101), in the sizes the system uses for
// the title bar and the task switcher.
void applyApplicationIcon(void *window);

// For a native message (a MSG), the window it is addressed to when it tells that the
// system's colourisation changed, which is how a switch between light and dark app mode
// arrives; null for any other message.
void *colourisationChangeTarget(const void *nativeMessage);

} // namespace WindowsHost
