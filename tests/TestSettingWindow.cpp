/*
 * Tests SettingWindow: its widget tree in both interface languages, its menu entries, page
 * switching and entry restyling, dragging the frameless window by its title strip, what it paints,
 * and that closing deletes it along with the work its pages started. initTestCase starts a sound
 * server with one microphone and waits until that microphone is listed, because the audio page and
 * its mic test capture from it. cleanup resets the interface language and runs pending deferred
 * deletes, so neither a language nor a closed window carries into the next test. Windows are held
 * by a WindowGuard or a QPointer, so a failed check does not leave them open.
 */
#include "CaptionSettingWidget.h"
#include "PulseAudioServer.h"
#include "RecognitionStandIn.h"
#include "ServiceSettingWidget.h"
#include "SettingWindow.h"
#include "SettingsTestSupport.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"
#include "VoiceSettingWidget.h"
#include "VoiceTestThread.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>

namespace {

// These must match exactly the style sheet the window gives an entry that is not current: white
// background and grey text.
const QString kNormalStyle =
    QStringLiteral("QWidget#ItemView{background:#ffffff;}QLabel{color:#474c59;font-size: 14px;}");
// The style sheet for the current entry: light blue background and blue text.
const QString kCurrentStyle =
    QStringLiteral("QWidget#ItemView{background:#f1f7ff;}QLabel{color:#0074ff;font-size: 14px;}");

// Converting to one pixel format lets pixmaps from different sources be compared pixel by pixel.
QImage imageOf(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Loads a resource image for pixel comparison; a missing resource gives a null image.
QImage imageOf(const QString &resource)
{
    return imageOf(QPixmap(resource));
}

// Deletes a settings window that a test left open (it deletes itself only when closed).
struct WindowGuard
{
    // The QPointer becomes null once the window has deleted itself on close, so the destructor's
    // delete then deletes nothing.
    QPointer<SettingWindow> window;
    ~WindowGuard() { delete window.data(); }
};

// Sends the event synchronously to target, without moving the real cursor, so the window's drag
// handling sees exactly the given global position.
void sendMouse(QWidget *target, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               const QPoint &global)
{
    // The local position is derived from the global one, so both agree for wherever target lies on
    // screen.
    const QPointF local = target->mapFromGlobal(global);
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

// The settings window: form, menu, page switching, dragging by the title strip, painting.
class TestSettingWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void form_data();
    void form();
    void menuEntries_data();
    void menuEntries();
    void pageSwitching();
    void clickingMenuSwitchesPage();
    void drag_data();
    void drag();
    void painting();
    void closeButtonDeletesWindow();
    void openCloseDuringMicTest();
    void showServicePage();
    void closedWhileServiceTestRuns();

private:
    // Returns the menu entry at row, or null when the window has no menu list.
    SettingWindow::ListWidgetItem *entry(SettingWindow *window, int row) const;

    // Started once with a single microphone, kMicrophone, for the audio page and the mic test.
    PulseAudioServer m_Server;
    // Switches the interface language for the form and menuEntries rows; cleanup resets it after
    // each test.
    InterfaceLanguage m_Language;
};

const QString kMicrophone = QStringLiteral("desk_mic");

void TestSettingWindow::initTestCase()
{
    // The server must be running before any window looks for microphones.
    QVERIFY2(m_Server.start({kMicrophone}), qPrintable(m_Server.errorString()));
    // Waits until the microphone is listed, so the audio page finds it when it opens.
    QVERIFY2(m_Server.waitUntilQtLists({kMicrophone}), qPrintable(m_Server.errorString()));
}

void TestSettingWindow::cleanup()
{
    // Restores the interface language, so a zh row does not change the texts of later tests.
    m_Language.reset();
    // Deletes objects that were scheduled with deleteLater, such as windows closed during the
    // test, before the next test starts.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

SettingWindow::ListWidgetItem *TestSettingWindow::entry(SettingWindow *window, int row) const
{
    auto *list = window->findChild<QListWidget *>(QStringLiteral("listview_menu"));
    // The cast is unchecked, so it relies on the window filling the menu with ListWidgetItem
    // objects.
    return list ? static_cast<SettingWindow::ListWidgetItem *>(list->item(row)) : nullptr;
}

void TestSettingWindow::form_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("title");
    QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("设置");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Setting");
}

void TestSettingWindow::form()
{
    QFETCH(QString, language);
    QFETCH(QString, title);
    QVERIFY(m_Language.use(language));
    // The window is never shown here; the guard deletes it when the test ends.
    WindowGuard guard{new SettingWindow};
    SettingWindow *window = guard.window;

    QCOMPARE(window->objectName(), QStringLiteral("SettingWindow"));
    // The window has a fixed 560 × 390 size; painting shows the height can grow when its pages
    // need more.
    QCOMPARE(window->size(), QSize(560, 390));
    QCOMPARE(window->windowTitle(), title);
    QVERIFY(window->isWindow());
    QCOMPARE(window->windowType(), Qt::Dialog);
    // Frameless and translucent, so the window's rounded white shape and border come only from its
    // style sheet.
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(
        window->styleSheet(),
        QStringLiteral("QWidget#SettingWindow{background: #ffffff;border: 1px solid #e0e0e0;border-radius: "
                       "9px;}QWidget#line{background:#f2f2f2;}QListView{background:transparent;border:0px;}"
                       "QToolButton{background:transparent;}"));

    // Looks a child up by object name; a missing name gives null, which makes the comparisons
    // below fail.
    const auto widget = [&](const char *name) {
        return window->findChild<QWidget *>(QString::fromLatin1(name));
    };
    auto *outer = qobject_cast<QHBoxLayout *>(window->layout());
    QVERIFY(outer);
    QCOMPARE(outer->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(outer->spacing(), 0);
    // A 1-pixel left margin and no spacing place the menu column at x 1 to 150 and the separator
    // line at x 151 (see painting).
    QCOMPARE(outer->contentsMargins(), QMargins(1, 0, 0, 0));
    QCOMPARE(outer->count(), 3);
    QCOMPARE(outer->itemAt(0)->widget(), widget("widget"));
    QCOMPARE(outer->itemAt(1)->widget(), widget("line"));
    QCOMPARE(outer->itemAt(2)->widget(), widget("widget_2"));

    QCOMPARE(widget("widget")->minimumWidth(), 150);
    QCOMPARE(widget("widget")->maximumWidth(), 150);
    QCOMPARE(widget("widget")->layoutDirection(), Qt::LeftToRight);
    // The 36-pixel top margin starts the menu below the 36-pixel title strip.
    QCOMPARE(widget("widget")->layout()->contentsMargins(), QMargins(0, 36, 0, 0));
    QCOMPARE(widget("widget")->layout()->spacing(), 0);
    QVERIFY(qobject_cast<QListWidget *>(widget("listview_menu")));
    QCOMPARE(widget("widget")->layout()->itemAt(0)->widget(), widget("listview_menu"));
    QVERIFY(widget("widget")->layout()->itemAt(1)->spacerItem());
    QCOMPARE(widget("line")->minimumWidth(), 1);
    QCOMPARE(widget("line")->maximumWidth(), 1);
    QCOMPARE(widget("widget_2")->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(widget("widget_2")->layout()->spacing(), 0);
    QCOMPARE(widget("widget_2")->layout()->itemAt(0)->widget(), widget("title_view"));
    QCOMPARE(widget("widget_2")->layout()->itemAt(1)->widget(), widget("stackedWidget"));
    QCOMPARE(widget("title_view")->minimumHeight(), 36);
    QCOMPARE(widget("title_view")->maximumHeight(), 36);
    QCOMPARE(widget("title_view")->layout()->spacing(), 21);
    // The 10-pixel right margin keeps the close button off the window's right edge.
    QCOMPARE(widget("title_view")->layout()->contentsMargins(), QMargins(0, 0, 10, 0));

    auto *close = window->findChild<QToolButton *>(QStringLiteral("btn_close_window"));
    QVERIFY(close);
    QCOMPARE(close->minimumSize(), QSize(24, 24));
    QCOMPARE(close->maximumSize(), QSize(24, 24));
    QCOMPARE(close->iconSize(), QSize(24, 24));
    QCOMPARE(close->text(), QStringLiteral("..."));
    // The close icon must be the resource image, drawn at 24 × 24.
    QCOMPARE(imageOf(close->icon().pixmap(24, 24)),
             imageOf(QStringLiteral(":/images/icon_window_close2.png")));

    // The pages: the caption page first and shown, the audio page second, the service page third.
    auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    QVERIFY(stack);
    QCOMPARE(stack->count(), 3);
    QVERIFY(qobject_cast<CaptionSettingWidget *>(stack->widget(0)));
    QVERIFY(qobject_cast<VoiceSettingWidget *>(stack->widget(1)));
    QVERIFY(qobject_cast<ServiceSettingWidget *>(stack->widget(2)));
    // The caption page is the one shown when the window opens.
    QCOMPARE(stack->currentIndex(), 0);
    // The window makes no menu entry current by itself.
    QCOMPARE(qobject_cast<QListWidget *>(widget("listview_menu"))->currentRow(), -1);
}

void TestSettingWindow::menuEntries_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("zh") << QStringLiteral("zh")
                        << QStringList({QStringLiteral("字幕设置"), QStringLiteral("音频设置"),
                                        QStringLiteral("服务设置")});
    QTest::newRow("en") << QStringLiteral("en")
                        << QStringList({QStringLiteral("Subtitle settings"), QStringLiteral("Audio settings"),
                                        QStringLiteral("Service settings")});
}

void TestSettingWindow::menuEntries()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);
    QVERIFY(m_Language.use(language));
    WindowGuard guard{new SettingWindow};
    SettingWindow *window = guard.window;
    auto *list = window->findChild<QListWidget *>(QStringLiteral("listview_menu"));
    // One entry for each page, in the same order as the stack.
    QCOMPARE(list->count(), 3);

    const QStringList normalIcons = {QStringLiteral(":/images/icon_caption_setting.png"),
                                     QStringLiteral(":/images/icon_voice_setting.png"),
                                     QStringLiteral(":/images/icon_service_setting.png")};
    const QStringList selectedIcons = {QStringLiteral(":/images/icon_caption_setting_select.png"),
                                       QStringLiteral(":/images/icon_voice_setting_select.png"),
                                       QStringLiteral(":/images/icon_service_setting_select.png")};
    // Checking that both resources load comes first, so a missing image fails here instead of two
    // null images comparing equal.
    for (int row = 0; row < 3; ++row) {
        QVERIFY(!QPixmap(normalIcons.at(row)).isNull());
        QVERIFY(!QPixmap(selectedIcons.at(row)).isNull());
        SettingWindow::ListWidgetItem *item = entry(window, row);
        QCOMPARE(item->m_Text, texts.at(row));
        QCOMPARE(item->m_TextLabel->text(), texts.at(row));
        // The item itself carries no text; the visible text is m_TextLabel inside m_ItemWidget.
        QCOMPARE(item->text(), QString());
        // Each entry is 50 pixels high; a width of 0 leaves the width to the list.
        QCOMPARE(item->sizeHint(), QSize(0, 50));
        // The entry's own widget is what the list shows in that row.
        QCOMPARE(list->itemWidget(item), item->m_ItemWidget);
        QCOMPARE(item->m_ItemWidget->objectName(), QStringLiteral("ItemView"));
        QCOMPARE(item->m_ItemWidget->styleSheet(), kNormalStyle);
        QCOMPARE(imageOf(item->m_NormalIcon), imageOf(normalIcons.at(row)));
        QCOMPARE(imageOf(item->m_SelectedIcon), imageOf(selectedIcons.at(row)));
        // Every entry starts with its normal icon and normal style.
        QCOMPARE(imageOf(item->m_IconLabel->pixmap(Qt::ReturnByValue)), imageOf(normalIcons.at(row)));
        QCOMPARE(item->m_IconLabel->minimumSize(), QSize(20, 20));
        QCOMPARE(item->m_IconLabel->maximumSize(), QSize(20, 20));
        // The 20 × 20 label scales the icon to fit its size.
        QVERIFY(item->m_IconLabel->hasScaledContents());

        // stretch, icon, 10 px, text, stretch
        auto *layout = qobject_cast<QHBoxLayout *>(item->m_ItemWidget->layout());
        QVERIFY(layout);
        QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(layout->spacing(), 0);
        QCOMPARE(layout->count(), 5);
        QCOMPARE(layout->stretch(0), 1);
        QCOMPARE(layout->itemAt(1)->widget(), item->m_IconLabel);
        // The fixed 10-pixel gap between icon and text.
        QCOMPARE(layout->itemAt(2)->spacerItem()->sizeHint().width(), 10);
        QCOMPARE(layout->itemAt(3)->widget(), item->m_TextLabel);
        QCOMPARE(layout->stretch(4), 1);
    }
}

void TestSettingWindow::pageSwitching()
{
    WindowGuard guard{new SettingWindow};
    SettingWindow *window = guard.window;
    auto *list = window->findChild<QListWidget *>(QStringLiteral("listview_menu"));
    auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    SettingWindow::ListWidgetItem *caption = entry(window, 0);
    SettingWindow::ListWidgetItem *audio = entry(window, 1);

    // An entry looks current only when both its style sheet and its shown icon match the current
    // state, and looks normal only when both match the normal state.
    const auto looksCurrent = [](SettingWindow::ListWidgetItem *item, bool current) {
        return item->m_ItemWidget->styleSheet() == (current ? kCurrentStyle : kNormalStyle) &&
               imageOf(item->m_IconLabel->pixmap(Qt::ReturnByValue)) ==
                   imageOf(current ? item->m_SelectedIcon : item->m_NormalIcon);
    };

    // Setting the current row alone must switch the page and restyle both entries.
    list->setCurrentRow(1);
    QVERIFY(qobject_cast<VoiceSettingWidget *>(stack->currentWidget()));
    QVERIFY(looksCurrent(audio, true));
    QVERIFY(looksCurrent(caption, false));

    // Going back restyles the audio entry as normal and the caption entry as current.
    list->setCurrentRow(0);
    QVERIFY(qobject_cast<CaptionSettingWidget *>(stack->currentWidget()));
    QVERIFY(looksCurrent(caption, true));
    QVERIFY(looksCurrent(audio, false));

    // A second switch checks that the change works repeatedly, not only the first time.
    list->setCurrentRow(1);
    QCOMPARE(stack->currentIndex(), 1);
    QVERIFY(looksCurrent(audio, true));
    QVERIFY(looksCurrent(caption, false));
}

void TestSettingWindow::clickingMenuSwitchesPage()
{
    WindowGuard guard{new SettingWindow};
    SettingWindow *window = guard.window;
    // Shown and exposed, so clicks reach the list and grab() returns what is drawn.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    auto *list = window->findChild<QListWidget *>(QStringLiteral("listview_menu"));
    auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));

    // Entry backgrounds as drawn: the current one light blue, the other white.
    const auto background = [&](int row) {
        // Samples 5 pixels inside the entry's top-left corner, mapped from viewport to window
        // coordinates and read from a grab of the whole window. If the entry's rect starts at
        // (0,0) in the viewport, the point read is viewport (5,5).
        const QRect rect = list->visualItemRect(list->item(row));
        const QPoint inWindow = list->viewport()->mapTo(window, rect.topLeft() + QPoint(5, 5));
        return QColor(window->grab().toImage().pixel(inWindow)).name();
    };

    // A real click at the centre of row 1 must select it, switch the page and repaint both
    // entries.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(stack->currentIndex(), 1);
    QCOMPARE(background(1), QStringLiteral("#f1f7ff"));
    QCOMPARE(background(0), QStringLiteral("#ffffff"));

    // Clicking row 0 must reverse all of it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QCOMPARE(list->currentRow(), 0);
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(background(0), QStringLiteral("#f1f7ff"));
    QCOMPARE(background(1), QStringLiteral("#ffffff"));
}

void TestSettingWindow::drag_data()
{
    // Steps, separated by ";": "<action><buttons> [x,y]" with action p(ress), m(ove), r(elease),
    // buttons L, R, LR or N(one); x,y global. "list" sends to the menu list instead of the title
    // strip. The window starts at 100,100 with the title strip at window-relative y 0-35.
    QTest::addColumn<QString>("steps");
    // The window's position after the last step.
    QTest::addColumn<QPoint>("end");

    // The window moves by the cursor's travel since the press. The last move, 320,140, is 20,20
    // from 300,120, so 100,100 becomes 120,120; the earlier move to 350,170 adds nothing.
    QTest::newRow("left drag follows the cursor")
        << "pL 300,120; mL 350,170; mL 320,140; rL 320,140" << QPoint(120, 120);
    // The release at 350,170 leaves the window at 150,150, and the later move does not move it.
    QTest::newRow("move after release does nothing")
        << "pL 300,120; mL 350,170; rL 350,170; mL 500,500" << QPoint(150, 150);
    QTest::newRow("move without press does nothing") << "mL 350,170; mN 400,400" << QPoint(100, 100);
    // Without a left press, no move drags, even one with the left button held.
    QTest::newRow("right button starts no drag") << "pR 300,120; mR 350,170; mL 400,200" << QPoint(100, 100);
    // A move with both buttons held does not move the window.
    QTest::newRow("left and right held together") << "pL 300,120; mLR 350,170" << QPoint(100, 100);
    // The drag survives the both-buttons move: 330,150 is 30,30 from the press, giving 130,130.
    QTest::newRow("moves resume when only left is held")
        << "pL 300,120; mLR 350,170; mL 330,150" << QPoint(130, 130);
    // Releasing the right button does not end a left drag: 310,130 gives 110,110.
    QTest::newRow("right release keeps the drag") << "pL 300,120; rR 300,120; mL 310,130" << QPoint(110, 110);
    // A press on the menu list, not on the title strip, starts no drag.
    QTest::newRow("press on the menu list starts no drag")
        << "list pL 150,200; mL 200,250" << QPoint(100, 100);
}

void TestSettingWindow::drag()
{
    QFETCH(QString, steps);
    QFETCH(QPoint, end);
    WindowGuard guard{new SettingWindow};
    SettingWindow *window = guard.window;
    // The start must really be 100,100 for the expected ends to hold; the check after exposure
    // fails if the window was placed elsewhere.
    window->move(100, 100);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->pos(), QPoint(100, 100));
    QWidget *title = window->findChild<QWidget *>(QStringLiteral("title_view"));
    QWidget *list = window->findChild<QListWidget *>(QStringLiteral("listview_menu"))->viewport();

    QWidget *target = title;
    // Each step is sent to the title strip unless it begins with "list ".
    for (QString step : steps.split(QLatin1Char(';'))) {
        step = step.trimmed();
        if (step.startsWith(QLatin1String("list "))) {
            target = list;
            step = step.mid(5);
        } else {
            target = title;
        }
        const QStringList parts = step.split(QLatin1Char(' '));
        const QString action = parts.at(0);
        const QStringList xy = parts.at(1).split(QLatin1Char(','));
        // The coordinates are global screen positions, passed unchanged to sendMouse.
        const QPoint global(xy.at(0).toInt(), xy.at(1).toInt());
        // Starts with no buttons; each L or R in the action adds one.
        Qt::MouseButtons buttons;
        if (action.contains(QLatin1Char('L')))
            buttons |= Qt::LeftButton;
        if (action.contains(QLatin1Char('R')))
            buttons |= Qt::RightButton;
        switch (action.at(0).toLatin1()) {
        case 'p':
            // Press and release use the parsed buttons as the event's button, so the rows give
            // them a single button.
            sendMouse(target, QEvent::MouseButtonPress, Qt::MouseButton(int(buttons)), buttons, global);
            break;
        case 'm':
            // A move carries no button of its own, only the set held during it.
            sendMouse(target, QEvent::MouseMove, Qt::NoButton, buttons, global);
            break;
        case 'r':
            // After a release no buttons are reported held, even when another one is.
            sendMouse(target, QEvent::MouseButtonRelease, Qt::MouseButton(int(buttons)), Qt::NoButton,
                      global);
            break;
        default:
            // An action other than p, m or r ends the row as failed.
            QFAIL("bad step");
        }
    }
    // Only the final position is compared.
    QCOMPARE(window->pos(), end);
}

void TestSettingWindow::painting()
{
    WindowGuard guard{new SettingWindow};
    SettingWindow *window = guard.window;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // ARGB32 keeps the alpha channel, so transparent corners can be read.
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // The window is 560 × 390 unless its pages need more height in the fonts at hand.
    QCOMPARE(image.size(), window->size());
    QCOMPARE(image.width(), 560);
    // right and bottom are the last pixel indexes: for example 559 when the width is 560.
    const int right = image.width() - 1;
    const int bottom = image.height() - 1;

    // Transparent outside the 9-pixel rounded corners.
    for (const QPoint &corner :
         {QPoint(0, 0), QPoint(right, 0), QPoint(0, bottom), QPoint(right, bottom), QPoint(1, 1)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
    // The 1-pixel #e0e0e0 border along the straight edges.
    for (const QPoint &edge : {QPoint(0, 200), QPoint(right, 200), QPoint(300, 0), QPoint(300, bottom)})
        QCOMPARE(QColor(image.pixel(edge)).name(QColor::HexArgb), QStringLiteral("#ffe0e0e0"));
    // White inside: the title strip and the page area have no background of their own.
    for (const QPoint &inside :
         {QPoint(300, 18), QPoint(10, 10), QPoint(5, 200), QPoint(right - 11, bottom - 9)})
        QCOMPARE(QColor(image.pixel(inside)).name(QColor::HexArgb), QStringLiteral("#ffffffff"));
    // The separator line right of the 150-pixel menu column.
    QCOMPARE(QColor(image.pixel(151, 200)).name(QColor::HexArgb), QStringLiteral("#fff2f2f2"));
    // Pixel 150 is still white, so the separator at x 151 is exactly one pixel wide: the 1-pixel
    // left margin plus the 150-pixel menu column fill x 0 to 150.
    QCOMPARE(QColor(image.pixel(150, 200)).name(QColor::HexArgb), QStringLiteral("#ffffffff"));
}

void TestSettingWindow::closeButtonDeletesWindow()
{
    // A plain QPointer, because the window must delete itself; it becomes null once that happens.
    QPointer<SettingWindow> window = new SettingWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("btn_close_window")), Qt::LeftButton);
    // The close only schedules the deletion, so the check waits for the event loop to carry it
    // out.
    QTRY_VERIFY(window.isNull());
}

void TestSettingWindow::openCloseDuringMicTest()
{
    // Fifty windows, each closed while its audio page measures the microphone: every close
    // stops the worker before its capture stream goes, and nothing is left running.
    ThreadMisuseCatcher catcher;
    // Sends to the server's microphone; silence plays when no tone is playing.
    VirtualMicrophone mic(m_Server.fifoPath(kMicrophone)); // silence between clips
    QVERIFY2(mic.start(), qPrintable(mic.errorString()));
    const QByteArray tone = VirtualMicrophone::tone(440, 300, 8000);

    // Each pass opens a new window, starts the mic test and closes the window while the test runs.
    for (int i = 0; i < 50; ++i) {
        QPointer<SettingWindow> window = new SettingWindow;
        window->show();
        auto *list = window->findChild<QListWidget *>(QStringLiteral("listview_menu"));
        // Selecting row 1 shows the audio page, whose mic test button is clicked below.
        list->setCurrentRow(1);
        auto *page = qobject_cast<VoiceSettingWidget *>(
            window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentWidget());
        QVERIFY(page);
        QTest::mouseClick(page->findChild<QToolButton *>(QStringLiteral("btn_mic_test")), Qt::LeftButton);
        // A QPointer, so the worker's deletion can be checked after the window is gone.
        QPointer<VoiceTestThread> worker = page->findChild<VoiceTestThread *>();
        QVERIFY(worker);
        // Clicking the button must start the worker thread.
        QVERIFY(worker->isRunning());

        // On every fifth pass (i = 0, 5, 10, …) the tone is played and the test waits, for up to
        // 30 s, until the meter shows it. The other passes close at once.
        if (i % 5 == 0) {
            // Measures a sound first.
            auto *meter = dynamic_cast<VoiceSettingWidget::VolumeTestWidget *>(
                page->findChild<QWidget *>(QStringLiteral("view_mic_volume")));
            mic.play(tone);
            QTRY_VERIFY_WITH_TIMEOUT(meter->value() > 0, 30000);
        }
        // On odd passes the page is hidden before the close, and the worker must keep running
        // while it is hidden.
        if (i % 2 == 1) {
            // The caption page is shown; the test keeps running.
            list->setCurrentRow(0);
            QVERIFY(worker->isRunning());
        }

        QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("btn_close_window")),
                          Qt::LeftButton);
        // The window must be deleted after the click.
        QTRY_VERIFY(window.isNull());
        // Once the window is gone, its worker must already be gone too.
        QVERIFY(worker.isNull());
    }
    // All capture streams must disappear from the server within 30 s after the last window.
    QTRY_COMPARE_WITH_TIMEOUT(recordStreams(), 0, 30000);
    // Any lines the catcher recorded are printed as the failure message.
    QVERIFY2(catcher.caught().isEmpty(), qPrintable(catcher.caught().join(QLatin1Char('\n'))));
}

void TestSettingWindow::showServicePage()
{
    WindowGuard guard{new SettingWindow};
    SettingWindow *window = guard.window;
    auto *list = window->findChild<QListWidget *>(QStringLiteral("listview_menu"));
    auto *stack = window->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    // Checks only the current look, because the other entries are expected to look not current.
    const auto looksCurrent = [](SettingWindow::ListWidgetItem *item) {
        return item->m_ItemWidget->styleSheet() == kCurrentStyle &&
               imageOf(item->m_IconLabel->pixmap(Qt::ReturnByValue)) == imageOf(item->m_SelectedIcon);
    };

    // showServicePage must select the menu entry as well as the page.
    window->showServicePage();
    QCOMPARE(list->currentRow(), 2);
    QCOMPARE(stack->currentIndex(), 2);
    QVERIFY(qobject_cast<ServiceSettingWidget *>(stack->currentWidget()));
    QVERIFY(looksCurrent(entry(window, 2)));
    QVERIFY(!looksCurrent(entry(window, 0)));
    QVERIFY(!looksCurrent(entry(window, 1)));

    // From another page as well, and back.
    list->setCurrentRow(1);
    // Selecting another entry restyles the service entry as not current.
    QVERIFY(!looksCurrent(entry(window, 2)));
    // The call works from any page, not only from the first one.
    window->showServicePage();
    QCOMPARE(stack->currentIndex(), 2);
    QVERIFY(looksCurrent(entry(window, 2)));
    QVERIFY(!looksCurrent(entry(window, 1)));
}

void TestSettingWindow::closedWhileServiceTestRuns()
{
    // The window goes while its service page's test connection sends: the connection ends with
    // it and nothing is left to answer into.
    RecognitionStandIn standIn;
    // The listener must be running before the page connects to it.
    QVERIFY(standIn.listen());
    QPointer<SettingWindow> window = new SettingWindow;
    window->show();
    window->showServicePage();
    QPointer<ServiceSettingWidget> page = window->findChild<ServiceSettingWidget *>();
    QVERIFY(page);
    // The recognition URL points the page's test connection at the local listener.
    page->findChild<QLineEdit *>(QStringLiteral("edit_recognition_url"))->setText(standIn.url().toString());
    // The test CA file is entered as well.
    page->findChild<QLineEdit *>(QStringLiteral("edit_ca_file"))
        ->setText(TestCertificates::instance().caFile());
    QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("btn_test_recognition")), Qt::LeftButton);
    // Waits, for up to 10 s, until the connection is open and has sent at least one frame, so the
    // close happens while it is sending.
    QTRY_VERIFY_WITH_TIMEOUT(standIn.connectedClients() == 1 && !standIn.frames().isEmpty(), 10000);

    QTest::mouseClick(window->findChild<QToolButton *>(QStringLiteral("btn_close_window")), Qt::LeftButton);
    // The window deletes itself after the close.
    QTRY_VERIFY(window.isNull());
    // The service page is deleted with its window.
    QVERIFY(page.isNull());
    // The listener must see the connection close within 5 s after the window is gone.
    QTRY_COMPARE_WITH_TIMEOUT(standIn.connectedClients(), 0, 5000);
    QVERIFY(standIn.connections().first().closedNs >= 0);
}

TALVIK_TEST_MAIN(TestSettingWindow)
#include "TestSettingWindow.moc"
