/*
 * Builds the desktop controls and keeps the menu's click-through entry in step with what can undo
 * it, pushing the tray's visibility and the shortcut's state to the menu at start and whenever the
 * tray shows or hides.
 */
#include "DesktopControls.h"

#include "AppMenu.h"
#include "ClickThrough.h"
#include "GlobalShortcut.h"
#include "SpeechRecognition.h"
#include "TranslationWindow.h"
#include "TrayIcon.h"

DesktopControls::DesktopControls(TranslationWindow *window, SpeechRecognition *recognition, QObject *parent)
    : QObject(parent)
    , m_ClickThrough(new ClickThrough(window, this))
    , m_Shortcut(
          new GlobalShortcut(Qt::Key_C, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, this))
    , m_Menu(std::make_unique<AppMenu>(window, recognition, m_ClickThrough))
    , m_Tray(new TrayIcon(window, m_Menu.get(), recognition->status(), this))
{
    // The shortcut can only turn click-through off, never on.
    connect(m_Shortcut, &GlobalShortcut::sig_Activated, this, [this] { m_ClickThrough->setEnabled(false); });
    connect(m_Tray, &TrayIcon::sig_ShownChanged, this, [this] { updateClickThroughUndo(); });
    updateClickThroughUndo();
}

// Member objects are destroyed before QObject deletes its children, so without the explicit delete
// the menu held by the unique_ptr would go while the tray, which refers to it, still lived.
DesktopControls::~DesktopControls()
{
    // The tray icon refers to the menu.
    delete m_Tray;
    m_Tray = nullptr;
}

void DesktopControls::updateClickThroughUndo()
{
    m_Menu->setClickThroughUndo(m_Tray->isShown(), m_Shortcut->text(), m_Shortcut->isActive());
    // Nothing could turn it off any more: it goes off now.
    if (!m_Tray->isShown() && !m_Shortcut->isActive())
        m_ClickThrough->setEnabled(false);
}
