/*
 * Tests the language popup's pair list and its "Other pair…" chooser. Before each test, init saves
 * "baidu" as the translation provider through ConfigManager. Tests then switch providers to see
 * rows and chooser entries greyed out, pick pairs by clicking or through
 * LanguageSettingPopup::choosePair, and read the result back from the stored from/to codes and the
 * recent-pairs list. Because the chooser is modal, a timer answers it from the event loop while
 * the click that opened it is still waiting.
 */
#include "ConfigManager.h"
#include "LanguageSettingPopup.h"
#include "OtherPairDialog.h"
#include "TestMain.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>

// The language popup's "Other pair…" chooser and the pairs the chosen translation service cannot
// translate.
class TestOtherPair : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unavailablePairsGreyed();
    void chooserAddsAndStoresPair();
    void lastFiveKept();

private:
    // Takes the first QListWidget found among the popup's children as the pair list.
    static QListWidget *listOf(const LanguageSettingPopup &popup) { return popup.findChild<QListWidget *>(); }
    // Returns the stored from and to codes as a two-item list, so a whole pair can be compared in
    // one QCOMPARE.
    static QStringList storedPair()
    {
        return {ConfigManager::instance()->translationFrom(), ConfigManager::instance()->translationTo()};
    }
    static void useProvider(const QString &provider);
};

// Saves the provider and waits until exactly one sig_ServiceSettingsSaved has been emitted, so the
// next step sees the new provider.
void TestOtherPair::useProvider(const QString &provider)
{
    ServiceSettings settings = ConfigManager::instance()->serviceSettings();
    settings.translationProvider = provider;
    settings.deeplKey = QStringLiteral("a-key");
    QSignalSpy saved(ConfigManager::instance(), &ConfigManager::sig_ServiceSettingsSaved);
    ConfigManager::instance()->saveServiceSettings(settings, ConfigManager::SecretPlace::ConfigFile);
    QTRY_COMPARE(saved.count(), 1);
    QCOMPARE(ConfigManager::instance()->serviceSettings().translationProvider, provider);
}

void TestOtherPair::init()
{
    // Qt Test runs init before every test function, so each test starts with the provider set to
    // "baidu".
    useProvider(QStringLiteral("baidu"));
}

void TestOtherPair::unavailablePairsGreyed()
{
    QWidget window;
    LanguageSettingPopup popup(&window);
    QListWidget *list = listOf(popup);
    const auto hindiRow = [list] {
        for (int row = 0; row < list->count(); ++row) {
            if (static_cast<LanguageSettingPopup::ListWidgetItem *>(list->item(row))->m_ToCode ==
                QLatin1String("hi"))
                return static_cast<LanguageSettingPopup::ListWidgetItem *>(list->item(row));
        }
        return static_cast<LanguageSettingPopup::ListWidgetItem *>(nullptr);
    };
    QVERIFY(hindiRow());
    QVERIFY(hindiRow()->flags() & Qt::ItemIsEnabled);
    // DeepL has no Hindi: the row is greyed with a tooltip at once, and cannot be chosen.
    useProvider(QStringLiteral("deepl"));
    QVERIFY(!(hindiRow()->flags() & Qt::ItemIsEnabled));
    QVERIFY(!hindiRow()->m_ItemWidget->isEnabled());
    QVERIFY(!hindiRow()->m_ItemWidget->toolTip().isEmpty());
    int enabled = 0;
    for (int row = 0; row < list->count(); ++row)
        enabled += (list->item(row)->flags() & Qt::ItemIsEnabled) ? 1 : 0;
    // Of the twelve rows, only the Hindi row is greyed out under DeepL, which leaves eleven
    // enabled.
    QCOMPARE(enabled, 11);
    // The popup must be shown before the click, so that visualItemRect gives a point on screen.
    popup.show();
    const QStringList before = storedPair();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(hindiRow()).center());
    QCOMPARE(storedPair(), before);
    // Back to a service that translates it.
    useProvider(QStringLiteral("baidu"));
    QVERIFY(hindiRow()->flags() & Qt::ItemIsEnabled);
}

void TestOtherPair::chooserAddsAndStoresPair()
{
    useProvider(QStringLiteral("deepl"));
    QWidget window;
    LanguageSettingPopup popup(&window);
    // Under DeepL the list starts with the twelve fixed rows and no added ones.
    QCOMPARE(listOf(popup)->count(), 12);
    auto *other = listOf(popup)->findChild<QPushButton *>(QStringLiteral("btn_other_pair"));
    QVERIFY(other);
    bool sawDialog = false;
    // The chooser is modal: it is answered from the event loop.
    QTimer::singleShot(100, this, [&sawDialog] {
        auto *dialog = qApp->findChild<OtherPairDialog *>();
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!dialog)
                dialog = qobject_cast<OtherPairDialog *>(top);
            if (!dialog)
                dialog = top->findChild<OtherPairDialog *>();
        }
        if (!dialog)
            return;
        sawDialog = true;
        auto *from = dialog->findChild<QComboBox *>(QStringLiteral("combo_from"));
        auto *to = dialog->findChild<QComboBox *>(QStringLiteral("combo_to"));
        // Twelve languages each; DeepL's missing Hindi cannot be picked.
        QCOMPARE(to->count(), 12);
        auto *model = qobject_cast<QStandardItemModel *>(to->model());
        QVERIFY(!model->item(to->findData(QStringLiteral("hi")))->isEnabled());
        from->setCurrentIndex(from->findData(QStringLiteral("jp")));
        to->setCurrentIndex(to->findData(QStringLiteral("de")));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("btn_ok")), Qt::LeftButton);
    });
    popup.show();
    // Opens the modal chooser. Because of that, the timer set above must do the answering.
    QTest::mouseClick(other, Qt::LeftButton);
    QTRY_VERIFY(sawDialog);
    QTRY_COMPARE(storedPair(), (QStringList{QStringLiteral("jp"), QStringLiteral("de")}));
    // The chosen pair is added as a thirteenth row, after the twelve.
    QCOMPARE(listOf(popup)->count(), 13);
    QCOMPARE(ConfigManager::instance()->recentLanguagePairs().first(),
             qMakePair(QStringLiteral("jp"), QStringLiteral("de")));
    // Kept: the next popup (the next start) lists it.
    LanguageSettingPopup next(&window);
    QCOMPARE(listOf(next)->count(), 13);
    // A pair the twelve rows hold is chosen there, not added.
    popup.choosePair(QStringLiteral("zh"), QStringLiteral("de"));
    QCOMPARE(listOf(popup)->count(), 13);
    QCOMPARE(storedPair(), (QStringList{QStringLiteral("zh"), QStringLiteral("de")}));
}

void TestOtherPair::lastFiveKept()
{
    QWidget window;
    LanguageSettingPopup popup(&window);
    const QStringList targets{QStringLiteral("en"),  QStringLiteral("de"), QStringLiteral("fra"),
                              QStringLiteral("spa"), QStringLiteral("ru"), QStringLiteral("it"),
                              QStringLiteral("pt")};
    for (const QString &to : targets)
        popup.choosePair(QStringLiteral("kor"), to);
    // Seven pairs are chosen, and only the newest kRecentPairs of them are kept as rows after the
    // twelve.
    QCOMPARE(listOf(popup)->count(), 12 + ConfigManager::kRecentPairs);
    const QList<QPair<QString, QString>> recent = ConfigManager::instance()->recentLanguagePairs();
    QCOMPARE(recent.size(), ConfigManager::kRecentPairs);
    QCOMPARE(recent.first(), qMakePair(QStringLiteral("kor"), QStringLiteral("pt")));
    // The recent list is newest first. With five kept, it holds pt, it, ru, spa, fra, so en and de
    // drop out and fra comes last.
    QCOMPARE(recent.last(), qMakePair(QStringLiteral("kor"), QStringLiteral("fra")));
    // The list holds the same five, oldest first, after the twelve.
    for (int i = 0; i < ConfigManager::kRecentPairs; ++i) {
        // The rows run oldest first. Row 12 holds recent.at(4), which is fra, and row 16 holds
        // recent.at(0), which is pt.
        const auto *item = static_cast<LanguageSettingPopup::ListWidgetItem *>(listOf(popup)->item(12 + i));
        QCOMPARE(item->m_ToCode, recent.at(ConfigManager::kRecentPairs - 1 - i).second);
    }
    // The stored pair is the last one chosen.
    QCOMPARE(storedPair(), (QStringList{QStringLiteral("kor"), QStringLiteral("pt")}));
}

TALVIK_TEST_MAIN(TestOtherPair)
#include "TestOtherPair.moc"
