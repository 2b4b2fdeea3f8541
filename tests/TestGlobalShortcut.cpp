#include "GlobalShortcut.h"
#include "TestMain.h"

#include <QProcess>
#include <QSignalSpy>

#if defined(TALVIK_PLATFORM_X11)
#include <QX11Info>
#include <cstdlib>
#include <xcb/xcb.h>
#endif

namespace {

constexpr Qt::KeyboardModifiers kModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;

bool onX11()
{
#if defined(TALVIK_PLATFORM_X11)
    return QX11Info::isPlatformX11();
#else
    return false;
#endif
}

// Types keys on the test's X display as a user would (XTEST); whether xdotool ran.
bool type(const QStringList &keys)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys);
    return xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit &&
           xdotool.exitCode() == 0;
}

#if defined(TALVIK_PLATFORM_X11)
// Another client of the X server: it can hold grabs of its own.
class OtherClient
{
public:
    OtherClient()
        : m_Connection(xcb_connect(nullptr, nullptr))
    {}
    ~OtherClient() { xcb_disconnect(m_Connection); }
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;

    // Grabs every key with any modifiers on the root window; whether the server allowed it (it
    // refuses while another client holds a key grab there).
    bool grabAllKeys()
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_Connection)).data->root;
        xcb_generic_error_t *error = xcb_request_check(
            m_Connection, xcb_grab_key_checked(m_Connection, 1, root, XCB_MOD_MASK_ANY, XCB_GRAB_ANY,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }

private:
    xcb_connection_t *m_Connection;
};
#endif

} // namespace

// The global shortcut of the caption bar's click-through, on a real X server (Xvfb) with keys
// typed through XTEST, and on the offscreen platform, where there is none.
class TestGlobalShortcut : public QObject
{
    Q_OBJECT

private slots:
    void text();
    void neverActiveWithoutX11();
    void pressReachesProgram_data();
    void pressReachesProgram();
    void heldByAnotherProgram();
    void releasedWhenDestroyed();
};

void TestGlobalShortcut::text()
{
    const GlobalShortcut shortcut(Qt::Key_C, kModifiers);
    QCOMPARE(shortcut.text(), QStringLiteral("Ctrl+Alt+Shift+C"));
}

void TestGlobalShortcut::neverActiveWithoutX11()
{
    if (onX11())
        QSKIP("on X11");
    const GlobalShortcut shortcut(Qt::Key_C, kModifiers);
    QVERIFY(!shortcut.isActive());
}

void TestGlobalShortcut::pressReachesProgram_data()
{
    QTest::addColumn<QString>("lock"); // a lock key pressed before and after, or none
    QTest::addColumn<QString>("combination");
    QTest::addColumn<int>("activations");
    const QString ours = QStringLiteral("ctrl+alt+shift+c");
    QTest::newRow("the combination") << QString() << ours << 1;
    QTest::newRow("with Caps Lock on") << QStringLiteral("Caps_Lock") << ours << 1;
    QTest::newRow("with Num Lock on") << QStringLiteral("Num_Lock") << ours << 1;
    QTest::newRow("without Shift") << QString() << QStringLiteral("ctrl+alt+c") << 0;
    QTest::newRow("another letter") << QString() << QStringLiteral("ctrl+alt+shift+x") << 0;
}

void TestGlobalShortcut::pressReachesProgram()
{
    if (!onX11())
        QSKIP("needs an X server");
    QFETCH(QString, lock);
    QFETCH(QString, combination);
    QFETCH(int, activations);
    GlobalShortcut shortcut(Qt::Key_C, kModifiers);
    QVERIFY(shortcut.isActive());
    QSignalSpy activated(&shortcut, &GlobalShortcut::sig_Activated);

    if (!lock.isEmpty())
        QVERIFY(type({lock}));
    QVERIFY(type({combination}));
    // A combination that is not ours would have come by now too: the ours after it marks that.
    QVERIFY(type({QStringLiteral("ctrl+alt+shift+c")}));
    if (!lock.isEmpty())
        QVERIFY(type({lock}));
    QTRY_COMPARE(activated.size(), activations + 1);
    QTest::qWait(100);
    QCOMPARE(activated.size(), activations + 1);
}

void TestGlobalShortcut::heldByAnotherProgram()
{
#if defined(TALVIK_PLATFORM_X11)
    if (!onX11())
        QSKIP("needs an X server");
    OtherClient other;
    QVERIFY(other.grabAllKeys());
    const GlobalShortcut refused(Qt::Key_C, kModifiers);
    QVERIFY(!refused.isActive());
#else
    QSKIP("X11 only");
#endif
}

void TestGlobalShortcut::releasedWhenDestroyed()
{
#if defined(TALVIK_PLATFORM_X11)
    if (!onX11())
        QSKIP("needs an X server");
    {
        const GlobalShortcut shortcut(Qt::Key_C, kModifiers);
        QVERIFY(shortcut.isActive());
        OtherClient blocked;
        QVERIFY(!blocked.grabAllKeys());
    }
    OtherClient other;
    QVERIFY(other.grabAllKeys());
#else
    QSKIP("X11 only");
#endif
}

TALVIK_TEST_MAIN(TestGlobalShortcut)
#include "TestGlobalShortcut.moc"
