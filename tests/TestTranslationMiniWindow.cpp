/*
 * Checks TranslationMiniWindow, the compact caption bar, by creating it directly and finding its
 * child widgets through CaptionWindowLookup. The bar shares the singletons TranslationDatas,
 * ConfigManager and SpeechRecognition with everything else, so init() and cleanup() reset their
 * state around every test. Enter, leave, press and move events are delivered synchronously with
 * QApplication::sendEvent, and the resulting look is read back as a Look snapshot of style sheet
 * and visibility flags. The status tests drive the shared ServiceStatus through StatusStates and
 * check where the indicator sits relative to the captions.
 */
#include "CaptionDocumentCheck.h"
#include "CaptionWindowLookup.h"
#include "ConfigManager.h"
#include "LanguageSettingPopup.h"
#include "SettingWindow.h"
#include "SpeechRecognition.h"
#include "StatusStates.h"
#include "TestMain.h"
#include "TranslationData.h"
#include "TranslationMiniWindow.h"

#include <QEventLoop>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>

using namespace CaptionWindowLookup;

namespace {

const QString zh = QStringLiteral("zh");
const QString en = QStringLiteral("en");

// Counts top-level mini windows, whether shown or hidden.
int miniWindowCount()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<TranslationMiniWindow *>(widget) ? 1 : 0;
    return count;
}

void enterCaptions(QWidget *window)
{
    // Enters the caption view at (10, 10); the window position (10, 40) is 30 px lower because the
    // view starts below the 30 px title strip.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 40), QPointF(10, 40));
    QApplication::sendEvent(captionView(window), &enter);
}

void leaveWindow(QWidget *window)
{
    // Leave is sent to the window itself, not to the caption view.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window, &leave);
}

void sendMouse(QWidget *window, QEvent::Type type, const QPoint &position, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    // The same point serves as local and window position because the event goes to the window.
    QMouseEvent event(type, position, position, window->mapToGlobal(position), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(window, &event);
}

// Snapshot of what the mouse state changes: the caption style sheet and whether the title bar, the
// clear button and the scroll bar are shown.
struct Look
{
    QString captionSheet;
    bool titleShown;
    bool clearShown;
    bool scrollBarShown;
};

Look lookOf(const TranslationMiniWindow &window)
{
    // isHidden() reflects only each widget's own hide() or show(), so the flags compare the same
    // whatever the state of their ancestors.
    return {captionView(&window)->styleSheet(), !titleBar(&window)->isHidden(),
            !clearButton(&window)->isHidden(), !captionView(&window)->verticalScrollBar()->isHidden()};
}

// The exact style sheet the title bar must carry whenever the clear button is shown.
const QString titleBarSheet = QStringLiteral(
    "QWidget#view_title{background-color:#15191d;font-size: 13px;font-family: PingFangSC, "
    "PingFangSC-Regular;font-weight: 400;color: #eaeaec;border-top-left-radius:15px;border-top-right-radius:"
    "15px;border-width:0px;}QToolButton{background-color:transparent; }QLabel#label_title{font-size: "
    "13px;font-family: PingFangSC, PingFangSC-Regular;font-weight: 400;color: #eaeaec;}");

// Look with the background hidden: all corners rounded, a fixed background, and only the text
// colour varies.
QString hiddenSheet(const QString &color)
{
    return QStringLiteral(
               "QTextBrowser{background-color:#01000000;color:%1;border-width:0;border-style:outset;"
               "border-radius:15px;}")
        .arg(color);
}

// Plain background: the colour comes in #AARRGGBB form and all four corners are rounded.
QString plainSheet(const QString &background, const QString &color)
{
    return QStringLiteral("QTextBrowser{background-color:%1;color:%2;border-width:0;border-style:outset;"
                          "border-radius:15px;}")
        .arg(background, color);
}

// Inside look: only the bottom corners are rounded, because the title bar above rounds the top
// ones, 15 px each in titleBarSheet.
QString insideSheet(const QString &background, const QString &color)
{
    return QStringLiteral("QTextBrowser{background-color:%1;color:%2;border-width:0;border-style:outset;"
                          "border-bottom-right-radius:15px;border-bottom-left-radius:15px;}")
        .arg(background, color);
}

// Enough finished captions that the newest sits on the bottom rows of the view.
void fillCaptions()
{
    // Each sentence is finished and translated at once, so every caption is complete.
    TranslationDatas *model = TranslationDatas::instance();
    for (int i = 0; i < 12; ++i) {
        const QString sentence = QStringLiteral("第%1句话。").arg(i);
        model->finishRecognizedText(sentence, zh, en);
        model->setTranslationResult(sentence, QStringLiteral("Sentence %1.").arg(i), zh, en);
    }
}

ServiceStatus *serviceStatus()
{
    // The shared status object that StatusStates drives and the indicator shows.
    return SpeechRecognition::instance()->status();
}

// A left press on a child, handed on to the bar as a real press would be when the child does not
// take it.
void pressOn(QWidget *child, const QPoint &at)
{
    // Window-relative position for the press, as a real press delivered to the child would carry
    // it.
    const QPoint inWindow = child->mapTo(child->window(), at);
    QMouseEvent press(QEvent::MouseButtonPress, at, inWindow, child->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(child, &press);
}

// The SettingWindows alive at top level, to see whether a click opened one.
QList<SettingWindow *> settingWindows()
{
    QList<SettingWindow *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *settings = qobject_cast<SettingWindow *>(widget))
            found.append(settings);
    }
    return found;
}

} // namespace

class TestTranslationMiniWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void windowProperties();
    void shadowOnCaptions();
    void backgroundStates_data();
    void backgroundStates();
    void enterAndLeave();
    void leaveWithPopupOpenKeepsInsideLook();
    void drag_data();
    void drag();
    void configChangeRestylesAndRefreshesAtOnce();
    void captionsMatchWholeDocument();
    void maxButtonHandsOver();
    void closeButtonClosesWithoutEndingTheLoop();
    void courseStartHasNoCloseButton();
    void statusWithMouseOutside_data();
    void statusWithMouseOutside();
    void statusWithMouseInside();
    void statusClickOpensServicePage();
    void barIsDraggedThroughStatus();
};

void TestTranslationMiniWindow::init()
{
    // Singletons outlive each test, so status, captions and configuration go back to one known
    // state: white text, size 28, hidden background, 70 % alpha, not started from a course.
    StatusStates::reset(serviceStatus());
    TranslationDatas::instance()->clear();
    ConfigManager *config = ConfigManager::instance();
    config->m_FromCourse = false;
    config->setTextColor(QColor(Qt::white));
    config->setTextSize(28);
    config->setHideBackground(true);
    config->setBackgroundAlpha(70);
}

void TestTranslationMiniWindow::cleanup()
{
    // Windows are deleted before the singletons are reset, and calling init() again leaves the
    // defaults in place for whatever runs next.
    CaptionWindowLookup::deleteAllWindows();
    init();
}

void TestTranslationMiniWindow::windowProperties()
{
    // The constructor shows the window itself; no show() call is needed.
    TranslationMiniWindow window;
    QVERIFY(window.isVisible());
    // Fixed size: the minimum and maximum both equal 1200 by 170.
    QCOMPARE(window.size(), QSize(1200, 170));
    QCOMPARE(window.minimumSize(), QSize(1200, 170));
    QCOMPARE(window.maximumSize(), QSize(1200, 170));
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags & Qt::FramelessWindowHint);
    QVERIFY(flags & Qt::WindowStaysOnTopHint);
    // The window type must be exactly Tool, not merely a set of flags that includes it.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));

    // The maximise icon is compared pixel for pixel at 20 by 20 against the resource.
    const QImage maximise = button(&window, "btn_window_max_restore")->icon().pixmap(20, 20).toImage();
    QVERIFY(!maximise.isNull());
    QCOMPARE(maximise, QIcon(QStringLiteral(":/images/icon_window_max.png")).pixmap(20, 20).toImage());
    QVERIFY(!button(&window, "btn_window_min")->isVisible());
}

void TestTranslationMiniWindow::shadowOnCaptions()
{
    TranslationMiniWindow window;
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(captionView(&window)->graphicsEffect());
    QVERIFY(shadow);
    QCOMPARE(shadow->offset(), QPointF(0, 1));
    QCOMPARE(shadow->blurRadius(), 2.0);
    QCOMPARE(shadow->color(), QColor(0, 0, 0, 255));
    QVERIFY(shadow->isEnabled());
}

void TestTranslationMiniWindow::backgroundStates_data()
{
    // Configuration inputs (hideBackground, alpha, mouse inside) and the look they must give.
    QTest::addColumn<bool>("hideBackground");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<bool>("mouseIn");
    QTest::addColumn<QString>("captionSheet");
    QTest::addColumn<bool>("titleShown");
    QTest::addColumn<bool>("clearAndScrollBarShown");

    // The alpha percent becomes the alpha byte of #AARRGGBB, rounded: 30 gives 76.5, rounded to 77
    // = 4d; 50 gives 128 = 80; 70 gives 178.5, rounded to 179 = b3; 100 gives ff; 250 is clamped
    // to ff and -5 to 00.
    const QString white = QStringLiteral("#ffffff");
    // With the background hidden and the mouse outside, the clear button and the scroll bar are
    // hidden too; with a plain background they stay.
    QTest::newRow("hidden background") << true << 70 << false << hiddenSheet(white) << false << false;
    QTest::newRow("plain, 30 %") << false << 30 << false << plainSheet(QStringLiteral("#4d000000"), white)
                                 << false << true;
    QTest::newRow("plain, 50 %") << false << 50 << false << plainSheet(QStringLiteral("#80000000"), white)
                                 << false << true;
    QTest::newRow("plain, 70 %") << false << 70 << false << plainSheet(QStringLiteral("#b3000000"), white)
                                 << false << true;
    QTest::newRow("plain, 100 %") << false << 100 << false << plainSheet(QStringLiteral("#ff000000"), white)
                                  << false << true;
    QTest::newRow("plain, above 100 %")
        << false << 250 << false << plainSheet(QStringLiteral("#ff000000"), white) << false << true;
    QTest::newRow("plain, below 0 %")
        << false << -5 << false << plainSheet(QStringLiteral("#00000000"), white) << false << true;
    // Once the mouse is inside, a hidden background is shown anyway at the configured alpha (70
    // gives b3), together with the title bar.
    QTest::newRow("inside, background hidden until entered")
        << true << 70 << true << insideSheet(QStringLiteral("#b3000000"), white) << true << true;
    QTest::newRow("inside, background shown")
        << false << 30 << true << insideSheet(QStringLiteral("#4d000000"), white) << true << true;
}

void TestTranslationMiniWindow::backgroundStates()
{
    QFETCH(bool, hideBackground);
    QFETCH(int, alpha);
    QFETCH(bool, mouseIn);
    QFETCH(QString, captionSheet);
    QFETCH(bool, titleShown);
    QFETCH(bool, clearAndScrollBarShown);

    ConfigManager::instance()->setHideBackground(hideBackground);
    ConfigManager::instance()->setBackgroundAlpha(alpha);
    // The configuration is set before the window exists, so the constructor already applies it.
    TranslationMiniWindow window;
    if (mouseIn)
        enterCaptions(&window);

    const Look look = lookOf(window);
    QCOMPARE(look.captionSheet, captionSheet);
    QCOMPARE(look.titleShown, titleShown);
    QCOMPARE(look.clearShown, clearAndScrollBarShown);
    QCOMPARE(look.scrollBarShown, clearAndScrollBarShown);
    // The title bar sheet is checked only in rows where the clear button shows.
    if (clearAndScrollBarShown)
        QCOMPARE(titleBar(&window)->styleSheet(), titleBarSheet);
}

void TestTranslationMiniWindow::enterAndLeave()
{
    ConfigManager::instance()->setTextColor(QColor(QStringLiteral("#ffd700")));
    TranslationMiniWindow window;
    const QString gold = QStringLiteral("#ffd700");
    QCOMPARE(lookOf(window).captionSheet, hiddenSheet(gold));

    enterCaptions(&window);
    QCOMPARE(lookOf(window).captionSheet, insideSheet(QStringLiteral("#b3000000"), gold));
    QVERIFY(lookOf(window).titleShown);

    leaveWindow(&window);
    QCOMPARE(lookOf(window).captionSheet, hiddenSheet(gold));
    QVERIFY(!lookOf(window).titleShown);
    QVERIFY(!lookOf(window).clearShown);

    // Without a hidden background, leaving goes back to the rounded plain background.
    ConfigManager::instance()->setHideBackground(false);
    enterCaptions(&window);
    leaveWindow(&window);
    QCOMPARE(lookOf(window).captionSheet, plainSheet(QStringLiteral("#b3000000"), gold));
    QVERIFY(!lookOf(window).titleShown);
    // After leaving with a plain background, the clear button stays visible while the title bar
    // hides.
    QVERIFY(lookOf(window).clearShown);
}

void TestTranslationMiniWindow::leaveWithPopupOpenKeepsInsideLook()
{
    TranslationMiniWindow window;
    enterCaptions(&window);
    // With the language popup open from the title bar, a leave must be ignored while the popup is
    // visible.
    button(&window, "btn_language_setting")->click();
    LanguageSettingPopup *popup = languagePopup(&window);
    QVERIFY(popup->isVisible());

    leaveWindow(&window);
    QVERIFY(lookOf(window).titleShown);
    QCOMPARE(lookOf(window).captionSheet,
             insideSheet(QStringLiteral("#b3000000"), QStringLiteral("#ffffff")));

    // Once the popup is hidden, the next leave takes effect as usual.
    popup->hide();
    leaveWindow(&window);
    QVERIFY(!lookOf(window).titleShown);
    QCOMPARE(lookOf(window).captionSheet, hiddenSheet(QStringLiteral("#ffffff")));
}

void TestTranslationMiniWindow::drag_data()
{
    // The button pressed, where in the window, the buttons held while moving, whether it is
    // released before the move, and whether the window must follow.
    QTest::addColumn<int>("pressed");
    QTest::addColumn<QPoint>("pressAt");
    QTest::addColumn<int>("heldWhileMoving");
    QTest::addColumn<bool>("releaseFirst");
    QTest::addColumn<bool>("moves");

    QTest::newRow("left drag") << int(Qt::LeftButton) << QPoint(100, 10) << int(Qt::LeftButton) << false
                               << true;
    QTest::newRow("left drag from (1, 1)")
        << int(Qt::LeftButton) << QPoint(1, 1) << int(Qt::LeftButton) << false << true;
    // A press on column 0 or row 0 never starts a drag, while one at (1, 1) does.
    QTest::newRow("press on the first column")
        << int(Qt::LeftButton) << QPoint(0, 10) << int(Qt::LeftButton) << false << false;
    QTest::newRow("press on the first row")
        << int(Qt::LeftButton) << QPoint(100, 0) << int(Qt::LeftButton) << false << false;
    QTest::newRow("right button") << int(Qt::RightButton) << QPoint(100, 10) << int(Qt::RightButton) << false
                                  << false;
    // The move must report the left button still held; a move with no button, or one after the
    // release, does nothing.
    QTest::newRow("move with the button up") << int(Qt::LeftButton) << QPoint(100, 10) << 0 << false << false;
    QTest::newRow("move after the release")
        << int(Qt::LeftButton) << QPoint(100, 10) << int(Qt::LeftButton) << true << false;
}

void TestTranslationMiniWindow::drag()
{
    QFETCH(int, pressed);
    QFETCH(QPoint, pressAt);
    QFETCH(int, heldWhileMoving);
    const auto button = Qt::MouseButton(pressed);
    QFETCH(bool, releaseFirst);
    QFETCH(bool, moves);

    TranslationMiniWindow window;
    // The position is read back after move() rather than assumed.
    window.move(300, 400);
    const QPoint start = window.pos();

    sendMouse(&window, QEvent::MouseButtonPress, pressAt, button, button);
    if (releaseFirst)
        sendMouse(&window, QEvent::MouseButtonRelease, pressAt, button, Qt::NoButton);
    // The cursor moves by (57, -31) from the press point.
    const QPoint to = pressAt + QPoint(57, -31);
    sendMouse(&window, QEvent::MouseMove, to, Qt::NoButton, Qt::MouseButtons(heldWhileMoving));

    // The pressed point stays under the cursor.
    const QPoint expected = moves ? start + QPoint(57, -31) : start;
    QCOMPARE(window.pos(), expected);
}

void TestTranslationMiniWindow::configChangeRestylesAndRefreshesAtOnce()
{
    // One pending caption, so the view holds text whose colour can change.
    TranslationDatas::instance()->finishRecognizedText(QStringLiteral("你好。"), zh, en);
    TranslationMiniWindow window;
    // Checked right after the setter with no event processing in between, so the restyle and the
    // re-rendered HTML must both happen synchronously.
    ConfigManager::instance()->setTextColor(QColor(QStringLiteral("#ff8000")));
    QCOMPARE(lookOf(window).captionSheet, hiddenSheet(QStringLiteral("#ff8000")));
    QVERIFY(captionView(&window)->document()->toHtml().contains(QStringLiteral("#ff8000")));

    ConfigManager::instance()->setTextSize(20);
    QTextDocument expected;
    // The expected document gets the view's default font, so the comparison covers content and
    // formats and shows whether the new text size reached the view's document.
    expected.setDefaultFont(captionView(&window)->document()->defaultFont());
    expected.setHtml(TranslationDatas::instance()->toHtml(true));
    const QString difference = captionDocumentDifference(&expected, captionView(&window)->document());
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestTranslationMiniWindow::captionsMatchWholeDocument()
{
    TranslationMiniWindow window;
    TranslationDatas *model = TranslationDatas::instance();
    SpeechRecognition *recognition = SpeechRecognition::instance();
    QTextDocument expected;
    for (int i = 0; i < 12; ++i) {
        const QString sentence = QStringLiteral("第%1句。").arg(i);
        // Each step feeds the model and emits, with the changed entry, the signal the window
        // listens to: first a two-character partial, then the final.
        emit recognition->sig_RecognitionStatusChanged(
            model->updateRecognizingText(sentence.left(2), zh, en));
        emit recognition->sig_RecognitionStatusChanged(model->finishRecognizedText(sentence, zh, en));
        if (i > 0) {
            const QString previous = QStringLiteral("第%1句。").arg(i - 1);
            // The previous sentence is answered, except when i is 4 or 8 (i % 4 == 0), where it
            // fails instead.
            emit recognition->sig_RecognitionStatusChanged(
                i % 4
                    ? model->setTranslationResult(previous, QStringLiteral("Sentence %1.").arg(i - 1), zh, en)
                    : model->setTranslationFailed(previous));
        }
        expected.setDefaultFont(captionView(&window)->document()->defaultFont());
        expected.setHtml(model->toHtml(true));
        const QString difference = captionDocumentDifference(&expected, captionView(&window)->document());
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("sentence %1: ").arg(i) + difference));
        // After every update the view's cursor stays at the end.
        QVERIFY(captionView(&window)->textCursor().atEnd());
    }
}

void TestTranslationMiniWindow::maxButtonHandsOver()
{
    TranslationMiniWindow window;
    // The max button emits sig_MaxWindow once and hides the bar, and no second mini window
    // appears.
    QSignalSpy maximising(&window, &TranslationMiniWindow::sig_MaxWindow);
    button(&window, "btn_window_max_restore")->click();
    QCOMPARE(maximising.count(), 1);
    QVERIFY(window.isHidden());
    // Only the hand-over: the caption window's own switch to a caption bar is not connected.
    QCOMPARE(miniWindowCount(), 1);
}

void TestTranslationMiniWindow::closeButtonClosesWithoutEndingTheLoop()
{
    // Allocated on the heap because WA_DeleteOnClose deletes it; the QPointer shows when that has
    // happened.
    QPointer<TranslationMiniWindow> window = new TranslationMiniWindow;
    QSignalSpy closing(window.data(), &TranslationMiniWindow::sig_CloseWindow);

    // Ending the program is the main window's part; alone, the bar only closes.
    QEventLoop loop;
    // The click runs inside the loop; had closing quit the loop, exec() would return before the
    // 300 ms timer, with a code other than 7.
    QTimer::singleShot(0, button(window, "btn_window_close"), &QToolButton::click);
    QTimer::singleShot(300, &loop, [&loop] { loop.exit(7); });
    QCOMPARE(loop.exec(), 7);
    QCOMPARE(closing.count(), 1);
    // Delivers the deferred delete queued by the close, after which the QPointer is null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(window.isNull());
}

void TestTranslationMiniWindow::courseStartHasNoCloseButton()
{
    // Started from a course: the close button stays hidden even with the mouse inside, while
    // maximise still shows.
    ConfigManager::instance()->m_FromCourse = true;
    TranslationMiniWindow window;
    // Title buttons show only with the mouse inside, so enter first.
    enterCaptions(&window);
    QVERIFY(!button(&window, "btn_window_close")->isVisible());
    QVERIFY(button(&window, "btn_window_max_restore")->isVisible());
}

void TestTranslationMiniWindow::statusWithMouseOutside_data()
{
    // Rows come from StatusStates: a status state, and whether it is a problem that the indicator
    // must show.
    StatusStates::addColumns();
    StatusStates::addRows();
}

void TestTranslationMiniWindow::statusWithMouseOutside()
{
    QFETCH(int, state);
    QFETCH(bool, problem);
    // Twelve translated captions, so the newest sits near the bottom of the view.
    fillCaptions();

    // Both background modes are tried, each with its own window.
    for (const bool hideBackground : {true, false}) {
        ConfigManager::instance()->setHideBackground(hideBackground);
        TranslationMiniWindow window;
        const Look before = lookOf(window);
        StatusStates::drive(serviceStatus(), StatusStates::State(state));

        // The bar itself looks as it did; the captions keep their place and size.
        const Look after = lookOf(window);
        QCOMPARE(after.captionSheet, before.captionSheet);
        QVERIFY(!after.titleShown);
        QCOMPARE(after.clearShown, before.clearShown);
        QTextBrowser *captions = captionView(&window);
        // The view sits below a 30 px strip and is 140 px high, keeping the full 170 px height
        // whatever the status.
        QCOMPARE(captions->geometry(), QRect(0, 30, 1200, 140));

        StatusIndicator *status = StatusStates::indicator(&window);
        QVERIFY(status);
        QCOMPARE(status->isVisible(), problem);
        if (!problem)
            continue;
        QVERIFY(StatusStates::showsRow(status));
        // The label is at least as wide as its size hint, so its text is not cut.
        QVERIFY(StatusStates::textLabel(status)->width() >=
                StatusStates::textLabel(status)->sizeHint().width());
        QVERIFY(window.rect().contains(QRect(status->mapTo(&window, QPoint()), status->size())));

        // The newest caption is on the bottom rows of the view, and the status is not over it
        // (nor over any other caption).
        QVERIFY(captions->textCursor().atEnd());
        const QRect cursor = captions->cursorRect();
        QVERIFY(captions->viewport()->rect().contains(cursor));
        // The bottom of the cursor lies within 60 px of the viewport's bottom edge.
        QVERIFY(cursor.bottom() > captions->viewport()->height() - 60);
        // The whole width of the view, from the top of the newest line down.
        const QRect newestRows(0, cursor.top(), captions->viewport()->width(),
                               captions->viewport()->height() - cursor.top());
        // The indicator's rectangle in viewport coordinates, mapped through its global position.
        const QRect shown(captions->viewport()->mapFromGlobal(status->mapToGlobal(QPoint())), status->size());
        QVERIFY(!shown.intersects(newestRows));
        // Stricter than the check above: the indicator must not touch the viewport at all.
        QVERIFY(!shown.intersects(captions->viewport()->rect()));
    }
}

void TestTranslationMiniWindow::statusWithMouseInside()
{
    TranslationMiniWindow window;
    StatusIndicator *status = StatusStates::indicator(&window);
    // The status is set before entering, so the indicator is already visible when it moves into
    // the title strip.
    StatusStates::drive(serviceStatus(), StatusStates::NoMicrophone);
    enterCaptions(&window);

    // Inside, it sits in the title strip after the title, as in the main window.
    QVERIFY(lookOf(window).titleShown);
    QCOMPARE(status->parentWidget(), titleBar(&window));
    QVERIFY(status->isVisible());
    QVERIFY(titleBar(&window)->rect().contains(status->geometry()));
    QVERIFY(status->geometry().left() >
            window.findChild<QLabel *>(QStringLiteral("label_title"))->geometry().right());
    QCOMPARE(StatusStates::textLabel(status)->text(), QStringLiteral("未找到麦克风"));

    // All works: gone from the bar, inside too.
    serviceStatus()->setMicrophoneOk();
    QVERIFY(!status->isVisible());
    serviceStatus()->setNoMicrophone();
    QVERIFY(status->isVisible());

    // After leaving, the title bar hides but the indicator stays visible above the caption view
    // and keeps following the status.
    leaveWindow(&window);
    QVERIFY(!lookOf(window).titleShown);
    QVERIFY(status->isVisible());
    QVERIFY(status->geometry().bottom() < captionView(&window)->geometry().top());
    serviceStatus()->setMicrophoneOk();
    QVERIFY(!status->isVisible());
}

void TestTranslationMiniWindow::statusClickOpensServicePage()
{
    TranslationMiniWindow window;
    // In this state a click on the indicator opens the settings.
    StatusStates::drive(serviceStatus(), StatusStates::TranslationAccountNeeded);
    StatusIndicator *status = StatusStates::indicator(&window);
    QVERIFY(status->isVisible());
    QCOMPARE(StatusStates::textLabel(status)->text(), QStringLiteral("需要翻译服务账号：点击设置"));

    // With the mouse outside the captions, straight from the floating status.
    QTest::mouseClick(status, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    QCOMPARE(settingWindows().size(), 1);
    SettingWindow *settings = settingWindows().first();
    QVERIFY(settings->isVisible());
    const auto *pages = settings->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    // The page is identified by the class name of the settings stack's current widget.
    QCOMPARE(QString::fromLatin1(pages->currentWidget()->metaObject()->className()),
             QStringLiteral("ServiceSettingWidget"));
}

void TestTranslationMiniWindow::barIsDraggedThroughStatus()
{
    // A problem state that asks for no account, so the indicator only shows the problem.
    StatusStates::drive(serviceStatus(), StatusStates::ReconnectingHostNotFound);
    TranslationMiniWindow window;
    window.move(300, 400);
    StatusIndicator *status = StatusStates::indicator(&window);
    QVERIFY(status->isVisible());

    // Without an account to ask for, a press on the status is a press on the bar.
    pressOn(status, QPoint(5, 5));
    const QPoint pressedAt = status->mapTo(&window, QPoint(5, 5));
    sendMouse(&window, QEvent::MouseMove, pressedAt + QPoint(40, -25), Qt::NoButton, Qt::LeftButton);
    // The window moved by the cursor delta: 300 + 40 = 340 and 400 - 25 = 375, and the press
    // opened no settings window.
    QCOMPARE(window.pos(), QPoint(340, 375));
    QCOMPARE(settingWindows().size(), 0);
}

TALVIK_TEST_MAIN(TestTranslationMiniWindow)
#include "TestTranslationMiniWindow.moc"
