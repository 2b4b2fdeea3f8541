#include "GlobalShortcut.h"

#include <QCoreApplication>
#include <QKeySequence>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(TALVIK_PLATFORM_X11)
#include <QX11Info>
#include <X11/keysym.h>
#include <cstdlib>
#include <initializer_list>
#include <vector>
#include <xcb/xcb.h>
#endif

namespace {

bool isSupportedKey(Qt::Key key)
{
    return (key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9);
}

#if defined(Q_OS_WIN)

// The program registers this one hot key; the id tells its WM_HOTKEY apart from any other's.
constexpr int kHotKeyId = 0x5443;

// Windows 7 and later; older SDK headers may leave it out.
#ifndef MOD_NOREPEAT
#define MOD_NOREPEAT 0x4000
#endif

UINT windowsModifiers(Qt::KeyboardModifiers modifiers)
{
    UINT result = MOD_NOREPEAT;
    if (modifiers & Qt::ControlModifier)
        result |= MOD_CONTROL;
    if (modifiers & Qt::AltModifier)
        result |= MOD_ALT;
    if (modifiers & Qt::ShiftModifier)
        result |= MOD_SHIFT;
    if (modifiers & Qt::MetaModifier)
        result |= MOD_WIN;
    return result;
}

#elif defined(TALVIK_PLATFORM_X11)

// The keyboard's mapping: which keysyms each keycode produces, and which keycodes make up each of
// the eight modifiers (Shift, Lock, Control, Mod1 to Mod5).
class KeyboardMapping
{
public:
    explicit KeyboardMapping(xcb_connection_t *connection)
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        m_MinKeyCode = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t *keys = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, quint8(count)), nullptr);
        if (keys) {
            m_PerKeyCode = keys->keysyms_per_keycode;
            const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(keys);
            m_KeySyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(keys));
            std::free(keys);
        }
        xcb_get_modifier_mapping_reply_t *modifiers =
            xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
        if (modifiers) {
            m_PerModifier = modifiers->keycodes_per_modifier;
            const xcb_keycode_t *codes = xcb_get_modifier_mapping_keycodes(modifiers);
            m_ModifierKeyCodes.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(modifiers));
            std::free(modifiers);
        }
    }

    // The first keycode whose unshifted or shifted keysym is `sym`; 0 if none.
    xcb_keycode_t keyCode(xcb_keysym_t sym) const
    {
        if (m_PerKeyCode == 0)
            return 0;
        const int columns = qMin(2, m_PerKeyCode);
        for (size_t i = 0; i + m_PerKeyCode <= m_KeySyms.size(); i += m_PerKeyCode) {
            for (int column = 0; column < columns; ++column) {
                if (m_KeySyms[i + column] == sym)
                    return xcb_keycode_t(m_MinKeyCode + i / m_PerKeyCode);
            }
        }
        return 0;
    }

    // The mask of the modifier that one of the keysyms is mapped to; `fallback` if none is.
    quint16 modifierMask(std::initializer_list<xcb_keysym_t> syms, quint16 fallback) const
    {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < m_PerModifier; ++k) {
                const size_t at = size_t(modifier * m_PerModifier + k);
                if (at >= m_ModifierKeyCodes.size() || m_ModifierKeyCodes[at] == 0)
                    continue;
                for (const xcb_keysym_t sym : syms) {
                    if (producesKeySym(m_ModifierKeyCodes[at], sym))
                        return quint16(1u << modifier);
                }
            }
        }
        return fallback;
    }

private:
    bool producesKeySym(xcb_keycode_t code, xcb_keysym_t sym) const
    {
        if (code < m_MinKeyCode || m_PerKeyCode == 0)
            return false;
        const size_t first = size_t(code - m_MinKeyCode) * m_PerKeyCode;
        for (size_t i = first; i < first + m_PerKeyCode && i < m_KeySyms.size(); ++i) {
            if (m_KeySyms[i] == sym)
                return true;
        }
        return false;
    }

    xcb_keycode_t m_MinKeyCode = 0;
    int m_PerKeyCode = 0;
    std::vector<xcb_keysym_t> m_KeySyms;
    int m_PerModifier = 0;
    std::vector<xcb_keycode_t> m_ModifierKeyCodes;
};

#endif

} // namespace

GlobalShortcut::GlobalShortcut(Qt::Key key, Qt::KeyboardModifiers modifiers, QObject *parent)
    : QObject(parent)
    , m_Key(key)
    , m_Modifiers(modifiers)
{
    if (!isSupportedKey(key) || !QCoreApplication::instance())
        return;
    m_Active = grab();
    if (m_Active)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalShortcut::~GlobalShortcut()
{
    if (!m_Active)
        return;
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    ungrab();
}

QString GlobalShortcut::text() const
{
    return QKeySequence(int(m_Modifiers) | int(m_Key)).toString(QKeySequence::NativeText);
}

#if defined(Q_OS_WIN)

bool GlobalShortcut::grab()
{
    // Letters and digits: their virtual-key codes are their upper-case ASCII codes, as Qt's.
    return RegisterHotKey(nullptr, kHotKeyId, windowsModifiers(m_Modifiers), UINT(m_Key)) != 0;
}

void GlobalShortcut::ungrab()
{
    UnregisterHotKey(nullptr, kHotKeyId);
}

bool GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
    if (eventType != "windows_generic_MSG" || !message)
        return false;
    // A hot key registered without a window is posted to the thread's queue, with no window.
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message != WM_HOTKEY || msg->wParam != WPARAM(kHotKeyId))
        return false;
    emit sig_Activated();
    return true;
}

#elif defined(TALVIK_PLATFORM_X11)

bool GlobalShortcut::grab()
{
    if (!QX11Info::isPlatformX11())
        return false;
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t root = xcb_window_t(QX11Info::appRootWindow());
    const KeyboardMapping mapping(connection);
    // Letters and digits: their keysyms are their lower-case ASCII codes.
    const xcb_keysym_t sym = xcb_keysym_t(QChar(int(m_Key)).toLower().unicode());
    m_KeyCode = mapping.keyCode(sym);
    if (m_KeyCode == 0)
        return false;

    quint16 wanted = 0;
    if (m_Modifiers & Qt::ShiftModifier)
        wanted |= XCB_MOD_MASK_SHIFT;
    if (m_Modifiers & Qt::ControlModifier)
        wanted |= XCB_MOD_MASK_CONTROL;
    if (m_Modifiers & Qt::AltModifier)
        wanted |= mapping.modifierMask({XK_Alt_L, XK_Alt_R}, XCB_MOD_MASK_1);
    if (m_Modifiers & Qt::MetaModifier)
        wanted |= mapping.modifierMask({XK_Super_L, XK_Super_R}, XCB_MOD_MASK_4);

    // The X server matches a grab on the exact modifier state: Num Lock and Caps Lock, which the
    // user has on or off, are grabbed in every combination.
    const quint16 numLock = mapping.modifierMask({XK_Num_Lock}, 0);
    QVector<quint16> states{wanted, quint16(wanted | XCB_MOD_MASK_LOCK)};
    if (numLock != 0 && !(wanted & numLock))
        states << quint16(wanted | numLock) << quint16(wanted | numLock | XCB_MOD_MASK_LOCK);

    bool refused = false;
    for (const quint16 state : qAsConst(states)) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(
            connection, 1, root, state, xcb_keycode_t(m_KeyCode), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // BadAccess: another client holds this grab.
        if (xcb_generic_error_t *error = xcb_request_check(connection, cookie)) {
            std::free(error);
            refused = true;
            break;
        }
        m_GrabbedStates << state;
    }
    if (refused) {
        ungrab();
        return false;
    }
    return true;
}

void GlobalShortcut::ungrab()
{
    if (m_GrabbedStates.isEmpty() || !QX11Info::isPlatformX11())
        return;
    xcb_connection_t *connection = QX11Info::connection();
    const xcb_window_t root = xcb_window_t(QX11Info::appRootWindow());
    for (const quint16 state : qAsConst(m_GrabbedStates))
        xcb_ungrab_key(connection, xcb_keycode_t(m_KeyCode), root, state);
    m_GrabbedStates.clear();
    xcb_flush(connection);
}

bool GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(result)
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto *press = static_cast<const xcb_key_press_event_t *>(message);
    // The eight modifier bits only: mouse buttons held and the keyboard group do not matter.
    const quint16 state = press->state & 0xff;
    if (press->detail != m_KeyCode || !m_GrabbedStates.contains(state))
        return false;
    emit sig_Activated();
    return true;
}

#else

bool GlobalShortcut::grab()
{
    return false;
}

void GlobalShortcut::ungrab()
{}

bool GlobalShortcut::nativeEventFilter(const QByteArray &eventType, void *message, long *result)
{
    Q_UNUSED(eventType)
    Q_UNUSED(message)
    Q_UNUSED(result)
    return false;
}

#endif
