#pragma once

#include <QIcon>
#include <QObject>

class QMenu;
class QSystemTrayIcon;
class QTimer;
class ServiceStatus;
class TranslationWindow;

// The program's icon in the desktop's system tray, where there is one: its context menu is the
// program's menu, a click brings the caption window forward, and its tooltip tells the service
// status. Where there is none, the caption windows' title strips get a button for the menu
// instead. A tray that appears later (its program started after this one) or goes away is
// noticed within kTrayCheckIntervalMs, and the icon or the button follows.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    // window, menu and status are not owned and must outlive the icon.
    TrayIcon(TranslationWindow *window, QMenu *menu, ServiceStatus *status, QObject *parent = nullptr);

    // Whether the icon is in a tray now.
    bool isShown() const { return m_Shown; }

    // The program's icon in every size it comes in.
    static QIcon appIcon();

    static constexpr int kTrayCheckIntervalMs = 3000;

signals:
    void sig_ShownChanged(bool shown);

private:
    // Shows the icon while there is a tray, the title strips' menu button otherwise.
    void followTray();
    void updateToolTip();

    TranslationWindow *m_Window;
    QMenu *m_Menu;
    ServiceStatus *m_Status;
    QSystemTrayIcon *m_Icon = nullptr;
    QTimer *m_TrayCheck;
    bool m_Shown = false;
};
