/*
 * Checks that PlatformWindow can raise a window without moving it or making it active, and that
 * clearing a popup's drop shadow fails outside Windows. On X11, the real stacking order and input
 * focus are read back from the X server through xcb. Other checks show that a raise does not
 * create a native window for an unshown widget, and that null is accepted.
 */
#include "PlatformWindow.h"
#include "TestMain.h"

#include <QWidget>

#if defined(TALVIK_PLATFORM_X11)
#include <QX11Info>
#include <xcb/xcb.h>
#endif

namespace {

#if defined(TALVIK_PLATFORM_X11)
// The children of the root window, bottom first, as the X server stacks them.
QVector<xcb_window_t> stackingOrder()
{
    xcb_connection_t *connection = QX11Info::connection();
    // xcb allocates the reply, so it must be released with free. A failed query leaves the list
    // empty, and indexOf then returns -1.
    xcb_query_tree_reply_t *reply =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, QX11Info::appRootWindow()), nullptr);
    QVector<xcb_window_t> windows;
    if (reply) {
        const xcb_window_t *children = xcb_query_tree_children(reply);
        for (int i = 0; i < xcb_query_tree_children_length(reply); ++i)
            windows.append(children[i]);
        free(reply);
    }
    return windows;
}

xcb_window_t inputFocus()
{
    xcb_connection_t *connection = QX11Info::connection();
    xcb_get_input_focus_reply_t *reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    // Without a reply the focus counts as XCB_NONE. Calling free on a null reply does nothing.
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    free(reply);
    return focus;
}
#endif

} // namespace

class TestPlatformWindow : public QObject
{
    Q_OBJECT

private slots:
    void raiseKeepsGeometryAndActiveWindow();
    void raiseRestacksOnX11();
    void windowNotYetCreatedStaysSo();
    void dropShadowOutsideWindows();
};

void TestPlatformWindow::raiseKeepsGeometryAndActiveWindow()
{
    QWidget below;
    below.setGeometry(50, 60, 300, 200);
    QWidget above;
    above.setGeometry(100, 100, 300, 200);
    below.show();
    above.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below));
    QVERIFY(QTest::qWaitForWindowExposed(&above));
    // Making the other window active first lets the check below show that raising does not take
    // activation.
    above.activateWindow();
    QTRY_VERIFY(above.isActiveWindow());
    const QRect geometry = below.geometry();

    PlatformWindow::raiseWithoutActivating(&below);
    // Waits so that any asynchronous activation or move by the window manager would have happened
    // before the checks.
    QTest::qWait(200);
    QCOMPARE(below.geometry(), geometry);
    QVERIFY(above.isActiveWindow());
    QVERIFY(!below.isActiveWindow());
}

void TestPlatformWindow::raiseRestacksOnX11()
{
#if defined(TALVIK_PLATFORM_X11)
    if (!QX11Info::isPlatformX11())
        QSKIP("needs an X server (run under Xvfb with QT_QPA_PLATFORM=xcb)");
    QWidget below;
    below.setGeometry(50, 60, 300, 200);
    QWidget above;
    above.setGeometry(100, 100, 300, 200);
    below.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below));
    above.show();
    QVERIFY(QTest::qWaitForWindowExposed(&above));
    above.activateWindow();
    QTRY_VERIFY(above.isActiveWindow());
    const auto belowId = xcb_window_t(below.winId());
    const auto aboveId = xcb_window_t(above.winId());
    QVERIFY(stackingOrder().indexOf(belowId) < stackingOrder().indexOf(aboveId));
    const xcb_window_t focus = inputFocus();

    PlatformWindow::raiseWithoutActivating(&below);
    // The order is read right after the call, with no wait.
    const QVector<xcb_window_t> order = stackingOrder();
    // The window must appear as a direct child of the root for the order comparison to mean
    // anything.
    QVERIFY(order.indexOf(belowId) >= 0);
    QVERIFY(order.indexOf(belowId) > order.indexOf(aboveId));
    QCOMPARE(inputFocus(), focus);
    QTest::qWait(100);
    QVERIFY(above.isActiveWindow());
#else
    QSKIP("not an X11 build");
#endif
}

void TestPlatformWindow::windowNotYetCreatedStaysSo()
{
    QWidget window;
    PlatformWindow::raiseWithoutActivating(&window);
    // A zero internalWinId shows that the raise did not create a native window.
    QVERIFY(!window.internalWinId());
    QVERIFY(!window.isVisible());
    // A null widget must be accepted without a crash.
    PlatformWindow::raiseWithoutActivating(nullptr);
}

void TestPlatformWindow::dropShadowOutsideWindows()
{
#if defined(Q_OS_WIN)
    QSKIP("the class style is the window system's own");
#else
    // Neither X11 nor the other platforms have a per-class shadow to clear.
    QWidget popup(nullptr, Qt::Popup);
    popup.show();
    QVERIFY(!PlatformWindow::clearPopupDropShadow(&popup));
    // Both a shown popup and null return false, since there is no per-class shadow here.
    QVERIFY(!PlatformWindow::clearPopupDropShadow(nullptr));
    popup.hide();
#endif
}

TALVIK_TEST_MAIN(TestPlatformWindow)
#include "TestPlatformWindow.moc"
