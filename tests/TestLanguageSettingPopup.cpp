/*
 * Exercises the language-pair popup: each test builds one on a throwaway parent window, reaches
 * its list through findChild, and checks the twelve entries, their look, and how choosing a row
 * writes the pair into ConfigManager. The helpers in the anonymous namespace find the list, cast
 * its rows to the popup's item type, fetch named child widgets of a row, and collect the rows
 * whose radio button is checked. ConfigManager is a shared singleton, so the stored pair carries
 * over between tests. Tests that count sig_ConfigUpdate therefore create their spy at a chosen
 * moment, before or after the popup is built.
 */
#include "ConfigManager.h"
#include "LanguageSettingPopup.h"
#include "LanguageTable.h"
#include "TestMain.h"

#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

// Takes the first QListWidget found below the popup; every helper goes through it, so the popup is
// expected to hold just one list.
QListWidget *listOf(const LanguageSettingPopup &popup)
{
    return popup.findChild<QListWidget *>();
}

// The static_cast is unchecked: it assumes each row was created as the popup's ListWidgetItem. An
// out-of-range row gives a null item from item().
LanguageSettingPopup::ListWidgetItem *entry(const LanguageSettingPopup &popup, int row)
{
    return static_cast<LanguageSettingPopup::ListWidgetItem *>(listOf(popup)->item(row));
}

// Looks up a child of the row's own widget by object name, e.g. "radioButton" or "label_from".
// Q_ASSERT stops a debug build on a missing name instead of handing null to the caller.
template <typename Widget = QWidget>
Widget *part(const LanguageSettingPopup::ListWidgetItem *item, const char *name)
{
    auto *found = item->m_ItemWidget->findChild<Widget *>(QLatin1String(name));
    Q_ASSERT(found);
    return found;
}

// Lets tests assert that exactly one row carries the mark after a choice, e.g. {1}, and that no
// other row stayed checked.
QList<int> checkedRows(const LanguageSettingPopup &popup)
{
    QList<int> rows;
    for (int row = 0; row < listOf(popup)->count(); ++row) {
        if (part<QRadioButton>(entry(popup, row), "radioButton")->isChecked())
            rows.append(row);
    }
    return rows;
}

// Returned as {from, to}, e.g. {"zh", "en"} right after a popup is built.
QStringList storedPair()
{
    return {ConfigManager::instance()->translationFrom(), ConfigManager::instance()->translationTo()};
}

} // namespace

class TestLanguageSettingPopup : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void popupAndListLook();
    void entryForm();
    void buildingStoresFirstPair();
    void choosingStoresPairAndMovesCheck();
    void choosingCurrentRowStoresNothing();
    void arrowKeysStoreEachPair();
    void clickOnCheckAreaChoosesRow();
    void popupsAreIndependent();
};

// Each row gives the list row, the indices into languageTable() of the from and to languages, and
// the expected codes. List order differs from table order at rows 2 to 5: row 5 pairs zh with de,
// whose table index is 2. From row 6 on, list row and table index match.
void TestLanguageSettingPopup::entries_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("fromCode");
    QTest::addColumn<QString>("toCode");

    QTest::newRow("zh -> en") << 0 << 0 << 1 << "zh"
                              << "en";
    QTest::newRow("en -> zh") << 1 << 1 << 0 << "en"
                              << "zh";
    QTest::newRow("zh -> fra") << 2 << 0 << 3 << "zh"
                               << "fra";
    QTest::newRow("zh -> spa") << 3 << 0 << 4 << "zh"
                               << "spa";
    QTest::newRow("zh -> jp") << 4 << 0 << 5 << "zh"
                              << "jp";
    QTest::newRow("zh -> de") << 5 << 0 << 2 << "zh"
                              << "de";
    QTest::newRow("zh -> ru") << 6 << 0 << 6 << "zh"
                              << "ru";
    QTest::newRow("zh -> kor") << 7 << 0 << 7 << "zh"
                               << "kor";
    QTest::newRow("zh -> ara") << 8 << 0 << 8 << "zh"
                               << "ara";
    QTest::newRow("zh -> pt") << 9 << 0 << 9 << "zh"
                              << "pt";
    QTest::newRow("zh -> hi") << 10 << 0 << 10 << "zh"
                              << "hi";
    QTest::newRow("zh -> it") << 11 << 0 << 11 << "zh"
                              << "it";
}

void TestLanguageSettingPopup::entries()
{
    QFETCH(int, row);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, fromCode);
    QFETCH(QString, toCode);

    QWidget window;
    LanguageSettingPopup popup(&window);
    // Every popup lists twelve pairs, whichever row a data set looks at.
    QCOMPARE(listOf(popup)->count(), 12);
    const LanguageSettingPopup::ListWidgetItem *item = entry(popup, row);
    QCOMPARE(item->m_FromCode, fromCode);
    QCOMPARE(item->m_ToCode, toCode);
    // Display names are taken from languageTable(), so the test holds in whichever interface
    // language built the table.
    QCOMPARE(item->m_FromName, languageTable().at(from).second);
    QCOMPARE(item->m_ToName, languageTable().at(to).second);
    QCOMPARE(part<QLabel>(item, "label_from")->text(), languageTable().at(from).second);
    QCOMPARE(part<QLabel>(item, "label_to")->text(), languageTable().at(to).second);
    QCOMPARE(item->sizeHint(), QSize(107, 38));
    // The row widget is shown with setItemWidget, which puts it under the list's viewport. These
    // two checks confirm that m_ItemWidget is the widget the list actually displays.
    QCOMPARE(listOf(popup)->itemWidget(listOf(popup)->item(row)), item->m_ItemWidget);
    QCOMPARE(item->m_ItemWidget->parent(), listOf(popup)->viewport());
}

void TestLanguageSettingPopup::popupAndListLook()
{
    QWidget window;
    LanguageSettingPopup popup(&window);
    QCOMPARE(popup.parentWidget(), &window);
    // Masking with Qt::WindowType_Mask strips hint bits such as FramelessWindowHint, so this
    // asserts the window type is exactly Qt::Popup.
    QCOMPARE(popup.windowFlags() & Qt::WindowType_Mask, Qt::Popup);
    QVERIFY(popup.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(popup.size(), QSize(137, 141));
    // Construction alone leaves the popup hidden; the owner must show it.
    QVERIFY(popup.isHidden());
    QCOMPARE(
        popup.styleSheet(),
        QStringLiteral("QWidget{background: #292f37;border-radius: 8px;} QLabel{font-size: 14px;font-family: "
                       "PingFangSC, PingFangSC-Regular;font-weight: 400;color: #eaeaec;}"));

    auto *layout = qobject_cast<QVBoxLayout *>(popup.layout());
    QVERIFY(layout);
    // The list is the layout's only item, inset 6 px at top and bottom and not at all at the
    // sides.
    QCOMPARE(layout->contentsMargins(), QMargins(0, 6, 0, 6));
    QCOMPARE(layout->count(), 1);
    QCOMPARE(layout->itemAt(0)->widget(), listOf(popup));
    QCOMPARE(listOf(popup)->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    // Compared verbatim, whitespace and embedded comment included, so any reformatting of the
    // scroll bar style sheet fails this check.
    QCOMPARE(listOf(popup)->verticalScrollBar()->styleSheet(),
             QStringLiteral(
                 "QScrollBar:vertical {              background:transparent;              "
                 "border:0px solid transparent;       border-radius:5px;    width:10px;padding-top:"
                 "1px;   }                                                                 /* 滑动块设置 "
                 "*/                 QScrollBar::handle:vertical {      background: #56595e;        "
                 "     border-radius: 5px;          }                                "
                 "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;"
                 "border-radius:5px;}QScrollBar::add-line:vertical{border: none;background: none;}"
                 "QScrollBar::sub-line:vertical{border: none;background: none;}"));
}

void TestLanguageSettingPopup::entryForm()
{
    QWidget window;
    LanguageSettingPopup popup(&window);
    const LanguageSettingPopup::ListWidgetItem *item = entry(popup, 3);
    QCOMPARE(item->m_ItemWidget->objectName(), QStringLiteral("LanguageSettingItem"));
    QCOMPARE(item->m_ItemWidget->styleSheet(),
             QStringLiteral(
                 "QLabel{\nfont-size: 14px;\nfont-family: PingFangSC, PingFangSC-Regular;\nfont-weight: "
                 "400;\ncolor: #eaeaec;\n}"));
    auto *layout = qobject_cast<QHBoxLayout *>(item->m_ItemWidget->layout());
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 4);
    QCOMPARE(layout->contentsMargins(), QMargins(10, 0, 9, 0));

    const QRadioButton *radio = part<QRadioButton>(item, "radioButton");
    QCOMPARE(radio->minimumSize(), QSize(20, 20));
    QCOMPARE(radio->maximumSize(), QSize(20, 20));
    QVERIFY(radio->text().isEmpty());
    // The unchecked indicator has zero width and the button has no text, so only the chosen row
    // shows anything in that 20 by 20 slot.
    QCOMPARE(radio->styleSheet(),
             QStringLiteral("QRadioButton::indicator:unchecked\n{\n\twidth: 0px;\n}\nQRadioButton::indicator:"
                            "checked\n{\n\twidth: 20px;\n\theight:20px;\n\timage:url(:/images/"
                            "icon_language_select.png);\n}"));
    QVERIFY(part<QLabel>(item, "label_from")->styleSheet().isEmpty());
    QVERIFY(part<QLabel>(item, "label_to")->styleSheet().isEmpty());
    QVERIFY(part<QLabel>(item, "label_2")->text().isEmpty());
    // Both pixmaps are converted to images so that pixel content is compared, not pixmap identity.
    QCOMPARE(part<QLabel>(item, "label_2")->pixmap(Qt::ReturnByValue).toImage(),
             QPixmap(QStringLiteral(":/images/icon_right_arrow.png")).toImage());
}

void TestLanguageSettingPopup::buildingStoresFirstPair()
{
    // A pair unlike row 0's is stored first, so the test can tell that building the popup
    // overwrites it.
    ConfigManager::instance()->setTranslationLanguage(QStringLiteral("en"), QStringLiteral("jp"));
    // The spy exists before the popup, so the one update counted comes from construction choosing
    // row 0.
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);
    QWidget window;
    LanguageSettingPopup popup(&window);
    QCOMPARE(storedPair(), QStringList({QStringLiteral("zh"), QStringLiteral("en")}));
    QCOMPARE(updates.count(), 1);
    QCOMPARE(checkedRows(popup), QList<int>{0});
    QCOMPARE(listOf(popup)->currentRow(), 0);

    // Reopening the INI file at filePath() shows the pair reached the settings file and is not
    // only held in memory.
    QSettings file(ConfigManager::instance()->filePath(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("Translation_From")).toString(), QStringLiteral("zh"));
    QCOMPARE(file.value(QStringLiteral("Translation_To")).toString(), QStringLiteral("en"));
}

void TestLanguageSettingPopup::choosingStoresPairAndMovesCheck()
{
    QWidget window;
    LanguageSettingPopup popup(&window);
    // The spy starts after construction, so the single update belongs to setCurrentRow(1) alone.
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);
    listOf(popup)->setCurrentRow(1);
    QCOMPARE(storedPair(), QStringList({QStringLiteral("en"), QStringLiteral("zh")}));
    QCOMPARE(updates.count(), 1);
    QCOMPARE(checkedRows(popup), QList<int>{1});

    // Moving to row 7 stores zh and kor and moves the check away from row 1, leaving one mark.
    listOf(popup)->setCurrentRow(7);
    QCOMPARE(storedPair(), QStringList({QStringLiteral("zh"), QStringLiteral("kor")}));
    QCOMPARE(checkedRows(popup), QList<int>{7});
    // Choosing does not close the popup: it is hidden here and stays so, and shown it stays shown.
    popup.show();
    listOf(popup)->setCurrentRow(8);
    QVERIFY(popup.isVisible());
    popup.hide();
}

// Setting the row that is already current changes nothing. The spy is armed between the two
// identical calls, so zero updates proves the repeat stores nothing.
void TestLanguageSettingPopup::choosingCurrentRowStoresNothing()
{
    QWidget window;
    LanguageSettingPopup popup(&window);
    listOf(popup)->setCurrentRow(4);
    QSignalSpy updates(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate);
    listOf(popup)->setCurrentRow(4);
    QCOMPARE(updates.count(), 0);
    QCOMPARE(checkedRows(popup), QList<int>{4});
}

// Starting at row 0, three Down presses and one Up visit rows 1, 2, 3 and 2. Snapshotting the pair
// on each update yields en>zh, zh>fra, zh>spa, zh>fra, and the check ends on row 2.
void TestLanguageSettingPopup::arrowKeysStoreEachPair()
{
    QWidget window;
    LanguageSettingPopup popup(&window);
    QStringList stored;
    // The context object is declared after stored, so it is destroyed first; that disconnects the
    // lambda before the list it captures goes away.
    QObject listening;
    connect(ConfigManager::instance(), &ConfigManager::sig_ConfigUpdate, &listening,
            [&] { stored.append(storedPair().join(QLatin1Char('>'))); });
    QTest::keyClick(listOf(popup), Qt::Key_Down);
    QTest::keyClick(listOf(popup), Qt::Key_Down);
    QTest::keyClick(listOf(popup), Qt::Key_Down);
    QTest::keyClick(listOf(popup), Qt::Key_Up);
    QCOMPARE(stored, QStringList({QStringLiteral("en>zh"), QStringLiteral("zh>fra"), QStringLiteral("zh>spa"),
                                  QStringLiteral("zh>fra")}));
    QCOMPARE(checkedRows(popup), QList<int>{2});
}

void TestLanguageSettingPopup::clickOnCheckAreaChoosesRow()
{
    QWidget window;
    window.show();
    LanguageSettingPopup popup(&window);
    popup.move(window.mapToGlobal(QPoint(10, 10)));
    popup.show();
    // The click below must reach a mapped window, so the test waits until the popup is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&popup));

    // A click where the check mark of the second row would be, routed like a real click.
    QListWidget *list = listOf(popup);
    // Offset 18,19 from the row's top-left: the row layout has a 10 px left margin and a 20 px
    // radio, so x 18 falls inside the radio. Row height is 38, so y 19 is mid-row.
    const QRect secondRow = list->visualItemRect(list->item(1));
    const QPoint checkArea = list->viewport()->mapTo(&popup, secondRow.topLeft() + QPoint(18, 19));
    // Sending through the window handle routes the click the way a real one arrives, by position,
    // instead of posting it to the list.
    QTest::mouseClick(popup.windowHandle(), Qt::LeftButton, Qt::NoModifier, checkArea);
    // Polled, because the click may be delivered through the event loop after mouseClick returns.
    QTRY_COMPARE(list->currentRow(), 1);
    QCOMPARE(storedPair(), QStringList({QStringLiteral("en"), QStringLiteral("zh")}));
    QCOMPARE(checkedRows(popup), QList<int>{1});
    popup.hide();
}

// Two popups on different parents share the stored pair but not their check marks. Choosing row 1
// in one stores en and zh, while the other keeps row 0 checked.
void TestLanguageSettingPopup::popupsAreIndependent()
{
    QWidget mainWindow;
    QWidget captionBar;
    LanguageSettingPopup mainPopup(&mainWindow);
    LanguageSettingPopup barPopup(&captionBar);
    listOf(barPopup)->setCurrentRow(1);
    QCOMPARE(storedPair(), QStringList({QStringLiteral("en"), QStringLiteral("zh")}));
    QCOMPARE(checkedRows(barPopup), QList<int>{1});
    QCOMPARE(checkedRows(mainPopup), QList<int>{0});
}

TALVIK_TEST_MAIN(TestLanguageSettingPopup)
#include "TestLanguageSettingPopup.moc"
