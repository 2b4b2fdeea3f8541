/*
 * Checks the main caption window and the windows it opens: its form and styling, what it paints,
 * where its buttons and popup sit, how captions follow the shared model, and how closing and
 * switching to and from the mini bar behave. Every test shares the translation model, config
 * manager and recognition singletons, which init resets before each test and cleanup resets again
 * after deleting every caption window. Captions change in two steps, as in the program: the model
 * is filled or edited first, then announce emits the recognition signal that makes the windows
 * refresh. Tests that need a running event loop start it with QCoreApplication::exec and end it by
 * a timer.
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
#include "TranslationWindow.h"

#include <QBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <functional>

using namespace CaptionWindowLookup;

namespace {

// Source and target language codes passed to every model call below.
const QString zh = QStringLiteral("zh");
const QString en = QStringLiteral("en");

// Finds windows the caption windows create themselves, such as setting windows and the mini bar,
// so tests can count them and check that one is reused rather than built again; qobject_cast only
// matches classes that carry the Q_OBJECT macro.
template <typename Window> QList<Window *> topLevels()
{
    QList<Window *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<Window *>(widget))
            found.append(window);
    }
    return found;
}

// The caption model as setting the whole caption HTML would show it in view.
QString differenceFromWholeDocument(const QTextBrowser *view, bool mini)
{
    // The expected document takes the view's default font so that a font difference alone cannot
    // make the two documents differ; an empty result means they match, as the callers check. mini
    // selects the mini bar's form of the caption HTML.
    QTextDocument expected;
    expected.setDefaultFont(view->document()->defaultFont());
    expected.setHtml(TranslationDatas::instance()->toHtml(mini));
    return captionDocumentDifference(&expected, view->document());
}

// Stands in for the recognition engine reporting progress. Several tests announce a default-built
// TranslationData after filling the model and still expect every sentence on screen, so a refresh
// shows the whole model, not only the item announced.
void announce(const TranslationData &data)
{
    emit SpeechRecognition::instance()->sig_RecognitionStatusChanged(data);
}

// Runs pending deleteLater deletions at once, with no event loop, so a QPointer to a closed window
// reads null straight afterwards.
void processDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs the event loop as start-up does, clicking a button from within it; the loop gives up
// with 99 if nothing ends it.
int exitCodeAfterClicking(QToolButton *toClick)
{
    // The zero-delay timer fires only once exec is running, so the click happens inside the loop
    // as it would after start-up; the 20-second timer makes a hang fail the comparison with 99
    // instead of blocking the run.
    QTimer::singleShot(0, toClick, &QToolButton::click);
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    return QCoreApplication::exec();
}

} // namespace

// Each private slot is one test case; the ones ending in _data feed rows to the slot of the same
// name.
class TestTranslationWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void formWidgets_data();
    void formWidgets();
    void formLayout();
    void styleSheets();
    void onlyTitleBarIsPainted();
    void buttonsFollowCourseFlag_data();
    void buttonsFollowCourseFlag();
    void clearButtonKeepsToTheCorner_data();
    void clearButtonKeepsToTheCorner();
    void languagePopupOpensUnderItsButton();
    void clearButtonShowsWelcome();
    void refreshFollowsRecognitionAndScrollsToNewest();
    void captionsMatchWholeDocument();
    void hiddenWindowCatchesUpWhenShown();
    void configChangeWaitsForNextRefresh();
    void settingWindowOpensOnceAndIsRaised();
    void closeButtonEndsEventLoopWithZero();
    void switchToMiniWindowPlacesBarOnce();
    void miniCloseButtonEndsEventLoopWithZero();
    void closedByOtherMeansEndsTheProgram_data();
    void closedByOtherMeansEndsTheProgram();
    void closingAHiddenBarLeavesTheMainWindow();
    void windowsOpenedFromItGoWithIt();
    void maxButtonShowsRefreshedMainWindow();
    void statusInTitleStrip_data();
    void statusInTitleStrip();
    void statusClickOpensServicePage_data();
    void statusClickOpensServicePage();

private:
    // Puts the given number of sentences into the shared model, each fully recognised and
    // translated.
    void fillModel(int sentences);
};

void TestTranslationWindow::init()
{
    // Each test starts with status indicators reset, no captions, no course flag and white caption
    // text; cleanup calls this again so a test's changes cannot reach the next one.
    StatusStates::reset(SpeechRecognition::instance()->status());
    TranslationDatas::instance()->clear();
    ConfigManager::instance()->m_FromCourse = false;
    ConfigManager::instance()->setTextColor(QColor(Qt::white));
}

void TestTranslationWindow::cleanup()
{
    // Deletes every caption window still alive, including any setting windows or mini bars, before
    // the shared state is reset.
    CaptionWindowLookup::deleteAllWindows();
    init();
}

void TestTranslationWindow::fillModel(int sentences)
{
    TranslationDatas *model = TranslationDatas::instance();
    for (int i = 0; i < sentences; ++i) {
        // Each sentence passes through the three stages the program sees: for i = 3, "第3" is shown
        // as still being recognised, then "第3句话。" is finished, then "Sentence 3." is set as its
        // translation.
        const QString sentence = QStringLiteral("第%1句话。").arg(i);
        model->updateRecognizingText(sentence.left(2), zh, en);
        model->finishRecognizedText(sentence, zh, en);
        model->setTranslationResult(sentence, QStringLiteral("Sentence %1.").arg(i), zh, en);
    }
}

void TestTranslationWindow::formWidgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QSize>("minimumSize");
    QTest::addColumn<QSize>("maximumSize");

    const QSize none(0, 0);
    // 16777215 is QWIDGETSIZE_MAX, the maximum Qt gives a widget by default, so these rows mean no
    // maximum was set.
    const QSize largest(16777215, 16777215);
    // Both title rows have a fixed height of 30 pixels while their width stays free.
    QTest::newRow("title area") << "view_title_area"
                                << "QWidget" << QSize(0, 30) << QSize(16777215, 30);
    QTest::newRow("title bar") << "view_title"
                               << "QWidget" << QSize(0, 30) << QSize(16777215, 30);
    QTest::newRow("title") << "label_title"
                           << "QLabel" << none << largest;
    QTest::newRow("language") << "btn_language_setting"
                              << "QToolButton" << QSize(120, 0) << largest;
    QTest::newRow("settings") << "btn_setting"
                              << "QToolButton" << QSize(20, 20) << QSize(20, 20);
    QTest::newRow("minimise") << "btn_window_min"
                              << "QToolButton" << QSize(20, 20) << QSize(20, 20);
    QTest::newRow("maximise") << "btn_window_max_restore"
                              << "QToolButton" << none << largest;
    QTest::newRow("close") << "btn_window_close"
                           << "QToolButton" << QSize(20, 20) << QSize(20, 20);
    QTest::newRow("captions") << "tb_main"
                              << "QTextBrowser" << none << largest;
}

void TestTranslationWindow::formWidgets()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QSize, minimumSize);
    QFETCH(QSize, maximumSize);

    TranslationWindow window;
    // findChild searches all descendants by object name, so the checks depend on those names and
    // not on how deep each widget sits.
    auto *found = window.findChild<QWidget *>(name);
    QVERIFY(found);
    QCOMPARE(QString::fromLatin1(found->metaObject()->className()), className);
    QCOMPARE(found->minimumSize(), minimumSize);
    QCOMPARE(found->maximumSize(), maximumSize);
}

void TestTranslationWindow::formLayout()
{
    TranslationWindow window;
    // The base size 650×164 is also the first size tried in clearButtonKeepsToTheCorner.
    QCOMPARE(window.baseSize(), QSize(650, 164));
    QCOMPARE(window.windowTitle(), QStringLiteral("同声翻译"));
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));

    // The outer layout holds exactly the title area above the captions, with no gap or margin
    // between them and the window's edge.
    auto *outer = qobject_cast<QVBoxLayout *>(window.layout());
    QVERIFY(outer);
    QCOMPARE(outer->spacing(), 0);
    QCOMPARE(outer->contentsMargins(), QMargins());
    QCOMPARE(outer->itemAt(0)->widget(), widget(&window, "view_title_area"));
    QCOMPARE(outer->itemAt(1)->widget(), widget(&window, "tb_main"));

    auto *titleLayout = qobject_cast<QHBoxLayout *>(widget(&window, "view_title")->layout());
    QVERIFY(titleLayout);
    QCOMPARE(titleLayout->spacing(), 18);
    QCOMPARE(titleLayout->contentsMargins(), QMargins(20, 0, 10, 0));
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("label_title"))->text(), QStringLiteral("同声翻译"));

    QToolButton *language = button(&window, "btn_language_setting");
    QCOMPARE(language->text(), QStringLiteral("语言设置"));
    QCOMPARE(language->toolButtonStyle(), Qt::ToolButtonTextOnly);
    for (const char *name : {"btn_setting", "btn_window_min", "btn_window_close"})
        QCOMPARE(button(&window, name)->iconSize(), QSize(20, 20));

    // The captions are a direct child of the window, not of the title area; they never scroll
    // sideways.
    QTextBrowser *captions = captionView(&window);
    QCOMPARE(captions->parentWidget(), &window);
    QCOMPARE(captions->lineWidth(), 0);
    QCOMPARE(captions->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(captions->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    QToolButton *clear = clearButton(&window);
    QCOMPARE(clear->size(), QSize(24, 24));
    QCOMPARE(clear->minimumSize(), QSize(24, 24));
    QCOMPARE(clear->maximumSize(), QSize(24, 24));
    QCOMPARE(clear->iconSize(), QSize(24, 24));
    QVERIFY(!clear->icon().isNull());
}

void TestTranslationWindow::styleSheets()
{
    TranslationWindow window;
    // Style sheets are compared as whole strings, so any change of spacing or order in them fails
    // these checks.
    const QString transparent = QStringLiteral("QWidget{background-color:transparent;}");
    QCOMPARE(window.styleSheet(), transparent);
    QCOMPARE(widget(&window, "view_title_area")->styleSheet(), transparent);
    QCOMPARE(
        widget(&window, "view_title")->styleSheet(),
        QStringLiteral("QWidget{background-color:#15191d;font-size: 13px;font-family: PingFangSC, "
                       "PingFangSC-Regular;font-weight: 400;color: #eaeaec;}QToolButton{background-color:"
                       "transparent;}"));
    QCOMPARE(clearButton(&window)->styleSheet(),
             QStringLiteral("QToolButton{background-color:transparent;}"));
    QCOMPARE(captionView(&window)->styleSheet(), QStringLiteral("border: none;"));
    QCOMPARE(
        button(&window, "btn_language_setting")->styleSheet(),
        QStringLiteral("QToolButton{font-size: 13px;\nfont-family: PingFangSC, PingFangSC-Regular;\nfont-"
                       "weight: 400;\ntext-align: right;\ncolor: #108cff;}\n"));
    // Compared verbatim, including the embedded CSS comment and the runs of spaces inside the
    // scroll bar's style sheet.
    QCOMPARE(
        captionView(&window)->verticalScrollBar()->styleSheet(),
        QStringLiteral("QScrollBar:vertical {              background:transparent;              "
                       "border:0px solid transparent;       border-radius:5px;    width:10px;padding-top:"
                       "1px;    padding-bottom:8px; }                                                      "
                       "           /* 滑动块设置 */                 QScrollBar::handle:vertical {      "
                       "background: #56595e;             border-radius: 5px;          }                  "
                       "              QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{"
                       "background:transparent;border-radius:5px;}QScrollBar::add-line:vertical{border: "
                       "none;background: none;}QScrollBar::sub-line:vertical{border: none;background: "
                       "none;}"));
}

void TestTranslationWindow::onlyTitleBarIsPainted()
{
    // The captions float over whatever lies behind the translucent window: only the title bar
    // has a background.
    TranslationWindow window;
    // At 800×400, (400, 10) falls inside the 30-pixel title bar and must show its colour; the
    // other points lie below the bar, at the left edge, the centre and near the bottom-right
    // corner, and must be fully transparent.
    window.resize(800, 400);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage image = window.grab().toImage();
    QCOMPARE(image.pixelColor(400, 10), QColor(QStringLiteral("#15191d")));
    for (const QPoint &p : {QPoint(5, 40), QPoint(400, 200), QPoint(700, 350)})
        QCOMPARE(qAlpha(image.pixel(p)), 0);
}

void TestTranslationWindow::buttonsFollowCourseFlag_data()
{
    QTest::addColumn<bool>("fromCourse");
    QTest::newRow("ordinary start") << false;
    QTest::newRow("started from a course") << true;
}

void TestTranslationWindow::buttonsFollowCourseFlag()
{
    QFETCH(bool, fromCourse);
    // Set before the window is built, because the test builds it afterwards and then expects the
    // buttons to match the flag.
    ConfigManager::instance()->m_FromCourse = fromCourse;

    TranslationWindow window;
    window.show();
    // The close button is hidden only when started from a course; minimise is hidden in both rows
    // and the other three buttons are always shown.
    QCOMPARE(button(&window, "btn_window_close")->isVisible(), !fromCourse);
    QVERIFY(!button(&window, "btn_window_min")->isVisible());
    QVERIFY(button(&window, "btn_window_max_restore")->isVisible());
    QVERIFY(button(&window, "btn_setting")->isVisible());
    QVERIFY(button(&window, "btn_language_setting")->isVisible());
}

void TestTranslationWindow::clearButtonKeepsToTheCorner_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("form size") << QSize(650, 164);
    QTest::newRow("wide") << QSize(1500, 400);
    QTest::newRow("tall") << QSize(700, 900);
}

void TestTranslationWindow::clearButtonKeepsToTheCorner()
{
    QFETCH(QSize, size);
    TranslationWindow window;
    window.show();
    // Resized after showing so the corner position is checked after a real resize. For 650×164 the
    // expected rectangle is x 650 − 24 − 20 = 606, y 164 − 24 − 18 = 122, size 24×24: 20 pixels
    // from the right edge and 18 from the bottom.
    window.resize(size);
    QCOMPARE(window.size(), size);
    QCOMPARE(clearButton(&window)->geometry(),
             QRect(size.width() - 24 - 20, size.height() - 24 - 18, 24, 24));
}

void TestTranslationWindow::languagePopupOpensUnderItsButton()
{
    TranslationWindow window;
    window.move(100, 50);
    window.resize(1000, 300);
    window.show();
    // The popup already exists, hidden, before the button is first clicked.
    LanguageSettingPopup *popup = languagePopup(&window);
    QVERIFY(popup);
    QVERIFY(popup->isHidden());

    QToolButton *language = button(&window, "btn_language_setting");
    language->click();
    QVERIFY(popup->isVisible());
    // Centred under the button, its top on the title bar's last row (y 29).
    const QPoint expected = window.mapToGlobal(QPoint(language->geometry().center().x() - 137 / 2, 29));
    QCOMPARE(popup->pos(), expected);

    // A click while it is open neither moves nor re-opens it.
    popup->move(3, 4);
    language->click();
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->pos(), QPoint(3, 4));

    // Once hidden, a click shows it again at the computed place, not where it was last moved.
    popup->hide();
    language->click();
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->pos(), expected);
    popup->hide();
}

void TestTranslationWindow::clearButtonShowsWelcome()
{
    fillModel(3);
    TranslationWindow window;
    window.show();
    // An empty announcement makes the window show the three sentences already in the model.
    announce(TranslationData());
    QVERIFY(captionView(&window)->toPlainText().contains(QStringLiteral("Sentence 2.")));

    // Clearing empties the model itself, not only the view, and the view then shows the two-line
    // welcome text.
    clearButton(&window)->click();
    QCOMPARE(TranslationDatas::instance()->count(), 0);
    QCOMPARE(captionView(&window)->toPlainText(),
             QStringLiteral("欢迎使用Talvik同声翻译\nWelcome to Talvik simultaneous translation"));
}

void TestTranslationWindow::refreshFollowsRecognitionAndScrollsToNewest()
{
    // Twenty sentences in an 800×300 window are enough to make the captions scroll, which the
    // maximum check confirms.
    fillModel(20);
    TranslationWindow window;
    window.resize(800, 300);
    window.show();
    QTextBrowser *captions = captionView(&window);
    QScrollBar *scrollBar = captions->verticalScrollBar();

    const TranslationData newest =
        TranslationDatas::instance()->updateRecognizingText(QStringLiteral("最新的一句"), zh, en);
    announce(newest);
    QVERIFY(captions->toPlainText().endsWith(QStringLiteral("最新的一句\n(正在识别...)")));
    QVERIFY(scrollBar->maximum() > 0);
    const int atEnd = scrollBar->value();
    // The first refresh must leave the view within 20 of the scroll maximum; after the reader
    // scrolls away, the next refresh must return to exactly that value.
    QVERIFY(atEnd > scrollBar->maximum() - 20);

    // The reader scrolled up; the next caption brings the view back to the newest.
    scrollBar->setValue(0);
    announce(TranslationDatas::instance()->updateRecognizingText(QStringLiteral("最新的一句话"), zh, en));
    QCOMPARE(scrollBar->value(), atEnd);
    QVERIFY(captions->textCursor().atEnd());
    QVERIFY(captions->viewport()->rect().contains(captions->cursorRect()));
}

void TestTranslationWindow::captionsMatchWholeDocument()
{
    TranslationWindow window;
    window.show();
    TranslationDatas *model = TranslationDatas::instance();
    // The steps interleave partial text, finished sentences, an empty translation, a real one and
    // a failure, and each state of the incrementally updated view must equal a document rebuilt
    // from the whole model.
    const QList<std::function<TranslationData()>> session = {
        [&] { return model->updateRecognizingText(QStringLiteral("今天"), zh, en); },
        [&] { return model->finishRecognizedText(QStringLiteral("今天天气很好。"), zh, en); },
        [&] { return model->updateRecognizingText(QStringLiteral("我们"), zh, en); },
        [&] { return model->setTranslationResult(QStringLiteral("今天天气很好。"), QString(), zh, en); },
        [&] { return model->updateRecognizingText(QStringLiteral("我们去"), zh, en); },
        [&] {
            return model->setTranslationResult(QStringLiteral("今天天气很好。"), QStringLiteral("Nice day."),
                                               zh, en);
        },
        [&] { return model->finishRecognizedText(QStringLiteral("我们去公园。"), zh, en); },
        [&] { return model->setTranslationFailed(QStringLiteral("我们去公园。")); },
    };
    for (int step = 0; step < session.size(); ++step) {
        announce(session.at(step)());
        const QString difference = differenceFromWholeDocument(captionView(&window), false);
        // The failure message names the step, counted from 0, whose view differed.
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("step %1: ").arg(step) + difference));
    }
}

void TestTranslationWindow::hiddenWindowCatchesUpWhenShown()
{
    fillModel(2);
    TranslationWindow window;
    window.show();
    announce(TranslationData());
    // Hidden after one refresh; the HTML saved here is what later announcements must leave
    // untouched while the window is hidden.
    window.hide();
    QTextBrowser *captions = captionView(&window);
    const QString shown = captions->document()->toHtml();

    fillModel(5);
    announce(TranslationData());
    // Seven sentences are now in the model, yet the hidden window's document has not changed.
    QCOMPARE(captions->document()->toHtml(), shown);

    // Showing the window brings it up to the whole model and puts the cursor at the end.
    window.show();
    const QString difference = differenceFromWholeDocument(captions, false);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QVERIFY(captions->textCursor().atEnd());
}

void TestTranslationWindow::configChangeWaitsForNextRefresh()
{
    fillModel(2);
    TranslationWindow window;
    window.show();
    announce(TranslationData());
    QTextBrowser *captions = captionView(&window);
    const QString before = captions->document()->toHtml();

    // A colour change alone leaves the shown document as it was; only the next announcement
    // rebuilds it with the new colour.
    ConfigManager::instance()->setTextColor(QColor(QStringLiteral("#ff8000")));
    QCOMPARE(captions->document()->toHtml(), before);

    announce(TranslationData());
    QVERIFY(captions->document()->toHtml().contains(QStringLiteral("#ff8000")));
    const QString difference = differenceFromWholeDocument(captions, false);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
}

void TestTranslationWindow::settingWindowOpensOnceAndIsRaised()
{
    TranslationWindow window;
    window.show();
    QToolButton *settings = button(&window, "btn_setting");

    settings->click();
    // The first click opens exactly one setting window.
    QCOMPARE(topLevels<SettingWindow>().size(), 1);
    QPointer<SettingWindow> first = topLevels<SettingWindow>().first();
    QVERIFY(first->isVisible());
    first->move(40, 60);
    const QRect geometry = first->geometry();

    // With the main window active again, a second click must reuse the same setting window and
    // keep its geometry; the main window is still active 100 ms later, so the raised setting
    // window does not take focus.
    window.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &window);
    settings->click();
    QCOMPARE(topLevels<SettingWindow>().size(), 1);
    QCOMPARE(topLevels<SettingWindow>().first(), first.data());
    QCOMPARE(first->geometry(), geometry);
    QTest::qWait(100);
    QCOMPARE(QApplication::activeWindow(), &window);

    // Closing deletes the setting window once deferred deletes run; the next click then builds and
    // shows a new one.
    first->close();
    processDeferredDeletes();
    QVERIFY(first.isNull());
    settings->click();
    QCOMPARE(topLevels<SettingWindow>().size(), 1);
    QVERIFY(topLevels<SettingWindow>().first()->isVisible());
}

void TestTranslationWindow::closeButtonEndsEventLoopWithZero()
{
    TranslationWindow window;
    window.show();
    // The close button must end the event loop with exit code 0.
    QCOMPARE(exitCodeAfterClicking(button(&window, "btn_window_close")), 0);
}

void TestTranslationWindow::switchToMiniWindowPlacesBarOnce()
{
    TranslationWindow window;
    // Shown maximised first, so switching back later can be checked to restore the maximised
    // state.
    window.showMaximized();
    window.switchToMiniWindow();
    QVERIFY(window.isHidden());
    QCOMPARE(topLevels<TranslationMiniWindow>().size(), 1);
    QPointer<TranslationMiniWindow> mini = topLevels<TranslationMiniWindow>().first();
    QVERIFY(mini->isVisible());

    // Horizontally centred and 2 pixels above the bottom of the available area, counted from
    // the virtual desktop's origin.
    const QRect available = window.screen()->availableGeometry();
    // Only the available area's width and height are used, not its offset: for 1920×1040 the bar
    // goes to ((1920 − 1200) / 2, 1040 − 170 − 2) = (360, 868).
    QCOMPARE(mini->pos(), QPoint((available.width() - 1200) / 2, available.height() - 170 - 2));

    // After the user moves the bar, switching to the main window and back must reuse the same bar
    // at (40, 30), so the bar is placed only when first built.
    mini->move(40, 30);
    button(mini, "btn_window_max_restore")->click();
    QVERIFY(window.isVisible());
    QVERIFY(window.isMaximized());
    QVERIFY(mini->isHidden());

    button(&window, "btn_window_max_restore")->click();
    QVERIFY(window.isHidden());
    QCOMPARE(topLevels<TranslationMiniWindow>().size(), 1);
    QCOMPARE(topLevels<TranslationMiniWindow>().first(), mini.data());
    QVERIFY(mini->isVisible());
    QCOMPARE(mini->pos(), QPoint(40, 30));
}

void TestTranslationWindow::miniCloseButtonEndsEventLoopWithZero()
{
    TranslationWindow window;
    window.showMaximized();
    window.switchToMiniWindow();
    QPointer<TranslationMiniWindow> mini = topLevels<TranslationMiniWindow>().first();
    // The bar's close button must emit sig_CloseWindow exactly once, end the loop with 0 and leave
    // the bar to be deleted.
    QSignalSpy closing(mini.data(), &TranslationMiniWindow::sig_CloseWindow);

    QCOMPARE(exitCodeAfterClicking(button(mini, "btn_window_close")), 0);
    QCOMPARE(closing.count(), 1);
    processDeferredDeletes();
    QVERIFY(mini.isNull());
}

void TestTranslationWindow::closedByOtherMeansEndsTheProgram_data()
{
    QTest::addColumn<bool>("fromCourse");
    QTest::addColumn<bool>("mainWindowShown");
    // Alt+F4 or a taskbar's close on whichever caption window is on screen; in a course the
    // windows have no close button, and closing them ends the program all the same.
    QTest::newRow("bar") << false << false;
    QTest::newRow("main window") << false << true;
    QTest::newRow("bar, course") << true << false;
    QTest::newRow("main window, course") << true << true;
}

void TestTranslationWindow::closedByOtherMeansEndsTheProgram()
{
    QFETCH(bool, fromCourse);
    QFETCH(bool, mainWindowShown);
    // Set before the window is built; in course rows the windows have no close button, but a close
    // request still has to end the program.
    ConfigManager::instance()->m_FromCourse = fromCourse;
    TranslationWindow window;
    window.showMaximized();
    window.switchToMiniWindow();
    QPointer<TranslationMiniWindow> mini = topLevels<TranslationMiniWindow>().first();
    if (mainWindowShown)
        button(mini, "btn_window_max_restore")->click();
    // The cast gives both branches of the conditional the same type.
    QWidget *onScreen = mainWindowShown ? static_cast<QWidget *>(&window) : mini.data();
    QVERIFY(onScreen->isVisible());

    // What the window system does: a close request, not the window's own button.
    QTimer::singleShot(0, onScreen, [onScreen] { onScreen->close(); });
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestTranslationWindow::closingAHiddenBarLeavesTheMainWindow()
{
    TranslationWindow window;
    window.showMaximized();
    window.switchToMiniWindow();
    QPointer<TranslationMiniWindow> mini = topLevels<TranslationMiniWindow>().first();
    button(mini, "btn_window_max_restore")->click();
    QVERIFY(window.isVisible());

    // The main window is on screen: the program goes on, and the next switch builds a new bar.
    QTimer::singleShot(0, mini.data(), [&mini] { mini->close(); });
    // The loop must still be running when this timer fires 300 ms later, which shows that closing
    // the hidden bar did not end the program.
    QTimer::singleShot(300, [] { QCoreApplication::exit(7); });
    QCOMPARE(QCoreApplication::exec(), 7);
    // The closed bar is deleted, while the main window stays on screen.
    processDeferredDeletes();
    QVERIFY(mini.isNull());
    QVERIFY(window.isVisible());
    // With the old bar gone, switching builds a new visible bar and hides the main window.
    window.switchToMiniWindow();
    QCOMPARE(topLevels<TranslationMiniWindow>().size(), 1);
    QVERIFY(topLevels<TranslationMiniWindow>().first()->isVisible());
    QVERIFY(window.isHidden());
}

void TestTranslationWindow::windowsOpenedFromItGoWithIt()
{
    // Declared outside the block so they can be checked after the window inside it is destroyed.
    QPointer<QWidget> bar;
    QPointer<QWidget> mainSettings;
    QPointer<QWidget> barSettings;
    {
        TranslationWindow window;
        window.showMaximized();
        button(&window, "btn_setting")->click();
        window.switchToMiniWindow();
        bar = topLevels<TranslationMiniWindow>().first();
        button(bar, "btn_setting")->click();
        const QList<SettingWindow *> settings = topLevels<SettingWindow>();
        // One setting window was opened from the main window and one from the bar; both must go
        // with the main window.
        QCOMPARE(settings.size(), 2);
        mainSettings = settings.first();
        barSettings = settings.last();
    }
    // Gone with the main window, without waiting for an event loop that has ended.
    QVERIFY(bar.isNull());
    QVERIFY(mainSettings.isNull());
    QVERIFY(barSettings.isNull());
}

void TestTranslationWindow::maxButtonShowsRefreshedMainWindow()
{
    TranslationWindow window;
    window.showMaximized();
    window.switchToMiniWindow();
    TranslationMiniWindow *mini = topLevels<TranslationMiniWindow>().first();

    // Sentences added while the bar is shown; the bar is compared with the mini form of the
    // caption HTML.
    fillModel(4);
    announce(TranslationData());
    const QString difference = differenceFromWholeDocument(captionView(mini), true);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));

    // The main window was hidden during the update, yet once shown again it must match the whole
    // model.
    button(mini, "btn_window_max_restore")->click();
    QVERIFY(window.isVisible());
    const QString mainDifference = differenceFromWholeDocument(captionView(&window), false);
    QVERIFY2(mainDifference.isEmpty(), qPrintable(mainDifference));
}

void TestTranslationWindow::statusInTitleStrip_data()
{
    // StatusStates supplies the data columns, including the int state fetched below, and one row
    // per indicator state.
    StatusStates::addColumns();
    StatusStates::addRows();
}

void TestTranslationWindow::statusInTitleStrip()
{
    QFETCH(int, state);
    TranslationWindow window;
    window.resize(1200, 400);
    window.show();
    // The recognition status object is driven into the row's state before the indicator is
    // checked.
    StatusStates::drive(SpeechRecognition::instance()->status(), StatusStates::State(state));

    // Every state, all-works included, shows in the title strip after the window title.
    StatusIndicator *status = StatusStates::indicator(&window);
    QVERIFY(status);
    QVERIFY(status->isVisible());
    QVERIFY(StatusStates::showsRow(status));
    QCOMPARE(status->parentWidget(), titleBar(&window));
    QVERIFY(titleBar(&window)->rect().contains(status->geometry()));
    const QRect title = window.findChild<QLabel *>(QStringLiteral("label_title"))->geometry();
    // The indicator must sit in the title bar between the window title and the language button.
    QVERIFY(status->geometry().left() > title.right());
    QVERIFY(status->geometry().right() < button(&window, "btn_language_setting")->geometry().left());
    QVERIFY(StatusStates::textLabel(status)->isVisible());
    // The caption HTML knows nothing of it.
    QVERIFY(!captionView(&window)->toPlainText().contains(StatusStates::textLabel(status)->text()));
}

void TestTranslationWindow::statusClickOpensServicePage_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("settingsOpenBefore");
    QTest::addColumn<bool>("opensServicePage");
    QTest::newRow("recognition: built-in account refused")
        << int(StatusStates::RecognitionAccountNeeded) << false << true;
    QTest::newRow("translation: built-in account refused")
        << int(StatusStates::TranslationAccountNeeded) << false << true;
    QTest::newRow("account needed, settings already open")
        << int(StatusStates::RecognitionAccountNeeded) << true << true;
    // Only refusals of the built-in account open the service page; an account of the user's own,
    // reconnecting or listening does not.
    QTest::newRow("own account refused") << int(StatusStates::RecognitionAccountRefused) << false << false;
    QTest::newRow("reconnecting") << int(StatusStates::ReconnectingHostNotFound) << false << false;
    QTest::newRow("listening") << int(StatusStates::Listening) << false << false;
}

void TestTranslationWindow::statusClickOpensServicePage()
{
    QFETCH(int, state);
    QFETCH(bool, settingsOpenBefore);
    QFETCH(bool, opensServicePage);

    TranslationWindow window;
    window.resize(1200, 400);
    window.show();
    if (settingsOpenBefore)
        button(&window, "btn_setting")->click();
    StatusStates::drive(SpeechRecognition::instance()->status(), StatusStates::State(state));

    // The click lands at (4, 4), just inside the indicator's top-left corner.
    QTest::mouseClick(StatusStates::indicator(&window), Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    const QList<SettingWindow *> settings = topLevels<SettingWindow>();
    // Parsed as (opensServicePage || settingsOpenBefore) ? 1 : 0, so a setting window already open
    // is reused for the service page rather than a second one being built.
    QCOMPARE(settings.size(), opensServicePage || settingsOpenBefore ? 1 : 0);
    if (!opensServicePage)
        return;
    QVERIFY(settings.first()->isVisible());
    // The page shown is checked through its class name, so it must be the service settings page
    // and not merely any visible page.
    const auto *pages = settings.first()->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    QVERIFY(pages);
    QCOMPARE(QString::fromLatin1(pages->currentWidget()->metaObject()->className()),
             QStringLiteral("ServiceSettingWidget"));
}

TALVIK_TEST_MAIN(TestTranslationWindow)
#include "TestTranslationWindow.moc"
