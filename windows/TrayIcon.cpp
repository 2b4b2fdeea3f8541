/*
 * Puts the program's icon in the system tray when one exists and otherwise gives the caption
 * windows a menu button through TranslationWindow::setAppMenu. A timer calls followTray every
 * kTrayCheckIntervalMs, and followTray acts only when tray availability changes, switching between
 * icon and button. The icon is created once and reused, its tooltip is refreshed from
 * ServiceStatus, and a click or double-click brings the caption window forward.
 */
#include "TrayIcon.h"

#include "Logging.h"
#include "ServiceStatus.h"
#include "TranslationWindow.h"

#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

TrayIcon::TrayIcon(TranslationWindow *window, QMenu *menu, ServiceStatus *status, QObject *parent)
    : QObject(parent)
    , m_Window(window)
    , m_Menu(menu)
    , m_Status(status)
    , m_TrayCheck(new QTimer(this))
{
    connect(m_Status, &ServiceStatus::sig_Changed, this, [this] { updateToolTip(); });
    // Asking costs one look at the X server's tray selection owner.
    m_TrayCheck->setInterval(kTrayCheckIntervalMs);
    connect(m_TrayCheck, &QTimer::timeout, this, [this] { followTray(); });
    m_TrayCheck->start();
    // m_Shown starts false, so with no tray followTray returns at once without setting the menu;
    // the check below covers that first case.
    followTray();
    if (!m_Shown) {
        qCInfo(lcWindows) << "systemTray: none, menu button in the title strips";
        m_Window->setAppMenu(m_Menu);
    }
}

QIcon TrayIcon::appIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file = QStringLiteral(":/icons/talvik-captions-%1.png").arg(size);
        if (QFile::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    // Falls back to a single image when none of the sized icons is in the resources.
    if (icon.isNull())
        icon.addFile(QStringLiteral(":/images/icon_microphone.png"));
    return icon;
}

void TrayIcon::followTray()
{
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available == m_Shown)
        return;
    m_Shown = available;
    qCInfo(lcWindows) << "systemTray:" << (available ? "shown" : "none, menu button in the title strips");
    if (available) {
        if (!m_Icon) {
            m_Icon = new QSystemTrayIcon(appIcon(), this);
            m_Icon->setContextMenu(m_Menu);
            connect(m_Icon, &QSystemTrayIcon::activated, this,
                    [this](QSystemTrayIcon::ActivationReason reason) {
                        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                            m_Window->bringCaptionWindowForward();
                    });
            updateToolTip();
        }
        m_Icon->show();
        // With the tray showing, the menu lives in the icon's context menu, so the title strip
        // button is removed.
        m_Window->setAppMenu(nullptr);
    } else {
        if (m_Icon)
            m_Icon->hide();
        m_Window->setAppMenu(m_Menu);
    }
    emit sig_ShownChanged(available);
}

void TrayIcon::updateToolTip()
{
    if (!m_Icon)
        return;
    m_Icon->setToolTip(m_Window->windowTitle() + QLatin1Char('\n') + m_Status->report().text);
}
