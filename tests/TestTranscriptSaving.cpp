/*
 * Checks how transcripts leave the app. It covers the save and list buttons in TranslationWindow's
 * title strip, saving the current session through TranscriptSaver, the error box for an unwritable
 * target, and TranscriptsWindow's table with its export and delete buttons. The tests share the
 * ConfigManager and SpeechRecognition singletons, so init and cleanup reset the keep-transcripts
 * switch and the interface language, and each test that opens a session on the shared store ends
 * it. setFileChooser replaces file choosing, so the test itself supplies the path and the filter's
 * format. Each test writes into its own folder from TestEnvironment::makeFolder.
 */
#include "ConfigManager.h"
#include "SettingsTestSupport.h"
#include "SpeechRecognition.h"
#include "TestMain.h"
#include "TranscriptExport.h"
#include "TranscriptSaver.h"
#include "TranscriptStore.h"
#include "TranscriptsWindow.h"
#include "TranslationMiniWindow.h"
#include "TranslationWindow.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

// The data tables carry TranscriptExport::Format, and addColumn and QFETCH need that type known to
// the meta-type system.
Q_DECLARE_METATYPE(TranscriptExport::Format)

namespace {

// An unreadable file gives a marker instead of empty bytes, so a missing file cannot compare equal
// to an empty render.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// finalAt is now and firstHeard is 800 ms before it. The pair is zh to en unless the caller
// changes from and to.
TranscriptSentence sentence(int sequence, const QString &text, const QString &translation)
{
    TranscriptSentence s;
    s.sequence = sequence;
    s.finalAt = QDateTime::currentDateTimeUtc();
    s.firstHeard = s.finalAt.addMSecs(-800);
    s.text = text;
    s.translation = translation;
    s.from = QStringLiteral("zh");
    s.to = QStringLiteral("en");
    return s;
}

// The message boxes open over parent now (the saver's and the windows' boxes never block).
QList<QMessageBox *> openBoxes(QWidget *parent, const QString &name)
{
    QList<QMessageBox *> boxes;
    // findChildren also returns boxes that are not shown, so only the visible ones are kept.
    for (QMessageBox *box : parent->findChildren<QMessageBox *>(name)) {
        if (box->isVisible())
            boxes << box;
    }
    return boxes;
}

} // namespace

// Saving this run's transcript from the main window, and the window of past transcripts.
class TestTranscriptSaving : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void titleStripButtons_data();
    void titleStripButtons();
    void saveCurrentSession_data();
    void saveCurrentSession();
    void unwritablePlace();
    void transcriptsWindowLists();
    void transcriptsWindowExportsAndDeletes();

private:
    // Sessions in a fresh transcripts file: the first with two sentences, the second with one.
    QString writeSessions(QVector<qint64> *ids);

    InterfaceLanguage m_Language;
};

// Every test starts with transcripts kept and a Chinese interface; tests that need another
// language switch it themselves.
void TestTranscriptSaving::init()
{
    ConfigManager::instance()->setKeepTranscripts(true);
    QVERIFY(m_Language.use(QStringLiteral("zh")));
}

void TestTranscriptSaving::cleanup()
{
    m_Language.reset();
    // Keeping is switched on here too, because titleStripButtons turns it off and a failed check
    // there returns before it turns it back on.
    ConfigManager::instance()->setKeepTranscripts(true);
}

// There is one row per interface language. Each row holds the save tooltip with keeping on and
// with keeping off, and the list tooltip.
void TestTranscriptSaving::titleStripButtons_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("saveTip");
    QTest::addColumn<QString>("offTip");
    QTest::addColumn<QString>("listTip");
    QTest::newRow("zh") << QStringLiteral("zh") << QStringLiteral("保存字幕记录…")
                        << QStringLiteral("未保存字幕记录：已在设置中关闭“保存字幕记录”")
                        << QStringLiteral("字幕记录");
    QTest::newRow("en") << QStringLiteral("en") << QStringLiteral("Save transcript…")
                        << QStringLiteral(
                               "Transcripts are not kept: \"Keep transcripts\" is off in the settings")
                        << QStringLiteral("Transcripts");
}

void TestTranscriptSaving::titleStripButtons()
{
    QFETCH(QString, language);
    QFETCH(QString, saveTip);
    QFETCH(QString, offTip);
    QFETCH(QString, listTip);
    // This overrides the Chinese that init set.
    QVERIFY(m_Language.use(language));

    TranslationWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QWidget *strip = window.findChild<QWidget *>(QStringLiteral("view_title"));
    QVERIFY(strip);
    auto *save = strip->findChild<QToolButton *>(QStringLiteral("btn_save_transcript"));
    auto *list = strip->findChild<QToolButton *>(QStringLiteral("btn_transcripts"));
    auto *settings = strip->findChild<QToolButton *>(QStringLiteral("btn_setting"));
    QVERIFY(save && list && settings);
    // In the strip's row, just before the settings button (and the menu button, which shows only
    // where there is no tray), icon-sized like it.
    QLayout *row = strip->layout();
    auto *menu = strip->findChild<QToolButton *>(QStringLiteral("btn_menu"));
    QVERIFY(menu);
    // The four buttons take consecutive layout slots: save, list, menu, settings.
    QCOMPARE(row->indexOf(save) + 1, row->indexOf(list));
    QCOMPARE(row->indexOf(list) + 1, row->indexOf(menu));
    QCOMPARE(row->indexOf(menu) + 1, row->indexOf(settings));
    QVERIFY(save->isVisible());
    QVERIFY(list->isVisible());
    // The save button must be 20×20 and share the settings button's vertical centre.
    QCOMPARE(save->size(), QSize(20, 20));
    QVERIFY(!save->icon().isNull());
    QVERIFY(!list->icon().isNull());
    QCOMPARE(save->geometry().center().y(), settings->geometry().center().y());
    QCOMPARE(save->toolTip(), saveTip);
    QCOMPARE(list->toolTip(), listTip);
    QVERIFY(save->isEnabled());

    // Turning keeping off disables only the save button and swaps its tooltip for the reason. The
    // list of past transcripts stays usable.
    ConfigManager::instance()->setKeepTranscripts(false);
    QVERIFY(!save->isEnabled());
    QCOMPARE(save->toolTip(), offTip);
    QVERIFY(list->isEnabled());
    ConfigManager::instance()->setKeepTranscripts(true);
    QVERIFY(save->isEnabled());
    QCOMPARE(save->toolTip(), saveTip);

    // The caption bar has neither.
    auto *bar = new TranslationMiniWindow;
    bar->show();
    QVERIFY(QTest::qWaitForWindowExposed(bar));
    QTest::mouseMove(bar->findChild<QWidget *>(QStringLiteral("tb_main")));
    for (const char *name : {"btn_save_transcript", "btn_transcripts"}) {
        auto *button = bar->findChild<QToolButton *>(QLatin1String(name));
        QVERIFY(button);
        // isHidden proves the button was hidden itself, not merely invisible because of its
        // parent.
        QVERIFY2(button->isHidden(), name);
    }
    bar->close();
}

void TestTranscriptSaving::saveCurrentSession_data()
{
    // The columns are the name the chooser returns, the filter's format, the file name expected on
    // disk, and the format its bytes must match.
    QTest::addColumn<QString>("chosenName");
    QTest::addColumn<TranscriptExport::Format>("filterFormat");
    QTest::addColumn<QString>("savedName");
    QTest::addColumn<TranscriptExport::Format>("format");
    using F = TranscriptExport::Format;
    QTest::newRow("txt") << QStringLiteral("a.txt") << F::Text << QStringLiteral("a.txt") << F::Text;
    QTest::newRow("srt") << QStringLiteral("a.srt") << F::Srt << QStringLiteral("a.srt") << F::Srt;
    QTest::newRow("vtt") << QStringLiteral("a.vtt") << F::WebVtt << QStringLiteral("a.vtt") << F::WebVtt;
    QTest::newRow("csv") << QStringLiteral("a.csv") << F::Csv << QStringLiteral("a.csv") << F::Csv;
    // A name without an ending takes the filter's; a known ending wins over the filter.
    QTest::newRow("no ending") << QStringLiteral("lecture") << F::WebVtt << QStringLiteral("lecture.vtt")
                               << F::WebVtt;
    // b.CSV with the Srt filter is saved as b.CSV in CSV format. The ending is matched regardless
    // of case and kept as typed.
    QTest::newRow("ending wins") << QStringLiteral("b.CSV") << F::Srt << QStringLiteral("b.CSV") << F::Csv;
}

void TestTranscriptSaving::saveCurrentSession()
{
    QFETCH(QString, chosenName);
    QFETCH(TranscriptExport::Format, filterFormat);
    QFETCH(QString, savedName);
    QFETCH(TranscriptExport::Format, format);

    // This store belongs to the SpeechRecognition singleton and is shared across tests, so the
    // session opened here is ended at the end.
    TranscriptStore *store = SpeechRecognition::instance()->transcriptStore();
    QVERIFY(store);
    store->startSession(QStringLiteral("Test microphone"));
    store->addSentence(sentence(1, QStringLiteral("你好，世界"), QStringLiteral("Hello, world")));
    // Markup characters, quotes and an empty translation bring each format's escaping into the
    // byte comparison.
    store->addSentence(sentence(2, QStringLiteral("第二句 <b> & \"引号\""), QString()));
    QVERIFY(store->flush(5000));
    // readSession below looks the session up by currentSessionId, so the test waits until it is
    // set.
    QTRY_VERIFY(store->currentSessionId() != 0);

    TranslationWindow window;
    window.show();
    auto *saver = window.findChild<TranscriptSaver *>();
    QVERIFY(saver);
    // There is one folder per data row, so the entryList check sees only this row's file.
    const QString folder =
        TestEnvironment::makeFolder(QStringLiteral("save-") + QLatin1String(QTest::currentDataTag()));
    QString proposed;
    // The chooser records the proposed path and answers with the row's name in this folder and the
    // row's filter format.
    saver->setFileChooser([&](QWidget *, const QString &proposedPath, TranscriptExport::Format) {
        proposed = proposedPath;
        return TranscriptSaver::Choice{QDir(folder).filePath(chosenName), filterFormat};
    });
    // This sentence is added after the last flush and just before the click. Finding three
    // sentences shows that saving takes in sentences not yet written.
    store->addSentence(sentence(3, QStringLiteral("最后一句"), QStringLiteral("The last one")));
    window.findChild<QToolButton *>(QStringLiteral("btn_save_transcript"))->click();

    Transcript stored;
    QVERIFY(TranscriptStore::readSession(store->filePath(), store->currentSessionId(), &stored));
    // The sentence handed over just before the click is in the file.
    QCOMPARE(stored.sentences.size(), 3);
    QVERIFY(QFileInfo(proposed).fileName().startsWith(QStringLiteral("transcript-")));
    // Exactly one file must be present: the chosen name with the ending added when needed, and
    // nothing left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList(savedName));
    // The bytes must equal render() of the stored session in the expected format, which can differ
    // from the filter's format.
    QCOMPARE(fileBytes(QDir(folder).filePath(savedName)), TranscriptExport::render(stored, format));
    QVERIFY(openBoxes(&window, QStringLiteral("transcriptSaveError")).isEmpty());
    // No session is left open on the shared store for the next test.
    store->endSession();
}

void TestTranscriptSaving::unwritablePlace()
{
    TranscriptStore *store = SpeechRecognition::instance()->transcriptStore();
    QVERIFY(store);
    store->startSession(QStringLiteral("Test microphone"));
    store->addSentence(sentence(1, QStringLiteral("你好"), QStringLiteral("Hello")));
    QVERIFY(store->flush(5000));

    TranslationWindow window;
    window.show();
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("unwritable"));
    // A path whose parent is a regular file: unwritable for root as well.
    const QString notAFolder = QDir(folder).filePath(QStringLiteral("file"));
    QFile plain(notAFolder);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString target = notAFolder + QStringLiteral("/out.srt");
    window.findChild<TranscriptSaver *>()->setFileChooser(
        [&](QWidget *, const QString &, TranscriptExport::Format) {
            return TranscriptSaver::Choice{target, TranscriptExport::Format::Srt};
        });
    window.findChild<QToolButton *>(QStringLiteral("btn_save_transcript"))->click();

    // The failure shows as one visible box named transcriptSaveError over the window. It is in
    // Chinese because of init and names the target file.
    const QList<QMessageBox *> boxes = openBoxes(&window, QStringLiteral("transcriptSaveError"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->windowTitle(), QStringLiteral("无法保存字幕记录"));
    QVERIFY2(boxes.first()->text().contains(QStringLiteral("out.srt")), qPrintable(boxes.first()->text()));
    // Neither the target nor any other entry, hidden ones included, may be left in the folder.
    QVERIFY(!QFileInfo::exists(target));
    // Nothing else was left beside the file either.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList(QStringLiteral("file")));
    boxes.first()->close();
    store->endSession();
}

QString TestTranscriptSaving::writeSessions(QVector<qint64> *ids)
{
    // The folder is named after the test function, so each caller gets a fresh file. The first
    // session is not ended before the second starts; starting the second ends it. ids follow
    // listSessions order, and callers take ids.at(0) as the older session.
    const QString file = QDir(TestEnvironment::makeFolder(QStringLiteral("list-") +
                                                          QLatin1String(QTest::currentTestFunction())))
                             .filePath(QStringLiteral("transcripts.sqlite"));
    TranscriptStore store(file);
    store.startSession(QStringLiteral("Mic"));
    store.addSentence(
        sentence(1, QStringLiteral("早上好，各位同学"), QStringLiteral("Good morning, everyone")));
    store.addSentence(sentence(2, QStringLiteral("今天讲第三章"), QStringLiteral("Today, chapter three")));
    store.flush(5000);
    QTest::qWait(20);
    store.startSession(QStringLiteral("Mic"));
    // The second session's only sentence runs en to zh, so the two sessions show different
    // language pairs.
    TranscriptSentence english = sentence(1, QStringLiteral("Hello there"), QStringLiteral("你好"));
    english.from = QStringLiteral("en");
    english.to = QStringLiteral("zh");
    store.addSentence(english);
    store.endSession();
    store.flush(5000);
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(file);
    for (const TranscriptSession &session : sessions)
        ids->append(session.id);
    return file;
}

void TestTranscriptSaving::transcriptsWindowLists()
{
    // English lets the title and column headers be compared as English text.
    QVERIFY(m_Language.use(QStringLiteral("en")));
    QVector<qint64> ids;
    const QString file = writeSessions(&ids);
    QCOMPARE(ids.size(), 2);
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(file);

    TranscriptsWindow window(file);
    window.show();
    QCOMPARE(window.windowTitle(), QStringLiteral("Transcripts"));
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("table_sessions"));
    QVERIFY(table);
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers << table->horizontalHeaderItem(column)->text();
    QCOMPARE(headers,
             QStringList({QStringLiteral("Started"), QStringLiteral("Length"), QStringLiteral("Sentences"),
                          QStringLiteral("Languages"), QStringLiteral("First words")}));
    QCOMPARE(table->rowCount(), 2);
    // Collects one row's cell texts, column by column.
    const auto rowTexts = [table](int row) {
        QStringList texts;
        for (int column = 0; column < table->columnCount(); ++column)
            texts << table->item(row, column)->text();
        return texts;
    };
    // The Started column shows the session start in local time, to the minute.
    const auto started = [](const TranscriptSession &session) {
        return session.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    };
    // Newest first; starting the second session ended the first.
    QCOMPARE(rowTexts(0), QStringList({started(sessions.at(1)), QStringLiteral("0:00"), QStringLiteral("1"),
                                       QStringLiteral("en-zh"), QStringLiteral("Hello there")}));
    // Both sessions last well under a second, so Length reads 0:00. Languages shows the session's
    // pair and First words its first sentence.
    QCOMPARE(rowTexts(1), QStringList({started(sessions.at(0)), QStringLiteral("0:00"), QStringLiteral("2"),
                                       QStringLiteral("zh-en"), QStringLiteral("早上好，各位同学")}));
}

void TestTranscriptSaving::transcriptsWindowExportsAndDeletes()
{
    QVector<qint64> ids;
    const QString file = writeSessions(&ids);
    QCOMPARE(ids.size(), 2);

    TranscriptsWindow window(file);
    window.show();
    auto *table = window.findChild<QTableWidget *>(QStringLiteral("table_sessions"));
    auto *exportButton = window.findChild<QPushButton *>(QStringLiteral("btn_export"));
    auto *deleteButton = window.findChild<QPushButton *>(QStringLiteral("btn_delete"));
    QVERIFY(table && exportButton && deleteButton);
    // init left the interface in Chinese, so the buttons carry Chinese labels.
    QCOMPARE(exportButton->text(), QStringLiteral("导出…"));
    QCOMPARE(deleteButton->text(), QStringLiteral("删除"));

    // Export the older session (second row).
    table->selectRow(1);
    const QString folder = TestEnvironment::makeFolder(QStringLiteral("export"));
    QString proposed;
    // The proposed path is recorded so its file name can be checked against proposedFileName for
    // the older session.
    window.saver()->setFileChooser([&](QWidget *, const QString &proposedPath, TranscriptExport::Format) {
        proposed = proposedPath;
        return TranscriptSaver::Choice{QDir(folder).filePath(QStringLiteral("older.srt")),
                                       TranscriptExport::Format::Srt};
    });
    QTest::mouseClick(exportButton, Qt::LeftButton);
    Transcript older;
    // ids.at(0) is the older session, the one in the selected second row.
    QVERIFY(TranscriptStore::readSession(file, ids.at(0), &older));
    QCOMPARE(fileBytes(QDir(folder).filePath(QStringLiteral("older.srt"))),
             TranscriptExport::render(older, TranscriptExport::Format::Srt));
    QCOMPARE(QFileInfo(proposed).fileName(),
             TranscriptExport::proposedFileName(older.session, TranscriptExport::Format::Srt));

    // Deleting asks first; "No" keeps the session.
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    // The question is found by its object name. Answering No leaves two sessions in both the table
    // and the file.
    QList<QMessageBox *> boxes = openBoxes(&window, QStringLiteral("transcriptDeleteQuestion"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->text(), QStringLiteral("删除所选的字幕记录？删除后无法恢复。"));
    QTest::mouseClick(boxes.first()->button(QMessageBox::No), Qt::LeftButton);
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(TranscriptStore::listSessions(file).size(), 2);

    // Row 1 is selected again before the second delete.
    table->selectRow(1);
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    boxes = openBoxes(&window, QStringLiteral("transcriptDeleteQuestion"));
    QCOMPARE(boxes.size(), 1);
    QTest::mouseClick(boxes.first()->button(QMessageBox::Yes), Qt::LeftButton);
    // Yes removes the older session from the table and the file. The row left is the newer one,
    // whose First words column (4) reads Hello there.
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("Hello there"));
    const QVector<TranscriptSession> left = TranscriptStore::listSessions(file);
    QCOMPARE(left.size(), 1);
    QCOMPARE(left.first().id, ids.at(1));
}

TALVIK_TEST_MAIN(TestTranscriptSaving)
#include "TestTranscriptSaving.moc"
