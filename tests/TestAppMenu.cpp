/*
 * Tests the program menu built by AppMenu on a real TranslationWindow, with the shared
 * SpeechRecognition singleton and a ClickThrough for the window. The tests cover which entries it
 * offers in each start mode, when click-through may be turned on, how the pause entry tracks the
 * recognizer, how the window entries switch between the main window and the caption bar, and how
 * the title strips' menu button stands in for a missing tray. The tests share the process-wide
 * ConfigManager flag and the recognizer's pause state, so cleanup resets both after each one.
 * Checked states are read after emitting aboutToShow, which refreshes them without opening a
 * popup.
 */
#include "AppMenu.h"
#include "CaptionWindowLookup.h"
#include "ClickThrough.h"
#include "ConfigManager.h"
#include "SpeechRecognition.h"
#include "TestMain.h"
#include "TranslationMiniWindow.h"
#include "TranslationWindow.h"
#include "TrayIcon.h"

#include <QAction>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QToolButton>

using namespace CaptionWindowLookup;

namespace {

// Passed to setClickThroughUndo and then looked for as a substring of the click-through entry's
// tooltip.
const QString kShortcut = QStringLiteral("Ctrl+Alt+Shift+C");

// Searches only the menu's own top-level actions, matching by objectName; returns nullptr when
// none match, so callers verify the result before using it.
QAction *action(const QMenu &menu, const char *name)
{
    for (QAction *candidate : menu.actions()) {
        if (candidate->objectName() == QLatin1String(name))
            return candidate;
    }
    return nullptr;
}

// Looks for the label named status_text anywhere under the window; returns an empty string when
// there is none, so comparisons fail instead of crashing.
QString statusText(const QWidget *window)
{
    const auto *label = window->findChild<QLabel *>(QStringLiteral("status_text"));
    return label ? label->text() : QString();
}

} // namespace

// The program's menu (the tray icon's, or the title strips' menu button's) on a real caption
// window and the process-wide recognizer, which is never started here: no network, no audio.
class TestAppMenu : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void entriesPerMode_data();
    void entriesPerMode();
    void clickThroughNeedsAWayBack_data();
    void clickThroughNeedsAWayBack();
    void pauseFollowsRecognizer();
    void windowEntriesSwitchWindows();
    void menuButtonWithoutTray();
};

// Runs after every test and every data row, so the next one starts in user mode with the
// recognizer unpaused and no windows left over.
void TestAppMenu::cleanup()
{
    ConfigManager::instance()->m_FromCourse = false;
    SpeechRecognition::instance()->setPaused(false);
    deleteAllWindows();
}

// Each row holds the expected object names in menu order; separators are left out because the test
// skips them.
void TestAppMenu::entriesPerMode_data()
{
    QTest::addColumn<bool>("fromCourse");
    QTest::addColumn<QStringList>("entries");
    const QStringList common{QStringLiteral("action_caption_bar"),     QStringLiteral("action_main_window"),
                             QStringLiteral("action_settings"),        QStringLiteral("action_transcripts"),
                             QStringLiteral("action_save_transcript"), QStringLiteral("action_pause"),
                             QStringLiteral("action_click_through")};
    // The quit entry is expected last, after every common entry.
    QTest::newRow("started by the user") << false << common + QStringList{QStringLiteral("action_quit")};
    // A course's windows offer no way to end the program.
    QTest::newRow("started from a course") << true << common;
}

void TestAppMenu::entriesPerMode()
{
    QFETCH(bool, fromCourse);
    QFETCH(QStringList, entries);
    // Set before the window and menu are built, because the entries are compared straight after
    // construction.
    ConfigManager::instance()->m_FromCourse = fromCourse;
    TranslationWindow window;
    ClickThrough clickThrough(&window);
    AppMenu menu(&window, SpeechRecognition::instance(), &clickThrough);

    QStringList shown;
    for (const QAction *entry : menu.actions()) {
        if (!entry->isSeparator()) {
            shown << entry->objectName();
            QVERIFY2(!entry->text().isEmpty(), qPrintable(entry->objectName()));
        }
    }
    // A list comparison, so both the set of entries and their order must match.
    QCOMPARE(shown, entries);
}

void TestAppMenu::clickThroughNeedsAWayBack_data()
{
    QTest::addColumn<bool>("fromTray");
    QTest::addColumn<bool>("shortcutActive");
    QTest::addColumn<bool>("offered");
    // Columns are: tray available, shortcut active, and whether turning click-through on is
    // offered.
    QTest::newRow("tray and shortcut") << true << true << true;
    QTest::newRow("tray only") << true << false << true;
    QTest::newRow("shortcut only") << false << true << true;
    // This is the only row where the entry is disabled, because the user would have no way back.
    QTest::newRow("neither") << false << false << false;
}

void TestAppMenu::clickThroughNeedsAWayBack()
{
    QFETCH(bool, fromTray);
    QFETCH(bool, shortcutActive);
    QFETCH(bool, offered);
    TranslationWindow window;
    // The caption bar is shown and its position recorded, so the test can check that toggling
    // click-through neither hides nor moves it.
    window.switchToMiniWindow();
    TranslationMiniWindow *bar = window.miniWindow();
    const QPoint place = bar->pos();
    ClickThrough clickThrough(&window);
    AppMenu menu(&window, SpeechRecognition::instance(), &clickThrough);
    // Arguments are tray availability, the shortcut's text and whether that shortcut is active.
    menu.setClickThroughUndo(fromTray, kShortcut, shortcutActive);
    QAction *entry = action(menu, "action_click_through");
    QVERIFY(entry);

    QCOMPARE(entry->isEnabled(), offered);
    // The tooltip tells the way back, or why there is none; the shortcut is named either way.
    QCOMPARE(entry->toolTip().contains(kShortcut), shortcutActive || !offered);
    if (!offered)
        return;

    entry->trigger();
    QVERIFY(clickThrough.isEnabled());
    QVERIFY(bar->windowFlags().testFlag(Qt::WindowTransparentForInput));
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->pos(), place);
    // Once on, it can be turned off from the menu even when the way back went away meanwhile.
    menu.setClickThroughUndo(false, kShortcut, false);
    // Emitted by hand so the menu refreshes its entries without a popup appearing.
    emit menu.aboutToShow();
    QVERIFY(entry->isEnabled());
    QVERIFY(entry->isChecked());

    entry->trigger();
    QVERIFY(!clickThrough.isEnabled());
    QVERIFY(!bar->windowFlags().testFlag(Qt::WindowTransparentForInput));
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->pos(), place);
    // Off again with no tray and no shortcut, the entry returns to the disabled state of the
    // "neither" case.
    QVERIFY(!entry->isEnabled());
}

void TestAppMenu::pauseFollowsRecognizer()
{
    SpeechRecognition *recognizer = SpeechRecognition::instance();
    TranslationWindow window;
    window.show();
    ClickThrough clickThrough(&window);
    AppMenu menu(&window, recognizer, &clickThrough);
    QAction *pause = action(menu, "action_pause");
    QVERIFY(pause);
    QVERIFY(pause->isCheckable());
    QVERIFY(!pause->isChecked());

    // Paused from elsewhere: the entry follows.
    recognizer->setPaused(true);
    // The entry is updated by the recognizer's change alone, with no aboutToShow needed.
    QVERIFY(pause->isChecked());
    QCOMPARE(statusText(&window), QStringLiteral("已暂停"));

    // Resumed from the menu.
    pause->trigger();
    QVERIFY(!recognizer->isPaused());
    QVERIFY(!pause->isChecked());
    QVERIFY(statusText(&window) != QStringLiteral("已暂停"));

    // A second trigger pauses again, so the entry works in both directions.
    pause->trigger();
    QVERIFY(recognizer->isPaused());
    QCOMPARE(statusText(&window), QStringLiteral("已暂停"));
}

void TestAppMenu::windowEntriesSwitchWindows()
{
    TranslationWindow window;
    // Starting state: main window maximized, then swapped for the caption bar, so the caption bar
    // entry should be checked.
    window.showMaximized();
    window.switchToMiniWindow();
    TranslationMiniWindow *bar = window.miniWindow();
    ClickThrough clickThrough(&window);
    AppMenu menu(&window, SpeechRecognition::instance(), &clickThrough);
    QAction *captionBar = action(menu, "action_caption_bar");
    QAction *mainWindow = action(menu, "action_main_window");
    emit menu.aboutToShow();
    QVERIFY(captionBar->isChecked());
    QVERIFY(!mainWindow->isChecked());

    // Each window entry shows its own window and hides the other.
    mainWindow->trigger();
    QVERIFY(window.isVisible());
    QVERIFY(!bar->isVisible());
    emit menu.aboutToShow();
    QVERIFY(mainWindow->isChecked());
    QVERIFY(!captionBar->isChecked());

    captionBar->trigger();
    QVERIFY(bar->isVisible());
    QVERIFY(!window.isVisible());
    emit menu.aboutToShow();
    QVERIFY(captionBar->isChecked());
}

void TestAppMenu::menuButtonWithoutTray()
{
    // The offscreen platform has no tray.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    TranslationWindow window;
    window.showMaximized();
    window.switchToMiniWindow();
    window.showMainWindow();
    TranslationMiniWindow *bar = window.miniWindow();
    // Before any menu exists, neither title strip shows a menu button.
    QVERIFY(button(&window, "btn_menu")->isHidden());
    QVERIFY(button(bar, "btn_menu")->isHidden());

    ClickThrough clickThrough(&window);
    AppMenu menu(&window, SpeechRecognition::instance(), &clickThrough);
    // From here on, with a menu and a tray icon that cannot show, both strips are expected to show
    // the button.
    TrayIcon tray(&window, &menu, SpeechRecognition::instance()->status());
    QVERIFY(!tray.isShown());
    // In both title strips, left of the settings button.
    for (const QWidget *strip : {static_cast<const QWidget *>(&window), static_cast<const QWidget *>(bar)}) {
        QToolButton *menuButton = button(strip, "btn_menu");
        QVERIFY(!menuButton->isHidden());
        QVERIFY(!menuButton->icon().isNull());
        QCOMPARE(menuButton->parentWidget(), button(strip, "btn_setting")->parentWidget());
    }
    QToolButton *menuButton = button(&window, "btn_menu");
    // Size and position are checked on the main window's strip only; the button must end strictly
    // before the settings button begins.
    QCOMPARE(menuButton->size(), QSize(20, 20));
    QVERIFY(menuButton->geometry().right() < button(&window, "btn_setting")->geometry().left());

    QTest::mouseClick(menuButton, Qt::LeftButton);
    // Polls the event loop, because the click opens the menu only after events are processed.
    QTRY_VERIFY(menu.isVisible());
    menu.hide();

    // Removing the menu hides the buttons in both strips again.
    window.setAppMenu(nullptr);
    QVERIFY(button(&window, "btn_menu")->isHidden());
    QVERIFY(button(bar, "btn_menu")->isHidden());
}

TALVIK_TEST_MAIN(TestAppMenu)
#include "TestAppMenu.moc"
