/*
 * Tests TranscriptExport: format names and extensions, proposed file names, and what each format
 * writes for one table of awkward sentences. Subtitle files are written to disk and read back
 * through ffmpeg, so SRT and WebVTT are judged by what a real reader finds rather than by their
 * bytes. Plain text is compared exactly. CSV is parsed by a strict RFC 4180 reader defined here,
 * which rejects the whole document on any deviation. addSentenceRows builds the shared rows, and
 * rowTranscript, called inside each test function, turns the current row into a two-sentence
 * session. The last two tests cover the message and leftovers when the target folder is a regular
 * file, and that replacing a file is seen whole by a concurrent reader.
 */
#include "TestMain.h"
#include "TranscriptExport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>

#include <atomic>
#include <thread>

using TranscriptExport::Format;

// Registers Format so it can be a QTest column and be fetched with QFETCH.
Q_DECLARE_METATYPE(TranscriptExport::Format)

namespace {

// A fixed local start, so proposed file names and the times relative to the start come out the
// same on every run.
const QDateTime sessionStart(QDate(2026, 12, 13), QTime(9, 30));

// Every table row is the second sentence of a session whose first one is this.
TranscriptSentence firstSentence()
{
    // Heard from 1000 ms to 3000 ms after the start, so each row's cue timing is judged against a
    // previous cue ending at 3000.
    TranscriptSentence s;
    s.sequence = 1;
    s.firstHeard = sessionStart.addMSecs(1000);
    s.finalAt = sessionStart.addMSecs(3000);
    s.text = QStringLiteral("第一句。");
    s.translation = QStringLiteral("The first sentence.");
    s.from = QStringLiteral("zh");
    s.to = QStringLiteral("en");
    return s;
}

// A start or end of -1 means the time line was missing or could not be split into four parts.
struct Cue
{
    qint64 start = -1;
    qint64 end = -1;
    QStringList lines;
};

// Splitting at colons and the comma must give four parts: "01:02:03,456" gives
// ((1*60+2)*60+3)*1000+456 = 3723456. A part that is not a number counts as 0.
qint64 parseSrtTime(const QString &time)
{
    // HH:MM:SS,mmm
    const QStringList parts = time.trimmed().split(QRegularExpression(QStringLiteral("[:,]")));
    if (parts.size() != 4)
        return -1;
    return ((parts[0].toLongLong() * 60 + parts[1].toLongLong()) * 60 + parts[2].toLongLong()) * 1000 +
           parts[3].toLongLong();
}

// The cues of an SRT document (as ffmpeg writes it).
QVector<Cue> parseSrt(QString srt)
{
    // Line endings are brought to bare LF first, so cues separate at every blank line whatever
    // ffmpeg wrote.
    srt.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    srt.remove(QLatin1Char('\r'));
    QVector<Cue> cues;
    // Each block holds an index line, a time line, then text lines. Empty text lines are dropped.
    for (const QString &block : srt.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        QStringList lines = block.split(QLatin1Char('\n'));
        Cue cue;
        // A block of fewer than two lines is still appended, with times -1 and no lines, so a
        // stray block changes the cue count that the tests check.
        if (lines.size() >= 2) {
            const QStringList times = lines[1].split(QStringLiteral(" --> "));
            if (times.size() == 2) {
                cue.start = parseSrtTime(times[0]);
                cue.end = parseSrtTime(times[1]);
            }
            cue.lines = lines.mid(2);
            cue.lines.removeAll(QString());
        }
        cues.append(cue);
    }
    return cues;
}

// What ffmpeg reads in a subtitle file: its cues, converted to SRT on stdout. SRT is copied as its
// demuxer read it; WebVTT goes through its decoder, which undoes the escapes and drops markup.
QVector<Cue> readBackWithFfmpeg(const QString &path, Format format)
{
    QProcess ffmpeg;
    // "-v error" sends any error ffmpeg reports to standard error, which the check below treats as
    // a failure. The file must therefore be read without complaint.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                  QStringLiteral("-i"), path, QStringLiteral("-c:s"),
                  format == Format::Srt ? QStringLiteral("copy") : QStringLiteral("text"),
                  QStringLiteral("-f"), QStringLiteral("srt"), QStringLiteral("-")});
    // If ffmpeg cannot start, the empty result makes the cue count check fail, with this warning
    // beside it.
    if (!ffmpeg.waitForStarted()) {
        qWarning("ffmpeg could not be started (tools/setup.sh installs it)");
        return {};
    }
    ffmpeg.waitForFinished(30000);
    const QByteArray errors = ffmpeg.readAllStandardError();
    // A nonzero exit, a crash, or any output on standard error rejects the read.
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0 || !errors.isEmpty()) {
        qWarning("ffmpeg: exit code %d: %s", ffmpeg.exitCode(), errors.constData());
        return {};
    }
    return parseSrt(QString::fromUtf8(ffmpeg.readAllStandardOutput()));
}

// RFC 4180: records end with CRLF, fields are separated by commas, a quoted field may hold
// anything with its quotes doubled. Anything else (a bare CR or LF outside quotes, a quote inside
// an unquoted field, text after a closing quote) makes the whole document unreadable: {}.
QVector<QStringList> parseCsv(const QString &csv)
{
    QVector<QStringList> records;
    QStringList record;
    QString field;
    int i = 0;
    const int n = csv.size();
    while (i < n) {
        // In a quoted field, a doubled quote adds one quote and a single quote closes the field.
        // Reaching the end inside the quotes rejects the document. For example, a,"b""c" followed
        // by CRLF gives the record {a, b"c}.
        if (csv[i] == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= n)
                    return {};
                if (csv[i] == QLatin1Char('"')) {
                    if (i + 1 < n && csv[i + 1] == QLatin1Char('"')) {
                        field += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += csv[i++];
            }
        } else {
            // An unquoted field runs up to a comma, CR or LF. Any quote inside it rejects the
            // document.
            while (i < n && csv[i] != QLatin1Char(',') && csv[i] != QLatin1Char('\r') &&
                   csv[i] != QLatin1Char('\n')) {
                if (csv[i] == QLatin1Char('"'))
                    return {};
                field += csv[i++];
            }
        }
        if (i >= n)
            return {}; // the last record must end with CRLF too
        // After a field, only a comma or a CRLF may follow. A bare CR or LF, or text after a
        // closing quote, reaches the final else and rejects everything.
        if (csv[i] == QLatin1Char(',')) {
            record << field;
            field.clear();
            ++i;
        } else if (csv.midRef(i, 2) == QLatin1String("\r\n")) {
            record << field;
            field.clear();
            records << record;
            record.clear();
            i += 2;
        } else {
            return {};
        }
    }
    return records;
}

QString csvTime(qint64 ms)
{
    // A negative time, the no-partial-result case, gives an empty field. Otherwise the time of day
    // is taken from the milliseconds: 3723456 gives 01:02:03.456.
    return ms < 0 ? QString()
                  : QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sentences 3000 ms apart and 2500 ms long, whose text mixes the word with a comma, quotes, an
// ampersand and markup. Two transcripts built with different words render to different documents
// of the same layout.
Transcript largeTranscript(int count, const QString &word)
{
    Transcript transcript;
    transcript.session.start = sessionStart;
    for (int i = 0; i < count; ++i) {
        TranscriptSentence s;
        s.sequence = i + 1;
        s.firstHeard = sessionStart.addMSecs(i * 3000);
        s.finalAt = sessionStart.addMSecs(i * 3000 + 2500);
        s.text = word + QStringLiteral(" 第 %1 句, \"quoted\" & <b>marked</b>").arg(i + 1);
        s.translation = QStringLiteral("Sentence %1").arg(i + 1);
        transcript.sentences << s;
    }
    return transcript;
}

} // namespace

class TestTranscriptExport : public QObject
{
    Q_OBJECT

private slots:
    void formatNames_data();
    void formatNames();
    void proposedFileName();
    void subtitles_data();
    void subtitles();
    void text_data();
    void text();
    void csv_data();
    void csv();
    void unwritablePlace_data();
    void unwritablePlace();
    void replacingIsAtomic();

private:
    static void addSentenceRows(bool withFormats);
    static Transcript rowTranscript();
};

// Names match in any case but without a leading dot. Unknown and empty names are rejected.
void TestTranscriptExport::formatNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("known");
    QTest::addColumn<Format>("format");
    QTest::newRow("txt") << QStringLiteral("txt") << true << Format::Text;
    QTest::newRow("srt") << QStringLiteral("srt") << true << Format::Srt;
    QTest::newRow("vtt") << QStringLiteral("vtt") << true << Format::WebVtt;
    QTest::newRow("csv") << QStringLiteral("csv") << true << Format::Csv;
    QTest::newRow("upper case") << QStringLiteral("SRT") << true << Format::Srt;
    QTest::newRow("ass") << QStringLiteral("ass") << false << Format::Text;
    QTest::newRow("with dot") << QStringLiteral(".srt") << false << Format::Text;
    QTest::newRow("empty") << QString() << false << Format::Text;
}

void TestTranscriptExport::formatNames()
{
    QFETCH(QString, name);
    QFETCH(bool, known);
    QFETCH(Format, format);
    // parsed starts as Text, and every unknown row expects Text, so a rejected name must leave the
    // output untouched.
    Format parsed = Format::Text;
    QCOMPARE(TranscriptExport::formatFromName(name, &parsed), known);
    QCOMPARE(parsed, format);
    if (known)
        QCOMPARE(TranscriptExport::extension(format), name.toLower());
}

// The name is transcript-, the local start date and hour-minute, then the extension. Seconds are
// dropped, so a start at 23:05:59 ends in -2305.
void TestTranscriptExport::proposedFileName()
{
    TranscriptSession session;
    session.start = sessionStart;
    QCOMPARE(TranscriptExport::proposedFileName(session, Format::Srt),
             QStringLiteral("transcript-2026-12-13-0930.srt"));
    QCOMPARE(TranscriptExport::proposedFileName(session, Format::WebVtt),
             QStringLiteral("transcript-2026-12-13-0930.vtt"));
    session.start = QDateTime(QDate(2027, 1, 2), QTime(23, 5, 59));
    QCOMPARE(TranscriptExport::proposedFileName(session, Format::Csv),
             QStringLiteral("transcript-2027-01-02-2305.csv"));
    QCOMPARE(TranscriptExport::proposedFileName(session, Format::Text),
             QStringLiteral("transcript-2027-01-02-2305.txt"));
}

// The second sentence of a session, and what a subtitle cue makes of it: its lines and times
// (milliseconds from the session's start). The first sentence runs from 1 s to 3 s.
void TestTranscriptExport::addSentenceRows(bool withFormats)
{
    QTest::addColumn<Format>("format");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<qint64>("firstHeardMs"); // -1: no partial result
    QTest::addColumn<qint64>("finalMs");
    QTest::addColumn<QString>("cueText");
    QTest::addColumn<QString>("cueTranslation");
    QTest::addColumn<qint64>("cueStart");
    QTest::addColumn<qint64>("cueEnd");

    // One sentence case: what is stored, then the cue lines and times a reader must find.
    struct Row
    {
        const char *name;
        const char *text;
        const char *translation;
        bool failed;
        qint64 firstHeardMs;
        qint64 finalMs;
        const char *cueText;
        const char *cueTranslation;
        qint64 cueStart;
        qint64 cueEnd;
    };
    // The cue times encode these rules. A cue starts at firstHeard, or 1000 ms before the final
    // time when there is none. It never starts before the previous end at 3000, and it lasts at
    // least 500 ms. For example, final 3400 with no firstHeard gives a start of 2400, raised to
    // 3000, and an end of 3400, raised to 3500. Line breaks of any kind become single spaces,
    // blank lines vanish, and markup and entities stay as written.
    const Row rows[] = {
        {"markup", "<b>粗体</b> and <i>italic</i>", "<script>alert(1)</script>", false, 4000, 6500,
         "<b>粗体</b> and <i>italic</i>", "<script>alert(1)</script>", 4000, 6500},
        {"ampersand and brackets", "Tom & Jerry <3 a --> b", "x &amp; y &lt; z", false, 4000, 6000,
         "Tom & Jerry <3 a --> b", "x &amp; y &lt; z", 4000, 6000},
        {"commas", "one, two, three", "一，二, 三", false, 4000, 6000, "one, two, three", "一，二, 三", 4000,
         6000},
        {"quotes", "She said \"hi\", then 'bye'", "她说：\"你好\"", false, 4000, 6000,
         "She said \"hi\", then 'bye'", "她说：\"你好\"", 4000, 6000},
        {"LF", "first line\nsecond line", "第一行\n第二行", false, 4000, 6000, "first line second line",
         "第一行 第二行", 4000, 6000},
        {"CRLF", "first\r\nsecond", "a\r\nb", false, 4000, 6000, "first second", "a b", 4000, 6000},
        {"CR", "first\rsecond", "a\rb", false, 4000, 6000, "first second", "a b", 4000, 6000},
        {"blank lines", "first\n\nsecond\r\n\r\n", "\nx", false, 4000, 6000, "first second", "x", 4000, 6000},
        {"emoji", "Great job 👍🏽 🎉", "干得好 😀", false, 4000, 6000, "Great job 👍🏽 🎉",
         "干得好 😀", 4000, 6000},
        {"Chinese", "今天我们讨论量子力学的基本原理。", "Today we discuss the basics of quantum mechanics.",
         false, 4000, 6000, "今天我们讨论量子力学的基本原理。",
         "Today we discuss the basics of quantum mechanics.", 4000, 6000},
        {"not translated yet", "Still being translated", "", false, 4000, 6000, "Still being translated", "",
         4000, 6000},
        {"translation failed", "This one failed", "", true, 4000, 6000, "This one failed", "", 4000, 6000},
        {"no first heard", "Said at once", "立刻说的", false, -1, 9000, "Said at once", "立刻说的", 8000,
         9000},
        {"no first heard, right after", "Quick", "快", false, -1, 3400, "Quick", "快", 3000, 3500},
        {"overlaps the previous", "Overlap", "重叠", false, 2000, 5000, "Overlap", "重叠", 3000, 5000},
        {"starts at the previous end", "Adjacent", "相邻", false, 3000, 4200, "Adjacent", "相邻", 3000, 4200},
        {"zero length", "Instant", "瞬间", false, 4000, 4000, "Instant", "瞬间", 4000, 4500},
        {"after an hour", "Later", "稍后", false, 3723456, 3725000, "Later", "稍后", 3723456, 3725000},
    };
    // Subtitle rows run once per subtitle format. Text and CSV use one set whose format column is
    // not read.
    const QVector<QPair<Format, const char *>> formats =
        withFormats ? QVector<QPair<Format, const char *>>{{Format::Srt, "srt"}, {Format::WebVtt, "vtt"}}
                    : QVector<QPair<Format, const char *>>{{Format::Text, nullptr}};
    for (const auto &format : formats) {
        for (const Row &row : rows) {
            const QByteArray name =
                format.second ? QByteArray(format.second) + ": " + row.name : QByteArray(row.name);
            QTest::newRow(name.constData())
                << format.first << QString::fromUtf8(row.text) << QString::fromUtf8(row.translation)
                << row.failed << row.firstHeardMs << row.finalMs << QString::fromUtf8(row.cueText)
                << QString::fromUtf8(row.cueTranslation) << row.cueStart << row.cueEnd;
        }
    }
}

// The session of the current row: the first sentence, then the row's.
Transcript TestTranscriptExport::rowTranscript()
{
    // QFETCH ties this to the current row, so it can only be called inside a test function whose
    // data has these columns.
    QFETCH(QString, text);
    QFETCH(QString, translation);
    QFETCH(bool, failed);
    QFETCH(qint64, firstHeardMs);
    QFETCH(qint64, finalMs);
    Transcript transcript;
    transcript.session.start = sessionStart;
    transcript.session.pairs = QStringList{QStringLiteral("zh-en")};
    transcript.sentences << firstSentence();
    TranscriptSentence s;
    s.sequence = 2;
    // A negative firstHeardMs leaves firstHeard invalid: a sentence with no partial result.
    if (firstHeardMs >= 0)
        s.firstHeard = sessionStart.addMSecs(firstHeardMs);
    s.finalAt = sessionStart.addMSecs(finalMs);
    s.text = text;
    s.translation = translation;
    s.translationFailed = failed;
    // Languages opposite to the first sentence's, so the CSV shows that from and to are taken per
    // sentence.
    s.from = QStringLiteral("en");
    s.to = QStringLiteral("zh");
    transcript.sentences << s;
    return transcript;
}

void TestTranscriptExport::subtitles_data()
{
    addSentenceRows(true);
}

void TestTranscriptExport::subtitles()
{
    QFETCH(Format, format);
    QFETCH(QString, cueText);
    QFETCH(QString, cueTranslation);
    QFETCH(qint64, cueStart);
    QFETCH(qint64, cueEnd);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("export.") + TranscriptExport::extension(format));
    QString error;
    QVERIFY2(TranscriptExport::writeFile(path, rowTranscript(), format, &error), qPrintable(error));

    const QVector<Cue> cues = readBackWithFfmpeg(path, format);
    // The first cue is always the unchanged first sentence from 1000 ms to 3000 ms.
    QCOMPARE(cues.size(), 2);
    QCOMPARE(cues[0].lines, (QStringList{QStringLiteral("第一句。"), QStringLiteral("The first sentence.")}));
    QCOMPARE(cues[0].start, qint64(1000));
    QCOMPARE(cues[0].end, qint64(3000));
    QStringList expected{cueText};
    // The translation is a second cue line only when it is not empty, so a pending or failed
    // translation adds no line.
    if (!cueTranslation.isEmpty())
        expected << cueTranslation;
    QCOMPARE(cues[1].lines, expected);
    QCOMPARE(cues[1].start, cueStart);
    QCOMPARE(cues[1].end, cueEnd);
}

void TestTranscriptExport::text_data()
{
    addSentenceRows(false);
}

void TestTranscriptExport::text()
{
    QFETCH(QString, cueText);
    QFETCH(QString, cueTranslation);
    // Each sentence is its text line, its translation line and a blank line. An empty translation
    // still leaves its own empty line.
    const QString expected = QStringLiteral("第一句。\nThe first sentence.\n\n") + cueText +
                             QLatin1Char('\n') + cueTranslation + QStringLiteral("\n\n");
    QCOMPARE(QString::fromUtf8(TranscriptExport::render(rowTranscript(), Format::Text)), expected);
}

void TestTranscriptExport::csv_data()
{
    addSentenceRows(false);
}

void TestTranscriptExport::csv()
{
    QFETCH(QString, text);
    QFETCH(QString, translation);
    QFETCH(bool, failed);
    QFETCH(qint64, firstHeardMs);
    QFETCH(qint64, finalMs);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    QString error;
    QVERIFY2(TranscriptExport::writeFile(path, rowTranscript(), Format::Csv, &error), qPrintable(error));
    const QByteArray bytes = readAll(path);

    QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), "the file starts with a UTF-8 byte order mark");
    // The byte order mark is skipped before parsing. Any deviation from the strict rules gives no
    // records, and the count check fails.
    const QVector<QStringList> records = parseCsv(QString::fromUtf8(bytes.mid(3)));
    QCOMPARE(records.size(), 3);
    QCOMPARE(records[0],
             (QStringList{QStringLiteral("sequence"), QStringLiteral("first_heard"), QStringLiteral("final"),
                          QStringLiteral("text"), QStringLiteral("translation"), QStringLiteral("from"),
                          QStringLiteral("to"), QStringLiteral("translation_failed")}));
    // Times are relative to the session start in HH:mm:ss.zzz, and the failure flag is 1 or 0.
    QCOMPARE(records[1],
             (QStringList{QStringLiteral("1"), QStringLiteral("00:00:01.000"), QStringLiteral("00:00:03.000"),
                          QStringLiteral("第一句。"), QStringLiteral("The first sentence."),
                          QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("0")}));
    // Text and translation are compared exactly as stored, line breaks included, unlike the
    // flattened subtitle cues.
    QCOMPARE(records[2], (QStringList{QStringLiteral("2"), csvTime(firstHeardMs), csvTime(finalMs), text,
                                      translation, QStringLiteral("en"), QStringLiteral("zh"),
                                      failed ? QStringLiteral("1") : QStringLiteral("0")}));
}

void TestTranscriptExport::unwritablePlace_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("beginning");
    // An empty language installs no translator, so the message keeps its untranslated wording. The
    // English row loads the translation from resources.
    QTest::newRow("Chinese") << QString() << QStringLiteral("无法导出到“");
    QTest::newRow("English") << QStringLiteral(":/resources/tr_en.qm")
                             << QStringLiteral("Could not export to \"");
}

void TestTranscriptExport::unwritablePlace()
{
    QFETCH(QString, language);
    QFETCH(QString, beginning);
    QTranslator translator;
    if (!language.isEmpty()) {
        QVERIFY(translator.load(language));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder that is a regular file: no permission lets anyone, root included, write under it.
    const QString notAFolder = dir.filePath(QStringLiteral("notes"));
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a folder");
    file.close();

    // Every format must fail the same way for a path under a regular file.
    for (const Format format : {Format::Text, Format::Srt, Format::WebVtt, Format::Csv}) {
        const QString path =
            notAFolder + QStringLiteral("/transcript.") + TranscriptExport::extension(format);
        QString error;
        QVERIFY(
            !TranscriptExport::writeFile(path, largeTranscript(3, QStringLiteral("short")), format, &error));
        QVERIFY2(error.startsWith(beginning + path), qPrintable(error));
        // More than three characters past the prefix and path: the closing quote and at least some
        // reason must follow.
        QVERIFY2(error.size() > beginning.size() + path.size() + 3, qPrintable(error)); // and why
        // Besides the target file itself, the folder may hold nothing else afterwards, and the
        // blocking file keeps its content.
        QVERIFY(!QFileInfo::exists(path));
    }
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("notes")});
    QCOMPARE(readAll(notAFolder), QByteArray("not a folder"));
    // The translator is removed so no later test sees English messages.
    QCoreApplication::removeTranslator(&translator);
}

// Another program reading the file while exports replace it sees the old or the new file whole.
void TestTranscriptExport::replacingIsAtomic()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("transcript.csv"));
    // 5000 sentences make each write large, so the reader has time to open the file while a
    // replacement is in progress.
    const Transcript older = largeTranscript(5000, QStringLiteral("old"));
    const Transcript newer = largeTranscript(5000, QStringLiteral("new"));
    const QByteArray olderBytes = TranscriptExport::render(older, Format::Csv);
    const QByteArray newerBytes = TranscriptExport::render(newer, Format::Csv);
    QString error;
    QVERIFY2(TranscriptExport::writeFile(path, older, Format::Csv, &error), qPrintable(error));
    QCOMPARE(readAll(path), olderBytes);

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> mixed{0};
    std::thread reader([&] {
        while (!stop) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                // A file missing for a moment counts as a failure, just like a mix of old and new
                // bytes.
                ++mixed; // the file was missing for a moment
                continue;
            }
            const QByteArray seen = file.readAll();
            if (seen != olderBytes && seen != newerBytes)
                ++mixed;
            ++reads;
        }
    });
    // Twenty writes alternate newer and older. i = 0 writes newer and odd i writes older, so i =
    // 19, the last, leaves the older document.
    for (int i = 0; i < 20; ++i) {
        const bool ok = TranscriptExport::writeFile(path, i % 2 ? older : newer, Format::Csv, &error);
        // A failed write stops the loop with error set, which is checked after the reader has
        // stopped.
        if (!ok)
            break;
    }
    // The reader uses these locals, so it is stopped and joined before any check.
    stop = true;
    reader.join();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // At least one read must have finished, or the zero count of mixed reads proves nothing.
    QVERIFY(reads > 0);
    QCOMPARE(mixed.load(), 0);
    QCOMPARE(readAll(path), olderBytes); // the last write was the older one
    // Only the target file may remain, so no temporary file is left behind by any of the
    // replacements.
    QCOMPARE(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{QStringLiteral("transcript.csv")});
}

TALVIK_TEST_MAIN(TestTranscriptExport)

#include "TestTranscriptExport.moc"
