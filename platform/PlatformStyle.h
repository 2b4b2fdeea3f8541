#pragma once

class QStyle;

namespace PlatformWindow {

// The style for the whole application, or nullptr to keep the platform's own.
//
// The windows' tool buttons (title bar buttons, the language button, the settings window's
// close button) are styled only with a transparent background and rely on the Windows look,
// where a tool button's panel is flat until the mouse is over it. Elsewhere Qt's Fusion style
// draws a dark bevelled panel behind each of them; this returns Fusion with flat tool-button
// panels instead, so the buttons look the same as on Windows.
QStyle *createApplicationStyle();

} // namespace PlatformWindow
