#include "ClickThrough.h"

#include "Logging.h"
#include "TranslationMiniWindow.h"
#include "TranslationWindow.h"

#include <QWindow>

ClickThrough::ClickThrough(TranslationWindow *window, QObject *parent)
    : QObject(parent)
    , m_Window(window)
{}

void ClickThrough::setEnabled(bool enabled)
{
    if (m_Enabled == enabled)
        return;
    m_Enabled = enabled;
    qCInfo(lcWindows) << "clickThrough:" << enabled;
    apply();
    emit sig_Changed(enabled);
}

void ClickThrough::apply()
{
    TranslationMiniWindow *bar = m_Window->miniWindow();
    if (!bar || bar->windowFlags().testFlag(Qt::WindowTransparentForInput) == m_Enabled)
        return;
    Qt::WindowFlags flags = bar->windowFlags();
    flags.setFlag(Qt::WindowTransparentForInput, m_Enabled);
    // Changed in place on the window the bar has: QWidget::setWindowFlags() would recreate it,
    // and a window manager that frames the new window may not take over its input shape (openbox
    // does not), which leaves the frame catching the clicks.
    bar->overrideWindowFlags(flags);
    if (QWindow *window = bar->windowHandle())
        window->setFlags(flags);
}
