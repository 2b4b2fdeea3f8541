#pragma once

#include <QObject>

#include <memory>

class AppMenu;
class ClickThrough;
class GlobalShortcut;
class SpeechRecognition;
class TranslationWindow;
class TrayIcon;

// The program's controls outside its caption windows, wired together: the program's menu on a
// tray icon (or on the title strips' menu button where there is no tray), the caption bar's
// click-through, and the global shortcut Ctrl+Alt+Shift+C that turns click-through off again.
// Click-through is offered while a tray or the shortcut is there to undo it.
class DesktopControls : public QObject
{
    Q_OBJECT

public:
    // window and recognition are not owned and must outlive the controls.
    DesktopControls(TranslationWindow *window, SpeechRecognition *recognition, QObject *parent = nullptr);
    ~DesktopControls() override;

    AppMenu *menu() const { return m_Menu.get(); }
    ClickThrough *clickThrough() const { return m_ClickThrough; }
    GlobalShortcut *shortcut() const { return m_Shortcut; }
    TrayIcon *trayIcon() const { return m_Tray; }

private:
    // Tells the menu what can undo click-through now.
    void updateClickThroughUndo();

    ClickThrough *m_ClickThrough;
    GlobalShortcut *m_Shortcut;
    // A top-level widget: not a child of this object.
    std::unique_ptr<AppMenu> m_Menu;
    TrayIcon *m_Tray;
};
