#include "PlatformWindow.h"

#include <QWidget>

// Placeholder until the caption windows land.
namespace PlatformWindow {

void raiseWithoutActivating(QWidget *window)
{
    if (window)
        window->raise();
}

bool clearPopupDropShadow(QWidget *popup)
{
    Q_UNUSED(popup)
    return false;
}

} // namespace PlatformWindow
