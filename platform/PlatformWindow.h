#pragma once

class QWidget;

namespace PlatformWindow {

// Brings a top-level window to the top of the stacking order without activating, moving or
// resizing it.
void raiseWithoutActivating(QWidget *window);

// Removes the system drop shadow that the window system draws around pop-up windows of the
// popup's kind. Returns whether anything was changed.
bool clearPopupDropShadow(QWidget *popup);

} // namespace PlatformWindow
