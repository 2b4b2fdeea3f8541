/*
 * Implements the window helpers once per platform: Win32 calls on Windows, raw xcb requests on X11
 * builds, and a Qt fallback or a no-op elsewhere. Each helper returns early on a null widget.
 */
#include "PlatformWindow.h"

#include <QWidget>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(TALVIK_PLATFORM_X11)
#include <QX11Info>
#include <xcb/xcb.h>
#endif

namespace PlatformWindow {

#if defined(Q_OS_WIN)

void raiseWithoutActivating(QWidget *window)
{
    if (!window)
        return;
    // With SWP_NOSIZE and SWP_NOMOVE set, the zero position and size are ignored.
    SetWindowPos(reinterpret_cast<HWND>(window->winId()), HWND_TOP, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

bool clearPopupDropShadow(QWidget *popup)
{
    if (!popup)
        return false;
    const HWND handle = reinterpret_cast<HWND>(popup->winId());
    const DWORD style = GetClassLongW(handle, GCL_STYLE);
    // When the class has no shadow already, nothing changes, so every call after the first returns
    // false.
    if (!(style & CS_DROPSHADOW))
        return false;
    SetClassLongW(handle, GCL_STYLE, LONG(style & ~DWORD(CS_DROPSHADOW)));
    return true;
}

#else

void raiseWithoutActivating(QWidget *window)
{
    if (!window)
        return;
#if defined(TALVIK_PLATFORM_X11)
    // Only a window that exists on the server can be restacked; asking for winId() would create one.
    if (QX11Info::isPlatformX11() && window->isWindow() && window->internalWinId()) {
        xcb_connection_t *connection = QX11Info::connection();
        const quint32 values[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(connection, xcb_window_t(window->internalWinId()), XCB_CONFIG_WINDOW_STACK_MODE,
                             values);
        // Flushing sends the request to the server now instead of leaving it queued with later
        // ones.
        xcb_flush(connection);
        return;
    }
#endif
    // Used on non-X11 sessions, for child widgets, and for windows that have no native handle yet.
    window->raise();
}

bool clearPopupDropShadow(QWidget *popup)
{
    Q_UNUSED(popup)
    return false;
}

#endif

} // namespace PlatformWindow
