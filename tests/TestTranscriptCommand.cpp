/*
 * Tests the transcript command-line actions, --list-sessions and --export, twice over one table of
 * cases. The first pass calls parseTranscriptRequest and TranscriptCommand::run in this process,
 * with buffers standing in for standard output and error. The second pass starts the built program
 * with XDG_DATA_HOME pointing at a prepared folder. initTestCase writes two sessions into a
 * TranscriptStore and builds m_Listing, the exact listing text that the list rows and
 * listWhileWriting compare against. Expected export bytes come from reading a session back and
 * rendering it with TranscriptExport, so the command is judged against the library's own
 * rendering. Further tests check that export files follow the process umask, and that listing and
 * exporting work while another store keeps writing to the same database.
 */
#include "CommandLine.h"
#include "TestMain.h"
#include "TranscriptCommand.h"
#include "TranscriptExport.h"
#include "TranscriptStore.h"

#include <QBuffer>
#include <QProcess>
#include <QTranslator>

#include <sys/stat.h>

namespace {

// Used as argv[0] for the in-process runs: parseArguments and parseTranscriptRequest get the
// program name followed by the row's arguments, as a real command line gives them.
const QString g_Program = QStringLiteral("talvik-captions");

// The transcripts file the program finds with XDG_DATA_HOME set to dataHome.
QString transcriptsFile(const QString &dataHome)
{
    // The in-process rows pass this path to TranscriptCommand::run directly, while the program
    // rows only set XDG_DATA_HOME. Both read the same database only while this suffix matches the
    // location the program derives.
    return dataHome + QStringLiteral("/talvik-captions/transcripts.sqlite");
}

// A file that cannot be opened gives an empty array, so a file that must not exist compares equal
// to the null expected content.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Builds a final sentence heard at at and finalized 1500 ms later, always from zh to en. Callers
// choose the sequence numbers and restart them at 1 in each session.
TranscriptSentence sentence(int sequence, const QDateTime &at, const char *text, const char *translation)
{
    TranscriptSentence s;
    s.sequence = sequence;
    s.firstHeard = at;
    s.finalAt = at.addMSecs(1500);
    s.text = QString::fromUtf8(text);
    s.translation = QString::fromUtf8(translation);
    s.from = QStringLiteral("zh");
    s.to = QStringLiteral("en");
    return s;
}

} // namespace

// The data functions read m_First, m_Second and m_Listing, so rows can only be built after
// initTestCase has filled them.
class TestTranscriptCommand : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void inProcess_data();
    void inProcess();
    void program_data();
    void program();
    // Declared after inProcess and program because it adds a third, never-ended session to m_Home.
    // Run earlier, their "last" rows, which expect the second session, would export the third
    // instead.
    void listWhileWriting();
    void exportKeepsTheUmask_data();
    void exportKeepsTheUmask();

private:
    QByteArray rendered(qint64 id, TranscriptExport::Format format) const;
    QProcessEnvironment programEnvironment(const QString &dataHome) const;

    // XDG_DATA_HOME folders: the transcripts, none, and a file that is not a transcripts database.
    QString m_Home;
    QString m_EmptyHome;
    QString m_GarbageHome;
    // Ids of the two sessions written in initTestCase. m_Second is the larger one and is what
    // every "last" row exports.
    qint64 m_First = 0;
    qint64 m_Second = 0;
    // The exact --list-sessions output for those two sessions: id, local start, length, sentence
    // count, language pair and first sentence, tab-separated, one line each.
    QString m_Listing;
};

void TestTranscriptCommand::initTestCase()
{
    // Each folder serves as its own XDG_DATA_HOME. m_EmptyHome never gets a database, so rows
    // using it see the file missing.
    m_Home = TestEnvironment::makeFolder(QStringLiteral("home"));
    m_EmptyHome = TestEnvironment::makeFolder(QStringLiteral("empty"));
    m_GarbageHome = TestEnvironment::makeFolder(QStringLiteral("garbage"));
    // The talvik-captions folder is created up front in both homes, so the garbage file can be
    // written and the store is given an existing folder.
    QVERIFY(QDir().mkpath(QFileInfo(transcriptsFile(m_Home)).path()));
    QVERIFY(QDir().mkpath(QFileInfo(transcriptsFile(m_GarbageHome)).path()));
    QFile garbage(transcriptsFile(m_GarbageHome));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    // 100 copies of one text line give a file that exists and is not empty but is not a database.
    // The list and export rows therefore expect a "not a database" error, not the empty result of
    // a missing file.
    garbage.write(QByteArray("This is not a transcripts database, only a text file.\n").repeated(100));
    garbage.close();

    const QDateTime now = QDateTime::currentDateTime();
    {
        // The block ends the store's lifetime before listSessions below reads the file.
        TranscriptStore store(transcriptsFile(m_Home));
        store.startSession(QStringLiteral("Mic one"));
        // The sentences carry emoji, quotes, commas, markup and an ampersand for every format to
        // handle. The second one has an empty translation.
        store.addSentence(sentence(1, now, "你好，世界 👋", "Hello, world 👋"));
        store.addSentence(sentence(2, now.addSecs(3), "a, \"quoted\", b", ""));
        store.addSentence(sentence(3, now.addSecs(6), "<b>粗</b> & 1,2,3", "bold & 1,2,3"));
        // Each flush must succeed within 5000 ms before the session id is taken or the next
        // session begins.
        QVERIFY(store.flush(5000));
        m_First = store.currentSessionId();
        store.startSession(QStringLiteral("Mic two"));
        store.addSentence(sentence(1, now.addSecs(10), "最后一句,\n\tlast 🎉", "The last one 🎉"));
        QVERIFY(store.flush(5000));
        m_Second = store.currentSessionId();
        // Ending the second session gives it an end time, so both listing lines show a length
        // rather than the "-" that listWhileWriting expects for a running session.
        store.endSession();
        QVERIFY(store.flush(5000));
    }
    QVERIFY(m_First > 0);
    QVERIFY(m_Second > m_First);

    // What --list-sessions shows, the first session still going on when the second started.
    const QVector<TranscriptSession> sessions = TranscriptStore::listSessions(transcriptsFile(m_Home));
    QCOMPARE(sessions.size(), 2);
    // The start is shown in local time, to the second.
    const auto start = [](const TranscriptSession &s) {
        return s.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    // The length is end minus start in whole seconds, shown as H:mm:ss: 75 seconds gives 0:01:15.
    // QTime would wrap past 24 hours, far beyond these sessions of a few seconds.
    const auto length = [](const TranscriptSession &s) {
        const qint64 seconds = s.start.secsTo(s.end);
        return QTime(0, 0).addSecs(int(seconds)).toString(QStringLiteral("H:mm:ss"));
    };
    // Both ends must be valid, or secsTo in length would work on an invalid end.
    QVERIFY(sessions.at(0).end.isValid());
    QVERIFY(sessions.at(1).end.isValid());
    // The counts are 3 and 1, and the pair is zh-en. The listing shows the first sentence's
    // comma-newline-tab as the comma followed by two spaces: "最后一句,\n\tlast" becomes "最后一句,
    // last".
    m_Listing =
        QStringLiteral("%1\t%2\t%3\t3\tzh-en\t你好，世界 👋\n%4\t%5\t%6\t1\tzh-en\t最后一句,  last 🎉\n")
            .arg(m_First)
            .arg(start(sessions.at(0)), length(sessions.at(0)))
            .arg(m_Second)
            .arg(start(sessions.at(1)), length(sessions.at(1)));
}

// Expected export bytes for a session of m_Home, read back and rendered by the library. The result
// is empty if the session cannot be read, which makes the row's output comparison fail.
QByteArray TestTranscriptCommand::rendered(qint64 id, TranscriptExport::Format format) const
{
    Transcript transcript;
    if (!TranscriptStore::readSession(transcriptsFile(m_Home), id, &transcript))
        return {};
    return TranscriptExport::render(transcript, format);
}

// Each row gives the arguments after the program name, the home to use, and the exit code. In
// these rows the code is 0 on success, 1 when reading or writing fails and 2 for bad or
// conflicting options. The row also gives the exact standard output, a piece of text standard
// error must contain, and an optional -o file with its expected content.
void TestTranscriptCommand::inProcess_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("home"); // XDG_DATA_HOME
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");     // standard output, exactly
    QTest::addColumn<QString>("err");        // in standard error; empty: standard error is empty
    QTest::addColumn<QString>("written");    // the -o file, when there is one
    QTest::addColumn<QByteArray>("content"); // its content; null: it must not exist

    using F = TranscriptExport::Format;
    const QString first = QString::number(m_First);
    // Named after the running test function, so the rows built for inProcess and for program each
    // write into their own folder.
    const QString folder = TestEnvironment::makeFolder(
        QStringLiteral("out-%1").arg(QString::fromLatin1(QTest::currentTestFunction())));
    // A file name with Chinese characters and a space, checking that -o takes the name exactly as
    // given.
    const QString csvFile = folder + QStringLiteral("/会话 1.csv");
    const QString plainFile = folder + QStringLiteral("/plain");
    {
        QFile plain(plainFile);
        plain.open(QIODevice::WriteOnly);
    }
    // plain is an existing regular file, so opening a path beneath it fails whatever the
    // permissions or user.
    const QString blocked = plainFile + QStringLiteral("/out.csv");
    // This is the option name, not a language: rows pass it followed by "en" to get English
    // messages. Rows without it check only a language-neutral part of the message, such as the id
    // or the quoted value.
    const QString en = QStringLiteral("-language");
    // A null string: as err it means standard error must be empty, and as written it means no file
    // is checked.
    const QString none;

    // Standard output must equal m_Listing byte for byte.
    QTest::newRow("list") << QStringList{QStringLiteral("--list-sessions")} << m_Home << 0
                          << m_Listing.toUtf8() << none << none << QByteArray();
    // A missing database lists nothing and still succeeds.
    QTest::newRow("list without a file") << QStringList{QStringLiteral("--list-sessions")} << m_EmptyHome << 0
                                         << QByteArray() << none << none << QByteArray();
    QTest::newRow("list of a file that is not a transcript")
        << QStringList{QStringLiteral("--list-sessions")} << m_GarbageHome << 1 << QByteArray()
        << QStringLiteral("not a database") << none << QByteArray();
    // "last" picks m_Second, the newest session.
    QTest::newRow("last srt") << QStringList{QStringLiteral("--export"), QStringLiteral("last"),
                                             QStringLiteral("--format"), QStringLiteral("srt")}
                              << m_Home << 0 << rendered(m_Second, F::Srt) << none << none << QByteArray();
    QTest::newRow("id txt") << QStringList{QStringLiteral("--export"), first, QStringLiteral("--format"),
                                           QStringLiteral("txt")}
                            << m_Home << 0 << rendered(m_First, F::Text) << none << none << QByteArray();
    // Options may come in any order, with -language before the command.
    QTest::newRow("id vtt, options reversed, -language before")
        << QStringList{en,
                       QStringLiteral("en"),
                       QStringLiteral("--format"),
                       QStringLiteral("vtt"),
                       QStringLiteral("--export"),
                       first}
        << m_Home << 0 << rendered(m_First, F::WebVtt) << none << none << QByteArray();
    // The format name matches in any case, and "-o -" writes to standard output.
    QTest::newRow("id CSV to -") << QStringList{QStringLiteral("--export"), first,
                                                QStringLiteral("--format"), QStringLiteral("CSV"),
                                                QStringLiteral("-o"),       QStringLiteral("-")}
                                 << m_Home << 0 << rendered(m_First, F::Csv) << none << none << QByteArray();
    // With a file, standard output stays empty and the file holds exactly the rendering.
    QTest::newRow("id csv to a file")
        << QStringList{QStringLiteral("--export"), first,  QStringLiteral("--format"), QStringLiteral("csv"),
                       QStringLiteral("-o"),       csvFile}
        << m_Home << 0 << QByteArray() << none << csvFile << rendered(m_First, F::Csv);
    // The message must name the path, and the null content requires that no file exist afterwards.
    QTest::newRow("unwritable file") << QStringList{QStringLiteral("--export"), first,
                                                    QStringLiteral("--format"), QStringLiteral("csv"),
                                                    QStringLiteral("-o"),       blocked}
                                     << m_Home << 1 << QByteArray() << blocked << blocked << QByteArray();
    // -language is accepted after -o as well.
    QTest::newRow("unwritable file, English")
        << QStringList{QStringLiteral("--export"),
                       QStringLiteral("last"),
                       QStringLiteral("--format"),
                       QStringLiteral("txt"),
                       QStringLiteral("-o"),
                       blocked,
                       en,
                       QStringLiteral("en")}
        << m_Home << 1 << QByteArray() << QStringLiteral("Could not export to \"%1\"").arg(blocked) << blocked
        << QByteArray();
    // An id with no session is a run-time failure, exit 1.
    QTest::newRow("unknown id") << QStringList{QStringLiteral("--export"), QStringLiteral("999999"),
                                               QStringLiteral("--format"), QStringLiteral("srt")}
                                << m_Home << 1 << QByteArray() << QStringLiteral("999999") << none
                                << QByteArray();
    QTest::newRow("unknown id, English")
        << QStringList{en,
                       QStringLiteral("en"),
                       QStringLiteral("--export"),
                       QStringLiteral("999999"),
                       QStringLiteral("--format"),
                       QStringLiteral("srt")}
        << m_Home << 1 << QByteArray() << QStringLiteral("Session 999999: The transcript has no such session")
        << none << QByteArray();
    // A value that is neither a number nor "last" is a usage error, exit 2, quoted in the message.
    QTest::newRow("not an id") << QStringList{QStringLiteral("--export"), QStringLiteral("first"),
                                              QStringLiteral("--format"), QStringLiteral("srt")}
                               << m_Home << 2 << QByteArray() << QStringLiteral("“first”") << none
                               << QByteArray();
    // "last" with no database at all fails at run time with exit 1.
    QTest::newRow("last without sessions, English")
        << QStringList{QStringLiteral("--export"),
                       QStringLiteral("last"),
                       QStringLiteral("--format"),
                       QStringLiteral("srt"),
                       en,
                       QStringLiteral("en")}
        << m_EmptyHome << 1 << QByteArray() << QStringLiteral("There are no sessions") << none
        << QByteArray();
    QTest::newRow("export of a file that is not a transcript")
        << QStringList{QStringLiteral("--export"), first, QStringLiteral("--format"), QStringLiteral("srt")}
        << m_GarbageHome << 1 << QByteArray() << QStringLiteral("not a database") << none << QByteArray();
    QTest::newRow("unknown format") << QStringList{QStringLiteral("--export"), QStringLiteral("last"),
                                                   QStringLiteral("--format"), QStringLiteral("mp3")}
                                    << m_Home << 2 << QByteArray() << QStringLiteral("“mp3”") << none
                                    << QByteArray();
    // The format is rejected before anything is written, so the -o file must not exist.
    QTest::newRow("unknown format, English, with -o")
        << QStringList{en,
                       QStringLiteral("en"),
                       QStringLiteral("--export"),
                       QStringLiteral("last"),
                       QStringLiteral("--format"),
                       QStringLiteral("docx"),
                       QStringLiteral("-o"),
                       csvFile + QStringLiteral(".docx")}
        << m_Home << 2 << QByteArray() << QStringLiteral("Unknown format \"docx\": use txt, srt, vtt or csv")
        << csvFile + QStringLiteral(".docx") << QByteArray();
    // Each of these usage errors must name the option at fault in its message.
    QTest::newRow("no format") << QStringList{QStringLiteral("--export"), QStringLiteral("last")} << m_Home
                               << 2 << QByteArray() << QStringLiteral("--format") << none << QByteArray();
    QTest::newRow("format without its value")
        << QStringList{QStringLiteral("--export"), QStringLiteral("last"), QStringLiteral("--format")}
        << m_Home << 2 << QByteArray() << QStringLiteral("--format") << none << QByteArray();
    QTest::newRow("export without its value")
        << QStringList{QStringLiteral("--export"), QStringLiteral("--format"), QStringLiteral("srt")}
        << m_Home << 2 << QByteArray() << QStringLiteral("--export") << none << QByteArray();
    QTest::newRow("format without export")
        << QStringList{QStringLiteral("--format"), QStringLiteral("srt")} << m_Home << 2 << QByteArray()
        << QStringLiteral("--export") << none << QByteArray();
    QTest::newRow("-o without its value, English")
        << QStringList{en,
                       QStringLiteral("en"),
                       QStringLiteral("--export"),
                       QStringLiteral("last"),
                       QStringLiteral("--format"),
                       QStringLiteral("srt"),
                       QStringLiteral("-o")}
        << m_Home << 2 << QByteArray() << QStringLiteral("-o needs a file name") << none << QByteArray();
    // Listing and exporting in one call is refused with exit 2.
    QTest::newRow("list and export") << QStringList{QStringLiteral("--list-sessions"),
                                                    QStringLiteral("--export"), QStringLiteral("last"),
                                                    QStringLiteral("--format"), QStringLiteral("srt")}
                                     << m_Home << 2 << QByteArray() << QStringLiteral("--list-sessions")
                                     << none << QByteArray();
}

void TestTranscriptCommand::inProcess()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, home);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QString, err);
    QFETCH(QString, written);
    QFETCH(QByteArray, content);

    const QStringList all = QStringList{g_Program} + arguments;
    QTranslator translator;
    // The translation is installed from the same arguments before the request is parsed, so run
    // prints messages in the language -language chose. It is removed after the run so one row's
    // language does not carry into the next.
    installInterfaceTranslation(*QCoreApplication::instance(), translator, parseArguments(all));
    const TranscriptRequest request = parseTranscriptRequest(all);
    // Every row here is a transcript command. A request with action None would not be run by
    // TranscriptCommand at all.
    QVERIFY(request.action != TranscriptRequest::Action::None);

    QBuffer stdoutBuffer;
    QBuffer stderrBuffer;
    stdoutBuffer.open(QIODevice::WriteOnly);
    stderrBuffer.open(QIODevice::WriteOnly);
    const int code = TranscriptCommand::run(request, transcriptsFile(home), &stdoutBuffer, &stderrBuffer);
    QCoreApplication::removeTranslator(&translator);

    const QString errText = QString::fromUtf8(stderrBuffer.data());
    QCOMPARE(code, exitCode);
    QCOMPARE(stdoutBuffer.data(), out);
    // An empty err means standard error must be empty. Otherwise standard error must contain err
    // and be exactly one line ending in a newline.
    if (err.isEmpty()) {
        QCOMPARE(errText, QString());
    } else {
        QVERIFY2(errText.contains(err), qUtf8Printable(errText));
        QVERIFY2(errText.endsWith(QLatin1Char('\n')) && errText.count(QLatin1Char('\n')) == 1,
                 qUtf8Printable(errText));
    }
    // The file must exist exactly when content is not null. It is then removed so no later row
    // finds it already there.
    if (!written.isEmpty()) {
        QCOMPARE(QFileInfo::exists(written), !content.isNull());
        QCOMPARE(readAll(written), content);
        QFile::remove(written);
    }
}

// Starts from the test's own environment without the display and platform variables, so the
// program must run its command with no display or platform plugin. XDG_DATA_HOME is set to the
// chosen home.
QProcessEnvironment TestTranscriptCommand::programEnvironment(const QString &dataHome) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    return environment;
}

void TestTranscriptCommand::program_data()
{
    // The same rows serve both passes; the output folder differs by test function name.
    inProcess_data();
}

// The same through the built program, started as a user starts it: no display, no platform plugin.
void TestTranscriptCommand::program()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, home);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QString, err);
    QFETCH(QString, written);
    QFETCH(QByteArray, content);

    QProcess process;
    process.setProcessEnvironment(programEnvironment(home));
    process.start(QStringLiteral(TALVIK_CAPTIONS_PROGRAM), arguments);
    // The wait is capped at 30 seconds. On timeout the failure message is the process error
    // string.
    QVERIFY2(process.waitForFinished(30000), qUtf8Printable(process.errorString()));
    const QString errText = QString::fromUtf8(process.readAllStandardError());
    // A crash gives CrashExit and fails here. The exit code is then checked with standard error
    // shown on failure.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == exitCode, qUtf8Printable(errText));
    QCOMPARE(process.readAllStandardOutput(), out);
    if (err.isEmpty()) {
        QCOMPARE(errText, QString());
    } else {
        QVERIFY2(errText.contains(err), qUtf8Printable(errText));
        QVERIFY2(errText.endsWith(QLatin1Char('\n')) && errText.count(QLatin1Char('\n')) == 1,
                 qUtf8Printable(errText));
    }
    if (!written.isEmpty()) {
        QCOMPARE(QFileInfo::exists(written), !content.isNull());
        QCOMPARE(readAll(written), content);
        QFile::remove(written);
    }
}

// Each mask pairs with the mode a new file gets from 0666 under it: 0666 & ~022 is 0644, & ~027 is
// 0640 and & ~077 is 0600.
void TestTranscriptCommand::exportKeepsTheUmask_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<QString>("mode");
    QTest::newRow("022") << 022 << QStringLiteral("0644");
    QTest::newRow("027") << 027 << QStringLiteral("0640");
    QTest::newRow("077") << 077 << QStringLiteral("0600");
}

// An export is the user's document, not the program's data: it gets the mode the user's umask
// gives new files, as any other program's would (the transcripts themselves are 0600).
void TestTranscriptCommand::exportKeepsTheUmask()
{
    QFETCH(int, mask);
    QFETCH(QString, mode);
    // The folder name shows the mask as three octal digits: the int 022, which is 18, gives
    // "umask022".
    const QString file =
        QDir(TestEnvironment::makeFolder(QStringLiteral("umask%1").arg(mask, 3, 8, QLatin1Char('0'))))
            .filePath(QStringLiteral("lecture.txt"));
    QProcess process;
    process.setProcessEnvironment(programEnvironment(m_Home));
    // The child starts with the test's umask.
    const mode_t previous = ::umask(mode_t(mask));
    // The child process is created here and inherits the mask just set. The previous mask is
    // restored right after, because umask applies to the whole test process.
    process.start(QStringLiteral(TALVIK_CAPTIONS_PROGRAM),
                  {QStringLiteral("--export"), QStringLiteral("last"), QStringLiteral("--format"),
                   QStringLiteral("txt"), QStringLiteral("-o"), file});
    ::umask(previous);
    QVERIFY2(process.waitForFinished(30000), qUtf8Printable(process.errorString()));
    // On failure, standard error is shown.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             process.readAllStandardError().constData());
    struct stat info = {};
    QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
    // Only the permission bits, 07777, are compared, as four octal digits: a regular file with
    // st_mode 0100644 gives "0644".
    QCOMPARE(QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')), mode);
}

// Listing and exporting while the running program keeps storing sentences in the same file.
void TestTranscriptCommand::listWhileWriting()
{
    // This store stays open for the whole test and its session is never ended. Each started
    // program therefore reads a database that another writer is using at the same time.
    TranscriptStore store(transcriptsFile(m_Home));
    store.startSession(QStringLiteral("Mic three"));
    const QDateTime now = QDateTime::currentDateTime();
    int sequence = 0;
    store.addSentence(sentence(++sequence, now, "正在写", "Being written"));
    // The first sentence is flushed so the session has a stored row before any program starts.
    QVERIFY(store.flush(5000));
    const qint64 third = store.currentSessionId();
    QVERIFY(third > m_Second);

    for (const QStringList &arguments : {QStringList{QStringLiteral("--list-sessions")},
                                         QStringList{QStringLiteral("--export"), QStringLiteral("last"),
                                                     QStringLiteral("--format"), QStringLiteral("vtt")}}) {
        // Keep the writer busy: a burst queued before the program starts, more while it runs.
        for (int i = 0; i < 300; ++i) {
            ++sequence;
            store.addSentence(sentence(sequence, now.addSecs(sequence), "又一句，更多 ✨", "One more"));
        }
        // before is the last sequence queued before the start. The check at the end requires the
        // polling loop to add at least one more, proving the program ran while writes continued.
        const int before = sequence;
        QProcess process;
        process.setProcessEnvironment(programEnvironment(m_Home));
        process.start(QStringLiteral(TALVIK_CAPTIONS_PROGRAM), arguments);
        QVERIFY(process.waitForStarted(10000));
        QElapsedTimer timer;
        timer.start();
        // Each 5 ms poll that finds the program still running queues one more sentence. 30 seconds
        // bounds the whole wait.
        while (!process.waitForFinished(5) && timer.elapsed() < 30000) {
            ++sequence;
            store.addSentence(sentence(sequence, now.addSecs(sequence), "边写边读", "Read while written"));
        }
        const QString errText = QString::fromUtf8(process.readAllStandardError());
        // The program must have finished, not been left running when the 30 seconds ran out.
        QCOMPARE(process.state(), QProcess::NotRunning);
        QVERIFY2(process.exitCode() == 0, qUtf8Printable(errText));
        QCOMPARE(errText, QString());
        const QString text = QString::fromUtf8(process.readAllStandardOutput());
        if (arguments.first() == QLatin1String("--list-sessions")) {
            // The ended sessions as before, then the one being written: still going, its count as of
            // some commit between the first sentence and the last one queued.
            QVERIFY2(text.startsWith(m_Listing), qUtf8Printable(text));
            // The text after m_Listing is one line. Dropping its newline and splitting at tabs
            // gives the six columns: id, start, length, count, pair and first sentence.
            const QStringList fields = text.mid(m_Listing.size()).chopped(1).split(QLatin1Char('\t'));
            QCOMPARE(fields.size(), 6);
            QCOMPARE(fields.at(0), QString::number(third));
            // A session that has not ended shows "-" as its length.
            QCOMPARE(fields.at(2), QStringLiteral("-"));
            const int count = fields.at(3).toInt();
            // The count can be anything from 1 to the last sequence queued, depending on which
            // commit the program saw.
            QVERIFY2(count >= 1 && count <= sequence, qUtf8Printable(fields.at(3)));
            QCOMPARE(fields.at(5), QStringLiteral("正在写"));
        } else {
            // "last" is now the third session, so the export's first cue is its first sentence.
            QVERIFY2(text.startsWith(QStringLiteral("WEBVTT\n\n1\n")), qUtf8Printable(text.left(200)));
            QVERIFY(text.contains(QStringLiteral("正在写\nBeing written\n")));
        }
        QVERIFY2(sequence > before, "the program ended before any sentence was added while it ran");
    }
    // After both runs, the store must still flush everything queued and still be saving. The third
    // session must then hold one sentence per sequence number used, so no write was lost while the
    // programs read the file.
    QVERIFY(store.flush(10000));
    QVERIFY(store.isSaving());
    Transcript transcript;
    QVERIFY(TranscriptStore::readSession(transcriptsFile(m_Home), third, &transcript));
    QCOMPARE(transcript.sentences.size(), sequence);
}

TALVIK_TEST_MAIN(TestTranscriptCommand)
#include "TestTranscriptCommand.moc"
