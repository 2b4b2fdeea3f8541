#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QString>
#include <QVector>

// A key combination that reaches the program whichever window has the keyboard, its own or
// another program's, for as long as this object lives.
//
// X11: a passive grab of the key on the root window (xcb_grab_key), with and without Num Lock
// and Caps Lock, seen by a native event filter; another program that holds the same grab makes
// the X server refuse it (BadAccess), and the shortcut is then not active. Windows:
// RegisterHotKey for the program's thread and its WM_HOTKEY message. Other platforms (and the
// offscreen one): never active.
class GlobalShortcut : public QObject, public QAbstractNativeEventFilter
{
    Q_OBJECT

public:
    // key: a letter (Qt::Key_A to Qt::Key_Z) or a digit (Qt::Key_0 to Qt::Key_9); modifiers:
    // any of Control, Alt, Shift and Meta. The grab is taken here.
    GlobalShortcut(Qt::Key key, Qt::KeyboardModifiers modifiers, QObject *parent = nullptr);
    // Releases the grab.
    ~GlobalShortcut() override;
    GlobalShortcut(const GlobalShortcut &) = delete;
    GlobalShortcut &operator=(const GlobalShortcut &) = delete;

    // Whether the window system took the grab: only then does the shortcut ever come.
    bool isActive() const { return m_Active; }
    // The combination as the user reads it, e.g. "Ctrl+Alt+Shift+C".
    QString text() const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, long *result) override;

signals:
    // The combination was pressed (again for each auto-repeat on X11).
    void sig_Activated();

private:
    bool grab();
    void ungrab();

    Qt::Key m_Key;
    Qt::KeyboardModifiers m_Modifiers;
    bool m_Active = false;
    // X11: the key's code and the modifier states grabbed for it.
    quint32 m_KeyCode = 0;
    QVector<quint16> m_GrabbedStates;
};
