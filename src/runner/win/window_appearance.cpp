#include "window_appearance.h"

#include <windows.h>
// after <windows.h>, which it builds on
#include <dwmapi.h>

namespace WindowsHost {
namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDKs do not name it.
constexpr DWORD immersiveDarkModeAttribute = 20;

// The icon group of velmora_vpn.rc.
constexpr WORD applicationIconId = 101;

HICON loadApplicationIcon(int widthMetric, int heightMetric)
{
    // Shared: the system keeps the handle alive and frees it; sizes from the system
    // metrics are standard sizes, which is what sharing requires.
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(applicationIconId), IMAGE_ICON,
                   GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), LR_SHARED));
}

} // namespace

void applySystemTheme(void *window)
{
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    if (RegGetValueW(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size) != ERROR_SUCCESS)
        return;
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(static_cast<HWND>(window), immersiveDarkModeAttribute, &dark,
                          sizeof(dark));
}

void applyApplicationIcon(void *window)
{
    const auto hwnd = static_cast<HWND>(window);
    if (HICON large = loadApplicationIcon(SM_CXICON, SM_CYICON))
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
    if (HICON compact = loadApplicationIcon(SM_CXSMICON, SM_CYSMICON))
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(compact));
}

void *colourisationChangeTarget(const void *nativeMessage)
{
    const auto *message = static_cast<const MSG *>(nativeMessage);
    if (message == nullptr || message->message != WM_DWMCOLORIZATIONCOLORCHANGED)
        return nullptr;
    return message->hwnd;
}

} // namespace WindowsHost
