#pragma once

class QWidget;

// The few window-system calls that Qt does not offer, behind one small interface.
namespace PlatformWindow {

// Brings a top-level window to the top of the stacking order without activating, moving or
// resizing it. Windows: SetWindowPos with HWND_TOP and SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE.
// X11: a stacking request (configure with stack mode Above, as XRaiseWindow does) on the native
// window, which leaves the input focus alone. Other platforms: QWidget::raise().
void raiseWithoutActivating(QWidget *window);

// Removes the system drop shadow that the window system draws around pop-up windows of the
// popup's kind. Windows: clears CS_DROPSHADOW from the class style of the popup's window class,
// so every later window of that class has no shadow either. Returns whether anything was
// changed. X11 has no per-class drop shadow (a compositor, if any, draws shadows by its own
// rules), so there and elsewhere this does nothing and returns false.
bool clearPopupDropShadow(QWidget *popup);

} // namespace PlatformWindow
