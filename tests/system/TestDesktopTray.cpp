// The real program's tray icon and menu under a real window manager (openbox on Xvfb): with a
// tray (trayer) its icon is embedded there and its menu pauses listening (the recording stream
// and the connection close, the status says so) and resumes it; the caption bar's click-through
// lets a click through to the window under the bar until the global shortcut Ctrl+Alt+Shift+C
// turns it off. Without a tray the same menu opens from the bar's title strip, and a tray that
// starts later gets the icon.
#include "ProgramRig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>

namespace {

const QString kMicrophone = QStringLiteral("testmic");

// The menu's entries as the keyboard reaches them from the top (separators are skipped): the
// caption bar, the main window, settings, transcripts, save transcript, pause, click-through.
constexpr int kMainWindowEntry = 2;
constexpr int kPauseEntry = 6;
constexpr int kClickThroughEntry = 7;

// The bar's title strip: its buttons are 20 pixels wide and 18 apart, the last one 10 pixels from
// the right edge: close, switch, settings, then the menu button, whose centre lies this far left
// of the window's last column.
constexpr int kMenuButton = 19 + 3 * 38;

// The program looks for a tray every few seconds.
constexpr int kTrayNoticedWithinMs = 15000;

// Long enough for many reconnect delays to have passed.
constexpr int kQuietWaitMs = 1500;

void mouseTo(const ProgramRig &rig, const QPoint &at)
{
    rig.xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
}

} // namespace

class TestDesktopTray : public QObject
{
    Q_OBJECT

private slots:
    void trayMenuPausesAndClickThroughIsUndone();
    void menuButtonWithoutTray();

private:
    // The program listening to a speaking virtual microphone under openbox, with a tray when asked.
    bool start(ProgramRig &rig, std::unique_ptr<VirtualMicrophone> &microphone, bool tray);
    // The program's tray icon (an X window id), once it shows; empty after 10 s.
    static QString waitForTrayIcon(const ProgramRig &rig);
    // Opens the menu with a click (the button: 1 left, 3 right) at the point and waits until it
    // shows; the pointer then leaves it, so that the keyboard starts at the top.
    static bool openMenu(const ProgramRig &rig, const QPoint &at, int button);
    // Goes down the open menu to the entry and takes it.
    static void choose(const ProgramRig &rig, int entry);
    static bool waitForStreams(ProgramRig &rig, int streams);
    // Presses the left button on the bar's title strip (shown while the mouse is over the bar)
    // and drags it up and left by `by`.
    static void dragBarTitle(const ProgramRig &rig, const QRect &bar, const QPoint &by);
    // The lines the click recorder wrote.
    static QStringList recorded(const QString &file);
};

bool TestDesktopTray::start(ProgramRig &rig, std::unique_ptr<VirtualMicrophone> &microphone, bool tray)
{
    if (!rig.startSound({kMicrophone}))
        return false;
    microphone = std::make_unique<VirtualMicrophone>(rig.sound().fifoPath(kMicrophone));
    if (!microphone->start())
        return false;
    microphone->play(VirtualMicrophone::constant(1000, 120000));
    if (!rig.startServices() || !rig.writeConfig(rig.recognition.url()) || !rig.startWindowManager())
        return false;
    if (tray &&
        !rig.startOnDisplay(QStringLiteral("trayer"),
                            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                             QStringLiteral("right"), QStringLiteral("--widthtype"),
                             QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")}))
        return false;
    return rig.startProgram() && waitForStreams(rig, 1);
}

QString TestDesktopTray::waitForTrayIcon(const ProgramRig &rig)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        for (const QString &window : rig.visibleWindows()) {
            const QRect rect = rig.geometryOf(window);
            if (rect.width() > 0 && rect.width() <= 64 && rect.height() <= 64)
                return window;
        }
        QTest::qWait(200);
    }
    return QString();
}

bool TestDesktopTray::openMenu(const ProgramRig &rig, const QPoint &at, int button)
{
    const int before = rig.visibleWindows().size();
    mouseTo(rig, at);
    QTest::qWait(200);
    rig.xdotool({QStringLiteral("click"), QString::number(button)});
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (rig.visibleWindows().size() > before) {
            mouseTo(rig, QPoint(10, 300));
            QTest::qWait(300);
            return true;
        }
        QTest::qWait(100);
    }
    return false;
}

void TestDesktopTray::choose(const ProgramRig &rig, int entry)
{
    QStringList keys{QStringLiteral("key")};
    for (int i = 0; i < entry; ++i)
        keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    rig.xdotool(keys);
}

bool TestDesktopTray::waitForStreams(ProgramRig &rig, int streams)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (rig.recordingStreams() == streams)
            return true;
        QTest::qWait(100);
    }
    return false;
}

void TestDesktopTray::dragBarTitle(const ProgramRig &rig, const QRect &bar, const QPoint &by)
{
    mouseTo(rig, QPoint(bar.x() + 600, bar.y() + 100));
    QTest::qWait(800);
    const QPoint from(bar.x() + 400, bar.y() + 15);
    mouseTo(rig, from);
    QTest::qWait(200);
    rig.xdotool({QStringLiteral("mousedown"), QStringLiteral("1")});
    QTest::qWait(200);
    for (int step = 1; step <= 3; ++step) {
        mouseTo(rig, from - by * step / 3);
        QTest::qWait(150);
    }
    rig.xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    QTest::qWait(500);
}

QStringList TestDesktopTray::recorded(const QString &file)
{
    QFile lines(file);
    if (!lines.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(lines.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestDesktopTray::trayMenuPausesAndClickThroughIsUndone()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    QVERIFY2(start(rig, microphone, true), qPrintable(rig.error() + rig.tail()));
    QVERIFY2(rig.waitFor(QStringLiteral("systemTray:"), QStringLiteral("shown"), 0, 10000) >= 0,
             qPrintable(rig.tail()));
    const QString icon = waitForTrayIcon(rig);
    QVERIFY2(!icon.isEmpty(), "no tray icon among the program's windows");
    // Embedded in the tray: at the right end of trayer's strip along the top edge.
    const QRect iconRect = rig.geometryOf(icon);
    QVERIFY2(iconRect.top() < 30 && iconRect.left() > 1700,
             qPrintable(QStringLiteral("the icon is at %1,%2").arg(iconRect.x()).arg(iconRect.y())));
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.connections().size() == 1 && !rig.recognition.frames().isEmpty(),
                             20000);

    // Pause: the recording stream and the connection close, and nothing opens them again.
    QVERIFY(openMenu(rig, iconRect.center(), 3));
    choose(rig, kPauseEntry);
    QVERIFY2(rig.waitFor(QStringLiteral("status:"), QStringLiteral("Paused"), 0, 10000) >= 0,
             qPrintable(rig.tail()));
    QVERIFY2(waitForStreams(rig, 0), "the microphone is still recorded");
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.connections().at(0).closedNs >= 0, 10000);
    const int frames = rig.recognition.frames().size();
    QTest::qWait(kQuietWaitMs);
    QCOMPARE(rig.recognition.connections().size(), 1);
    QCOMPARE(rig.recognition.frames().size(), frames);
    QCOMPARE(rig.recordingStreams(), 0);

    // Resume: a new connection with its START frame, and audio on it.
    const int resumedFrom = rig.log().size();
    QVERIFY(openMenu(rig, iconRect.center(), 3));
    choose(rig, kPauseEntry);
    QVERIFY2(waitForStreams(rig, 1), "the microphone is not recorded again");
    QTRY_VERIFY_WITH_TIMEOUT(rig.recognition.connections().size() == 2 &&
                                 rig.recognition.connections().at(1).startFrameOk &&
                                 rig.recognition.frames().last().connection == 1,
                             20000);
    QVERIFY2(rig.waitFor(QStringLiteral("status:"), QStringLiteral("Listening"), resumedFrom, 10000) >= 0,
             qPrintable(rig.tail()));

    // A window under the caption bar that records the clicks it gets.
    const QRect bar = rig.captionBar();
    QVERIFY(!bar.isEmpty());
    QTemporaryDir dir;
    const QString clicks = dir.filePath(QStringLiteral("clicks.txt"));
    const QRect under = bar.adjusted(-100, -150, 100, 0);
    QVERIFY2(rig.startOnDisplay(QStringLiteral(TALVIK_CLICK_RECORDER),
                                {clicks, QString::number(under.x()), QString::number(under.y()),
                                 QString::number(under.width()), QString::number(under.height())}),
             qPrintable(rig.error()));
    QTRY_VERIFY_WITH_TIMEOUT(recorded(clicks).contains(QStringLiteral("ready")), 10000);
    QTest::qWait(500);

    // Click-through on: the press on the bar's title strip reaches the window under it, and the
    // bar stays where it is.
    QVERIFY(openMenu(rig, iconRect.center(), 3));
    choose(rig, kClickThroughEntry);
    QVERIFY2(rig.waitFor(QStringLiteral("clickThrough:"), QStringLiteral("true"), 0, 10000) >= 0,
             qPrintable(rig.tail()));
    QTest::qWait(300);
    dragBarTitle(rig, bar, QPoint(100, 200));
    const QString expected = QStringLiteral("click %1 %2").arg(bar.x() + 400).arg(bar.y() + 15);
    QTRY_VERIFY2_WITH_TIMEOUT(recorded(clicks).contains(expected), qPrintable(recorded(clicks).join(u'|')),
                              5000);
    QCOMPARE(rig.captionBar(), bar);

    // The global shortcut turns it off: the bar takes the mouse again (it is dragged) and the
    // window under it gets nothing.
    const int clicksBefore = recorded(clicks).size();
    rig.xdotool({QStringLiteral("key"), QStringLiteral("ctrl+alt+shift+c")});
    QVERIFY2(rig.waitFor(QStringLiteral("clickThrough:"), QStringLiteral("false"), 0, 10000) >= 0,
             qPrintable(rig.tail()));
    QTest::qWait(300);
    dragBarTitle(rig, bar, QPoint(100, 200));
    QTRY_COMPARE_WITH_TIMEOUT(rig.captionBar(), bar.translated(-100, -200), 5000);
    QCOMPARE(recorded(clicks).size(), clicksBefore);

    // The main window from the menu; minimised, a click on the icon brings it back.
    QVERIFY(openMenu(rig, iconRect.center(), 3));
    choose(rig, kMainWindowEntry);
    QString mainWindow;
    for (int attempt = 0; attempt < 50 && mainWindow.isEmpty(); ++attempt) {
        for (const QString &window : rig.visibleWindows()) {
            if (rig.geometryOf(window).width() > 1500)
                mainWindow = window;
        }
        if (mainWindow.isEmpty())
            QTest::qWait(200);
    }
    QVERIFY2(!mainWindow.isEmpty(), "the main window did not show");
    QTRY_VERIFY_WITH_TIMEOUT(rig.captionBar().isEmpty(), 5000);
    rig.xdotool({QStringLiteral("windowminimize"), mainWindow});
    QTRY_VERIFY_WITH_TIMEOUT(!rig.visibleWindows().contains(mainWindow), 5000);
    mouseTo(rig, iconRect.center());
    QTest::qWait(200);
    rig.xdotool({QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY_WITH_TIMEOUT(rig.visibleWindows().contains(mainWindow), 5000);
}

void TestDesktopTray::menuButtonWithoutTray()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    QVERIFY2(start(rig, microphone, false), qPrintable(rig.error() + rig.tail()));
    QVERIFY2(rig.waitFor(QStringLiteral("systemTray:"), QStringLiteral("none"), 0, 10000) >= 0,
             qPrintable(rig.tail()));
    const QRect bar = rig.captionBar();
    QVERIFY(!bar.isEmpty());

    // The title strip shows while the mouse is over the bar; its menu button opens the menu.
    mouseTo(rig, QPoint(bar.x() + 600, bar.y() + 100));
    QTest::qWait(800);
    QVERIFY2(openMenu(rig, QPoint(bar.right() - kMenuButton, bar.y() + 15), 1), "the menu did not open");
    choose(rig, kPauseEntry);
    QVERIFY2(rig.waitFor(QStringLiteral("status:"), QStringLiteral("Paused"), 0, 10000) >= 0,
             qPrintable(rig.tail()));
    QVERIFY2(waitForStreams(rig, 0), "the microphone is still recorded");

    // A tray that starts later gets the icon.
    const int trayFrom = rig.log().size();
    QVERIFY2(rig.startOnDisplay(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top")}),
             qPrintable(rig.error()));
    QVERIFY2(rig.waitFor(QStringLiteral("systemTray:"), QStringLiteral("shown"), trayFrom,
                         kTrayNoticedWithinMs) >= 0,
             qPrintable(rig.tail()));
    QVERIFY2(!waitForTrayIcon(rig).isEmpty(), "no tray icon among the program's windows");
}

TALVIK_TEST_MAIN(TestDesktopTray)
#include "TestDesktopTray.moc"
