// The real program under a real window manager (openbox on Xvfb): the main window is maximised
// each time it is shown, and closing the caption window on screen through the window manager
// (as Alt+F4 or a taskbar's close does: wmctrl -c) ends the program with code 0 within a second,
// its microphone closed, in a course too, and also while a settings window tests the microphone.
#include "ProgramRig.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QElapsedTimer>
#include <cstdio>
#include <memory>

namespace {

const QString kMicrophone = QStringLiteral("testmic");
const QSize kScreen(1920, 1080);

#ifdef TALVIK_SANITIZED
// The leak check at exit takes its time.
constexpr int kExitWithinMs = 5000;
#else
constexpr int kExitWithinMs = 1000;
#endif

// The title strip's buttons, 20 pixels wide, 18 apart, 10 from the right edge: how far the
// centre of each lies left of the window's last column.
constexpr int kLastButton = 19;
constexpr int kSwitchButton = kLastButton + 38;
constexpr int kSettingsButton = kSwitchButton + 38;

} // namespace

class TestDesktopWindows : public QObject
{
    Q_OBJECT

private slots:
    void closedThroughTheWindowManager_data();
    void closedThroughTheWindowManager();
    void mainWindowMaximisedAfterEachSwitch();

private:
    // A program listening to the virtual microphone under openbox.
    bool start(ProgramRig &rig, std::unique_ptr<VirtualMicrophone> &microphone, const QStringList &arguments);
    // The program's visible window of this size (an X window id), or an empty string.
    static QString windowOfSize(const ProgramRig &rig, const QSize &size);
    // Waits until the program's visible window of this size shows; its id, empty after 10 s.
    static QString waitForWindow(const ProgramRig &rig, const QSize &size);
    // The program's visible windows and their geometry, for a failure message.
    static QString describeWindows(const ProgramRig &rig);
    static void click(const ProgramRig &rig, const QPoint &at);
    // The bar's title strip shows while the mouse is over it; then its button is clicked.
    static void clickBarButton(const ProgramRig &rig, int fromRight);
    static bool waitForStreams(ProgramRig &rig, int streams);
    // Closes the window the way a window manager does and checks that the program ends with 0
    // within a second and leaves no recording stream.
    static bool closeEndsProgram(ProgramRig &rig, const QString &window, QString *why);
};

bool TestDesktopWindows::start(ProgramRig &rig, std::unique_ptr<VirtualMicrophone> &microphone,
                               const QStringList &arguments)
{
    if (!rig.startSound({kMicrophone}))
        return false;
    microphone = std::make_unique<VirtualMicrophone>(rig.sound().fifoPath(kMicrophone));
    if (!microphone->start())
        return false;
    microphone->play(VirtualMicrophone::constant(1000, 120000));
    return rig.startServices() && rig.writeConfig(rig.recognition.url()) && rig.startWindowManager() &&
           rig.startProgram(arguments) && waitForStreams(rig, 1);
}

QString TestDesktopWindows::windowOfSize(const ProgramRig &rig, const QSize &size)
{
    for (const QString &window : rig.visibleWindows()) {
        if (rig.geometryOf(window).size() == size)
            return window;
    }
    return QString();
}

QString TestDesktopWindows::waitForWindow(const ProgramRig &rig, const QSize &size)
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QString window = windowOfSize(rig, size);
        if (!window.isEmpty())
            return window;
        QTest::qWait(200);
    }
    return QString();
}

QString TestDesktopWindows::describeWindows(const ProgramRig &rig)
{
    QStringList lines;
    for (const QString &window : rig.visibleWindows()) {
        const QRect rect = rig.geometryOf(window);
        lines << QStringLiteral("%1: %2,%3 %4x%5")
                     .arg(window)
                     .arg(rect.x())
                     .arg(rect.y())
                     .arg(rect.width())
                     .arg(rect.height());
    }
    return QStringLiteral("the program's windows on screen: ") + lines.join(QStringLiteral("; "));
}

void TestDesktopWindows::click(const ProgramRig &rig, const QPoint &at)
{
    rig.xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    QTest::qWait(200);
    rig.xdotool({QStringLiteral("click"), QStringLiteral("1")});
}

void TestDesktopWindows::clickBarButton(const ProgramRig &rig, int fromRight)
{
    const QRect bar = rig.captionBar();
    rig.xdotool(
        {QStringLiteral("mousemove"), QString::number(bar.x() + 600), QString::number(bar.y() + 100)});
    QTest::qWait(800);
    click(rig, QPoint(bar.right() - fromRight, bar.y() + 15));
}

bool TestDesktopWindows::waitForStreams(ProgramRig &rig, int streams)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (rig.recordingStreams() == streams)
            return true;
        QTest::qWait(100);
    }
    return false;
}

bool TestDesktopWindows::closeEndsProgram(ProgramRig &rig, const QString &window, QString *why)
{
    QElapsedTimer sinceClose;
    rig.wmctrl({QStringLiteral("-i"), QStringLiteral("-c"), window});
    sinceClose.start();
    const int code = rig.waitForExit(kExitWithinMs);
    if (code != 0) {
        *why = QStringLiteral("closed through the window manager, the program %1\n%2")
                   .arg(rig.isRunning() ? QStringLiteral("still runs after %1 ms").arg(sinceClose.elapsed())
                                        : QStringLiteral("ended with code %1").arg(code),
                        rig.tail());
        return false;
    }
    std::printf("ended %lld ms after the close request\n", static_cast<long long>(sinceClose.elapsed()));
    if (rig.find(QStringLiteral("QThread: Destroyed")) >= 0) {
        *why = QStringLiteral("a thread was still running at the end\n") + rig.tail();
        return false;
    }
    if (!waitForStreams(rig, 0)) {
        *why = QStringLiteral("a recording stream is left after the program ended");
        return false;
    }
    return true;
}

void TestDesktopWindows::closedThroughTheWindowManager_data()
{
    QTest::addColumn<bool>("fromCourse");
    QTest::addColumn<bool>("mainWindow");
    QTest::newRow("bar") << false << false;
    QTest::newRow("main window") << false << true;
    QTest::newRow("bar, course") << true << false;
    QTest::newRow("main window, course") << true << true;
}

void TestDesktopWindows::closedThroughTheWindowManager()
{
    QFETCH(bool, fromCourse);
    QFETCH(bool, mainWindow);
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    QVERIFY2(start(rig, microphone, fromCourse ? QStringList{QStringLiteral("-from_course")} : QStringList()),
             qPrintable(rig.error()));
    QString window = waitForWindow(rig, QSize(1200, 170));
    QVERIFY2(!window.isEmpty(), "no caption bar on screen");
    if (mainWindow) {
        // The bar's switch button, left of its close button (the last one in a course).
        clickBarButton(rig, fromCourse ? kLastButton : kSwitchButton);
        window = waitForWindow(rig, kScreen);
        QVERIFY2(!window.isEmpty(), qPrintable(QStringLiteral("the main window did not show maximised; ") +
                                               describeWindows(rig)));
        QVERIFY2(windowOfSize(rig, QSize(1200, 170)).isEmpty(), "the bar stayed on screen beside it");
    }
    QString why;
    QVERIFY2(closeEndsProgram(rig, window, &why), qPrintable(why));
}

void TestDesktopWindows::mainWindowMaximisedAfterEachSwitch()
{
    ProgramRig rig;
    std::unique_ptr<VirtualMicrophone> microphone;
    QVERIFY2(start(rig, microphone, {}), qPrintable(rig.error()));
    QVERIFY(!waitForWindow(rig, QSize(1200, 170)).isEmpty());

    QString main;
    for (int round = 0; round < 2; ++round) {
        clickBarButton(rig, kSwitchButton);
        main = waitForWindow(rig, kScreen);
        if (main.isEmpty())
            rig.screenshot(QStringLiteral("/tmp/TestDesktopWindows-switch.png"));
        QVERIFY2(!main.isEmpty(),
                 qPrintable(QStringLiteral("round %1: the main window is not maximised; ").arg(round) +
                            describeWindows(rig)));
        QCOMPARE(rig.geometryOf(main).topLeft(), QPoint(0, 0));
        // Its own switch button, top right.
        click(rig, QPoint(kScreen.width() - 1 - kSwitchButton, 15));
        QVERIFY2(!waitForWindow(rig, QSize(1200, 170)).isEmpty(), "the bar did not come back");
        QVERIFY(windowOfSize(rig, kScreen).isEmpty());
    }

    // Once more to the main window, then its settings window on the audio page with the
    // microphone test running: ending the program stops the test cleanly.
    clickBarButton(rig, kSwitchButton);
    main = waitForWindow(rig, kScreen);
    QVERIFY(!main.isEmpty());
    // The settings button, left of the switch button.
    click(rig, QPoint(kScreen.width() - 1 - kSettingsButton, 15));
    QString settings;
    for (int attempt = 0; attempt < 40 && settings.isEmpty(); ++attempt) {
        settings =
            rig.xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(rig.pid()), QStringLiteral("--name"),
                         QStringLiteral("^Setting$")})
                .section(QLatin1Char('\n'), 0, 0)
                .trimmed();
        QTest::qWait(250);
    }
    QVERIFY2(!settings.isEmpty(), "the settings window did not open");
    const QRect settingsRect = rig.geometryOf(settings);
    // The audio page (second entry of the page list), then its microphone test button.
    click(rig, settingsRect.topLeft() + QPoint(75, 36 + 50 + 25));
    QTest::qWait(500);
    const int before = rig.count(QStringLiteral("startMicTest...."));
    // The page's "Microphone test" link, under the microphone list.
    click(rig, settingsRect.topLeft() + QPoint(220, 111));
    for (int attempt = 0; attempt < 20 && rig.count(QStringLiteral("startMicTest....")) == before; ++attempt)
        QTest::qWait(100);
    if (rig.count(QStringLiteral("startMicTest....")) == before)
        rig.screenshot(QStringLiteral("/tmp/TestDesktopWindows-settings.png"));
    QVERIFY2(rig.count(QStringLiteral("startMicTest....")) > before, "the microphone test did not start");
    QVERIFY2(waitForStreams(rig, 2), "the microphone test has no recording stream of its own");

    QString why;
    QVERIFY2(closeEndsProgram(rig, main, &why), qPrintable(why));
    // Stopped and its thread joined before the end, not cut off by it.
    QVERIFY2(rig.find(QStringLiteral("stopMicTest: the microphone test has stopped")) >= 0,
             qPrintable(rig.tail()));
}

TALVIK_TEST_MAIN(TestDesktopWindows)
#include "TestDesktopWindows.moc"
