// The real program (talvik-captions) under an hour of lecture compressed into minutes: its own
// Xvfb display, its own PulseAudio daemon with a virtual microphone, both services played by
// local TLS stand-ins (LoadLecture: 5 partial results a second, a final every 2 s, every final
// translated; an hour is 18,000 partials and 1,800 finals), at 20 times the lecture's pace.
//
// Every second the test samples the program's resident memory (VmRSS) and CPU time
// (utime + stime) and prints a table row: seconds since the lecture began, results sent and
// shown, the lag (results sent but not shown yet) then and its largest value in that second,
// the captions shown, RSS and CPU over the second. It checks that
// - the captions keep up: the last caption on screen is at most one result behind what the
//   stand-in sent. Measured as the lag just before each result is sent (printed), and judged
//   on the lecture's time scale: 95% of the results of each quarter show before the next result
//   would fall due at the real pace, none takes more than two seconds (a program slower than
//   the stream at 20 times the pace builds a backlog that breaks this within seconds), leaving
//   out seconds in which other work kept the program from the CPU; and at the end the last
//   sentence shows, translated (checkKeepingUp());
// - memory grows at most linearly with the captions (checkMemory() gives the rule);
// - the program never crashes, keeps its one connection, and, closed with its close button,
//   exits with code 0.
//
// What the program shows is taken from its log: the caption windows log "captionShown:" with the
// newest caption's id, status and length after each refresh, stamped by the message pattern with
// the monotonic clock, the clock the stand-in's send times are taken on.
//
// Environment:
//   TALVIK_LOAD_SPEEDUP   lecture pace in times real time (default 20)
//   TALVIK_LOAD_MINUTES   length of the lecture (default 60)
//   TALVIK_LOAD_LOG       a file to keep the program's whole log in
//   TALVIK_LOAD_PROGRAM   another build of the program to run (default: this build's)
// The soak, a real hour at the real pace (run directly, outside CTest's timeout):
//   TALVIK_LOAD_SPEEDUP=1 build/bin/TestLoad
#include "ChildProcess.h"
#include "LoadLecture.h"
#include "ProcessSample.h"
#include "PulseAudioServer.h"
#include "RecognitionStandIn.h"
#include "StandInConfig.h"
#include "TestCertificates.h"
#include "TestEnvironment.h"
#include "TranslationStandIn.h"
#include "VirtualMicrophone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The program's log lines: "<seconds>.<milliseconds> <category> <message>", the time taken on
// the monotonic clock (QElapsedTimer's reference).
const char kMessagePattern[] = "%{time boot} %{category} %{message}";

// Keeping up (checkKeepingUp()): no result takes longer than this to show, and in every quarter
// of the lecture at least this share of the results shows before the next falls due at the
// lecture's real pace. Wide margins: the machine is shared, and a program too slow for the
// stream misses both by far.
constexpr qint64 kMaxLatencyMs = 2000;
constexpr double kMinInTimeShare = 0.95;
// A second in which the program's GUI thread waited longer than this for a CPU while ready to
// run: its results are late through no fault of the program. (Every wake-up waits a little:
// on a busy machine a thread woken a hundred times a second waits 100 to 250 ms a second.)
constexpr qint64 kStarvedWaitMs = 500;
// Memory: see checkMemory().
constexpr double kSlopeAllowanceKiB = 4;
constexpr double kMaxKiBPerCaption = 64;
constexpr int kMinSamplesPerQuarter = 20;

// Milliseconds on the monotonic clock, as the message pattern's "time boot" writes them (an
// unsigned 32-bit count, so times are compared as differences).
quint32 monotonicMs()
{
    return quint32(RecognitionStandIn::nowNs() / 1000000);
}

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

double envNumber(const char *name, double fallback)
{
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 ? value : fallback;
}

// What a caption shows, as logged: the entry's id, status and sentence length.
quint64 captionKey(int id, int status, int length)
{
    return (quint64(quint32(id)) << 32) | (quint64(status & 0xff) << 24) | quint64(length & 0xffffff);
}

// Least-squares slope of y over x.
double slope(const QVector<QPair<double, double>> &points)
{
    const int n = points.size();
    if (n < 2)
        return 0;
    double sx = 0, sy = 0;
    for (const auto &p : points) {
        sx += p.first;
        sy += p.second;
    }
    const double mx = sx / n, my = sy / n;
    double sxx = 0, sxy = 0;
    for (const auto &p : points) {
        sxx += (p.first - mx) * (p.first - mx);
        sxy += (p.first - mx) * (p.second - my);
    }
    return sxx > 0 ? sxy / sxx : 0;
}

} // namespace

class TestLoad : public QObject
{
    Q_OBJECT

public:
    TestLoad();

private slots:
    void initTestCase();
    void compressedHour();
    void cleanup();
    void cleanupTestCase();

private:
    struct Shown
    {
        qint64 ms; // since m_StartMs
        int count; // results the newest caption reflects (the largest so far)
    };
    struct Sample
    {
        qint64 ms = 0; // since m_StartMs
        int sent = 0;
        qint64 rssKiB = 0;
        qint64 cpuTicks = 0;
        double cpuPercent = 0;
        qint64 waitNs = 0;
        qint64 waitMs = 0; // over the second before: the GUI thread ready to run, but not running
        // Filled in a second later, when the program's log for that moment has come in.
        int shown = 0;
        int captions = 0;
        int lag = 0;
        int maxLag = 0; // the largest lag just before a result was sent in the second before
    };

    bool startProgram();
    void readProgramLog();
    void handleLogLine(const QByteArray &line);
    void takeSample();
    void finishSample(Sample &sample, qint64 sinceMs);
    // Results the program shows at a time (ms since m_StartMs).
    int shownAt(qint64 ms) const;
    qint64 sinceStart(quint32 monotonic) const { return qint64(quint32(monotonic - m_StartMs)); }
    // The lag just before result `index` was sent.
    int lagBefore(int index) const;
    void printRow(const Sample &sample);
    bool closeWithButton(QString *why);
    // Whether the program's GUI thread was kept waiting for a CPU for long in any second
    // overlapping the time span (ms since m_StartMs).
    bool starvedBetween(qint64 fromMs, qint64 toMs) const;
    void checkKeepingUp();
    void checkMemory();
    QString programLogTail() const;

    double m_SpeedUp = 20;
    int m_Minutes = 60;
    quint32 m_StartMs = 0;

    PulseAudioServer m_Sound;
    std::unique_ptr<VirtualMicrophone> m_Microphone;
    std::unique_ptr<RecognitionStandIn> m_Recognition;
    std::unique_ptr<TranslationStandIn> m_Translation;
    std::unique_ptr<LoadLecture> m_Lecture;
    VirtualDisplay m_Display;
    std::unique_ptr<ChildProcess> m_Program;
    qint64 m_Pid = 0;
    long m_TicksPerSecond = 100;

    // Caption state key (id, status, length) -> index of the result it shows.
    QHash<quint64, int> m_ResultOfKey;
    QVector<Shown> m_Shown;
    bool m_LastTranslated = false;
    int m_UnknownCaptions = 0;
    int m_StateChanges = 0;
    int m_OtherLines = 0;
    QStringList m_LogTail;
    std::unique_ptr<QFile> m_LogCopy;
    QVector<Sample> m_Samples;
    QElapsedTimer m_WallClock;
};

TestLoad::TestLoad()
{
#ifdef TALVIK_LOAD_SANITIZED
    m_SpeedUp = envNumber("TALVIK_LOAD_SPEEDUP", 10);
    m_Minutes = int(envNumber("TALVIK_LOAD_MINUTES", 10));
#else
    m_SpeedUp = envNumber("TALVIK_LOAD_SPEEDUP", 20);
    m_Minutes = int(envNumber("TALVIK_LOAD_MINUTES", 60));
#endif
    // QtTest stops a test function after 5 minutes; a soak takes longer.
    const qint64 lectureS = qint64(m_Minutes * 60 / m_SpeedUp);
    if (qEnvironmentVariableIsEmpty("QTEST_FUNCTION_TIMEOUT") && lectureS > 200)
        qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number((lectureS + 300) * 1000));
}

void TestLoad::initTestCase()
{
    m_TicksPerSecond = ::sysconf(_SC_CLK_TCK);
    QVERIFY2(m_Sound.start({QStringLiteral("loadmic")}), qPrintable(m_Sound.errorString()));
    m_Microphone = std::make_unique<VirtualMicrophone>(m_Sound.fifoPath(QStringLiteral("loadmic")));
    QVERIFY2(m_Microphone->start(), qPrintable(m_Microphone->errorString()));
    const TestCertificates &certificates = TestCertificates::instance();
    QVERIFY2(certificates.isValid(), qPrintable(certificates.error()));
    m_Recognition = std::make_unique<RecognitionStandIn>();
    m_Translation = std::make_unique<TranslationStandIn>();
    QVERIFY(m_Recognition->listen());
    QVERIFY(m_Translation->listen());
    m_Lecture = std::make_unique<LoadLecture>(m_Recognition.get(), m_Translation.get(), m_Minutes, m_SpeedUp);

    const QVector<LoadLecture::Result> &results = m_Lecture->results();
    for (int i = 0; i < results.size(); ++i) {
        const LoadLecture::Result &r = results.at(i);
        if (r.final) {
            // Translating, then translated (or failed): both show this final result.
            for (const int status : {2, 3, 4})
                m_ResultOfKey.insert(captionKey(r.sentence, status, r.length), i);
        } else {
            m_ResultOfKey.insert(captionKey(r.sentence, 0, r.length), i);
        }
    }

    // The program's config.ini: the stand-ins, trusted through the test CA. The lecture goes at
    // 20 times its pace, 10 final sentences a second: the service's fastest tier keeps up.
    QVERIFY(writeStandInConfig(programConfigPath(qEnvironmentVariable("XDG_DATA_HOME")), m_Recognition->url(),
                               m_Translation->url(), {},
                               {{QStringLiteral("translationRequestsPerSecond"), QStringLiteral("100")}}));
}

bool TestLoad::startProgram()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_Display.name());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QString::fromLatin1(kMessagePattern));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("talvik.*.debug=true"));
    m_Program = std::make_unique<ChildProcess>(SIGKILL);
    m_Program->setProcessEnvironment(environment);
    m_Program->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_Program.get(), &QProcess::readyReadStandardOutput, this, [this] { readProgramLog(); });
    const QString program = qEnvironmentVariableIsEmpty("TALVIK_LOAD_PROGRAM")
                                ? QStringLiteral(TALVIK_PROGRAM)
                                : qEnvironmentVariable("TALVIK_LOAD_PROGRAM");
    m_Program->start(program, {QStringLiteral("-language"), QStringLiteral("en")});
    if (!m_Program->waitForStarted(30000))
        return false;
    m_Pid = m_Program->processId();
    return true;
}

void TestLoad::readProgramLog()
{
    while (m_Program->canReadLine())
        handleLogLine(m_Program->readLine());
}

void TestLoad::handleLogLine(const QByteArray &raw)
{
    if (m_LogCopy)
        m_LogCopy->write(raw);
    const QByteArray line = raw.trimmed();
    const int marker = line.indexOf(" captionShown: ");
    if (marker < 0) {
        // Anything else is kept for a failure report, and counted where it matters.
        if (line.contains("QWebSocket::stateChanged:"))
            ++m_StateChanges;
        if (!line.contains(" talvik."))
            ++m_OtherLines; // not from the program's own categories
        if (!line.contains("parseResult:") && !line.contains("translationFinished:")) {
            m_LogTail.append(QString::fromUtf8(line));
            if (m_LogTail.size() > 60)
                m_LogTail.removeFirst();
        }
        return;
    }
    // "<s>.<ms> talvik.windows captionShown: <id> <status> <length>"
    const QList<QByteArray> time = line.left(line.indexOf(' ')).split('.');
    const QList<QByteArray> values = line.mid(marker + 15).split(' ');
    if (time.size() != 2 || values.size() != 3) {
        ++m_UnknownCaptions;
        return;
    }
    const quint32 monotonic = quint32(time.at(0).toULongLong() * 1000 + time.at(1).toULongLong());
    const int id = values.at(0).toInt();
    const int status = values.at(1).toInt();
    const int length = values.at(2).toInt();
    const auto found = m_ResultOfKey.constFind(captionKey(id, status, length));
    if (found == m_ResultOfKey.constEnd()) {
        ++m_UnknownCaptions;
        return;
    }
    const int results = found.value() + 1;
    const qint64 ms = sinceStart(monotonic);
    const int count = m_Shown.isEmpty() ? results : qMax(results, m_Shown.last().count);
    m_Shown.append({ms, count});
    if (id == m_Lecture->lectureSentences().size() - 1 && status == 3)
        m_LastTranslated = true;
}

int TestLoad::shownAt(qint64 ms) const
{
    const auto it = std::upper_bound(m_Shown.cbegin(), m_Shown.cend(), ms,
                                     [](qint64 value, const Shown &shown) { return value < shown.ms; });
    return it == m_Shown.cbegin() ? 0 : (it - 1)->count;
}

int TestLoad::lagBefore(int index) const
{
    const qint64 sentNs = m_Lecture->sentNs().at(index);
    return index - shownAt(sinceStart(quint32(sentNs / 1000000)));
}

void TestLoad::takeSample()
{
    Sample sample;
    sample.ms = sinceStart(monotonicMs());
    sample.sent = m_Lecture->sentCount();
    const ProcessSample proc = ProcessSample::read(m_Pid);
    if (proc.rssKiB < 0 || proc.cpuTicks < 0)
        return; // the program has ended; its end is reported elsewhere
    sample.rssKiB = proc.rssKiB;
    sample.cpuTicks = proc.cpuTicks;
    sample.waitNs = qMax<qint64>(0, proc.waitNs);
    if (!m_Samples.isEmpty()) {
        const Sample &previous = m_Samples.last();
        const double seconds = double(sample.ms - previous.ms) / 1000;
        if (seconds > 0)
            sample.cpuPercent =
                100.0 * double(sample.cpuTicks - previous.cpuTicks) / double(m_TicksPerSecond) / seconds;
        sample.waitMs = (sample.waitNs - previous.waitNs) / 1000000;
        // The previous second's log has come in by now.
        const qint64 before = m_Samples.size() > 1 ? m_Samples.at(m_Samples.size() - 2).ms : -1;
        finishSample(m_Samples.last(), before);
        printRow(m_Samples.last());
    }
    m_Samples.append(sample);
}

void TestLoad::finishSample(Sample &sample, qint64 sinceMs)
{
    // The log's times are whole milliseconds: a result sent in the sample's millisecond may show
    // in it too.
    sample.shown = qMin(shownAt(sample.ms), sample.sent);
    sample.lag = sample.sent - sample.shown;
    const QVector<LoadLecture::Result> &results = m_Lecture->results();
    sample.captions = sample.shown > 0 ? results.at(sample.shown - 1).sentence + 1 : 0;
    sample.maxLag = sample.lag;
    const QVector<qint64> &sentNs = m_Lecture->sentNs();
    for (int i = qMin(sample.sent, sentNs.size()) - 1; i >= 0; --i) {
        if (sinceStart(quint32(sentNs.at(i) / 1000000)) <= sinceMs)
            break;
        if (m_Lecture->startsBatch(i))
            sample.maxLag = qMax(sample.maxLag, lagBefore(i));
    }
}

void TestLoad::printRow(const Sample &s)
{
    print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
              .arg(double(s.ms - sinceStart(quint32(m_Lecture->startNs() / 1000000))) / 1000, 7, 'f', 1)
              .arg(s.sent, 6)
              .arg(s.shown, 6)
              .arg(s.lag, 4)
              .arg(s.maxLag, 7)
              .arg(s.captions, 8)
              .arg(double(s.rssKiB) / 1024, 8, 'f', 1)
              .arg(s.cpuPercent, 6, 'f', 1)
              .arg(s.waitMs, 9));
}

QString TestLoad::programLogTail() const
{
    return QStringLiteral("program log (last lines without results and translations):\n") +
           m_LogTail.join(QLatin1Char('\n'));
}

void TestLoad::compressedHour()
{
    m_StartMs = monotonicMs();
    m_WallClock.start();
    const QString logPath = qEnvironmentVariable("TALVIK_LOAD_LOG");
    if (!logPath.isEmpty()) {
        m_LogCopy = std::make_unique<QFile>(logPath);
        QVERIFY2(m_LogCopy->open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(logPath));
    }
    QVERIFY2(m_Display.start(), qPrintable(m_Display.errorString()));
    QVERIFY2(startProgram(), qPrintable(m_Program->errorString()));

    // The lecture starts with the program's START frame.
    QEventLoop loop;
    connect(m_Recognition.get(), &RecognitionStandIn::sig_StartFrameReceived, &loop, [this] {
        if (!m_Lecture->isStarted()) {
            print(QStringLiteral("lecture: %1 sentences, %2 results in %3 s (%4 x)")
                      .arg(m_Lecture->lectureSentences().size())
                      .arg(m_Lecture->results().size())
                      .arg(double(m_Lecture->durationMs()) / 1000, 0, 'f', 1)
                      .arg(m_SpeedUp));
            m_Lecture->start();
        }
    });
    connect(m_Program.get(), QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop,
            &QEventLoop::quit);
    QTimer startDeadline;
    startDeadline.setSingleShot(true);
    connect(&startDeadline, &QTimer::timeout, &loop, [&loop, this] {
        if (!m_Lecture->isStarted())
            loop.quit();
    });
    startDeadline.start(60000);

    // Every second a sample; the run ends when the last sentence shows translated (or a minute
    // after the lecture's end, or when the program ends).
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    connect(&sampler, &QTimer::timeout, &loop, [&] {
        if (!m_Lecture->isStarted())
            return;
        takeSample();
    });
    print(QStringLiteral("   time   sent  shown  lag max lag captions  RSS MiB  CPU %  wait ms"));
    sampler.start(1000);
    QTimer endCheck;
    qint64 finishedAtMs = -1;
    connect(&endCheck, &QTimer::timeout, &loop, [&] {
        if (!m_Lecture->isFinished())
            return;
        if (finishedAtMs < 0)
            finishedAtMs = m_WallClock.elapsed();
        const bool caughtUp = shownAt(sinceStart(monotonicMs())) == m_Lecture->results().size();
        if ((caughtUp && m_LastTranslated) || m_WallClock.elapsed() - finishedAtMs > 60000)
            loop.quit();
    });
    endCheck.start(100);
    loop.exec();
    sampler.stop();
    endCheck.stop();
    readProgramLog();

    QVERIFY2(m_Lecture->isStarted(), "no START frame within 60 s");
    QVERIFY2(
        m_Program->state() == QProcess::Running,
        qPrintable(QStringLiteral("the program ended during the lecture: exit code %1, %2")
                       .arg(m_Program->exitCode())
                       .arg(m_Program->exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                           : QStringLiteral("normal exit"))));
    takeSample();
    if (!m_Samples.isEmpty()) {
        finishSample(m_Samples.last(), m_Samples.size() > 1 ? m_Samples.at(m_Samples.size() - 2).ms : -1);
        printRow(m_Samples.last());
    }

    const int results = m_Lecture->results().size();
    print(
        QStringLiteral("results sent %1 of %2 (not sendable %3); shown %4; translation requests %5; "
                       "connections %6; socket state changes %7; unexpected captions %8; other log lines %9")
            .arg(m_Lecture->sentCount())
            .arg(results)
            .arg(m_Lecture->sendFailures())
            .arg(m_Shown.isEmpty() ? 0 : m_Shown.last().count)
            .arg(m_Translation->requests().size())
            .arg(m_Recognition->connections().size())
            .arg(m_StateChanges)
            .arg(m_UnknownCaptions)
            .arg(m_OtherLines));

    checkKeepingUp();
    checkMemory();
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(m_Lecture->sentCount(), results);
    QCOMPARE(m_Lecture->sendFailures(), 0);
    QVERIFY2(m_Recognition->connections().size() == 1,
             qPrintable(QStringLiteral("the program reconnected under load: %1 connections")
                            .arg(m_Recognition->connections().size())));
    QVERIFY2(m_Shown.last().count == results && m_LastTranslated,
             "the last sentence does not show translated a minute after the lecture");
    QCOMPARE(m_Translation->requests().size(), m_Lecture->lectureSentences().size());
    QCOMPARE(m_UnknownCaptions, 0);

    QString why;
    QVERIFY2(closeWithButton(&why), qPrintable(why));
}

void TestLoad::cleanup()
{
    // QtTest cuts long failure messages: the program's last words go out in full.
    if (QTest::currentTestFailed()) {
        if (m_Program)
            readProgramLog();
        print(programLogTail());
    }
}

void TestLoad::cleanupTestCase()
{
    // Whatever happened: the program, then its display and its sound server.
    m_Program.reset();
    m_Display.stop();
    m_Microphone.reset();
    m_Sound.stop();
}

bool TestLoad::closeWithButton(QString *why)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_Display.name());
    const auto xdotool = [&environment](const QStringList &arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("xdotool"), arguments);
        process.waitForFinished(30000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    };
    // The caption bar: the program's visible 1200 x 170 window.
    int x = -1, y = -1, width = 0, height = 0;
    const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), QString::number(m_Pid)})
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        const QStringList lines =
            xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QHash<QString, int> geometry;
        for (const QString &line : lines)
            geometry.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toInt());
        if (geometry.value(QStringLiteral("WIDTH")) == 1200 &&
            geometry.value(QStringLiteral("HEIGHT")) == 170) {
            x = geometry.value(QStringLiteral("X"));
            y = geometry.value(QStringLiteral("Y"));
            width = 1200;
            height = 170;
        }
    }
    if (x < 0) {
        *why = QStringLiteral("no caption bar among the program's windows %1")
                   .arg(windows.join(QLatin1Char(' ')));
        return false;
    }
    // The title bar with the buttons shows while the mouse is over the captions.
    xdotool(
        {QStringLiteral("mousemove"), QString::number(x + width / 2), QString::number(y + height / 2 + 15)});
    QTest::qWait(1000);
    // The close button: the title bar's last, its centre 25 px from the right edge.
    xdotool({QStringLiteral("mousemove"), QString::number(x + width - 25), QString::number(y + 15)});
    QTest::qWait(300);
    xdotool({QStringLiteral("click"), QStringLiteral("1")});
    if (!m_Program->waitForFinished(30000)) {
        *why = QStringLiteral("the close button did not end the program within 30 s");
        return false;
    }
    readProgramLog();
    if (m_Program->exitStatus() != QProcess::NormalExit || m_Program->exitCode() != 0) {
        *why = QStringLiteral("closed with its close button, the program %1 with code %2")
                   .arg(m_Program->exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                       : QStringLiteral("exited"))
                   .arg(m_Program->exitCode());
        return false;
    }
    return true;
}

bool TestLoad::starvedBetween(qint64 fromMs, qint64 toMs) const
{
    // The samples' seconds that overlap [fromMs, toMs].
    auto it = std::lower_bound(m_Samples.cbegin(), m_Samples.cend(), fromMs,
                               [](const Sample &sample, qint64 value) { return sample.ms < value; });
    for (; it != m_Samples.cend(); ++it) {
        if (it->waitMs > kStarvedWaitMs)
            return true;
        if (it->ms >= toMs)
            break;
    }
    return false;
}

void TestLoad::checkKeepingUp()
{
    // For each result: its lag (results sent before it minus results shown when it was sent),
    // its latency (from its sending to the first refresh that shows it, or a later one), whether
    // the program was starved of CPU meanwhile, and how late the stand-in sent it (a stall of
    // this process, not of the program).
    const int sent = m_Lecture->sentCount();
    const QVector<qint64> &sentNs = m_Lecture->sentNs();
    const QVector<LoadLecture::Result> &results = m_Lecture->results();
    QVector<int> lags(sent); // -1: sent together with the one before, so not measured
    QVector<qint64> latencies(sent, -1);
    QVector<bool> starved(sent, false);
    QVector<qint64> lateness(sent);
    int shownIndex = 0;
    for (int i = 0; i < sent; ++i) {
        const qint64 sentMs = sinceStart(quint32(sentNs.at(i) / 1000000));
        lags[i] = m_Lecture->startsBatch(i) ? i - shownAt(sentMs) : -1;
        while (shownIndex < m_Shown.size() && m_Shown.at(shownIndex).count < i + 1)
            ++shownIndex;
        if (shownIndex < m_Shown.size()) {
            latencies[i] = qMax<qint64>(0, m_Shown.at(shownIndex).ms - sentMs);
            starved[i] = starvedBetween(sentMs, m_Shown.at(shownIndex).ms);
        }
        lateness[i] = (sentNs.at(i) - m_Lecture->startNs()) / 1000000 -
                      qint64(double(results.at(i).dueMs) / m_Lecture->speedUp());
    }

    // A result is in time when it shows before the next one falls due at the lecture's real
    // pace (every 181 ms): at that pace the last caption on screen would never be more than one
    // result behind. At 20 times the pace the results also arrive 20 times as often, so a
    // program too slow for the stream builds a backlog and soon misses the two-second bound.
    // The lag itself at the test's pace is printed: with a result every 9 ms it mostly measures
    // how often another process on the machine held the CPU for a few milliseconds.
    //
    // The machine is shared: when other work keeps the program's GUI thread waiting for a CPU
    // for a good part of a second, its results are late through no fault of its own. Those
    // results are left out of the judgement (and counted); a program too slow for the stream is
    // late also in the seconds when it gets the CPU it asks for.
    const qint64 realIntervalMs = LoadLecture::kSentenceMs / LoadLecture::kResultsPerSentence;
    print(QStringLiteral("quarter  results  lag<=1  max lag  starved  in time  to screen p50   p99    max  "
                         "sent late max"));
    double worstInTime = 1;
    qint64 worstLatency = 0;
    int notShown = 0;
    int judged = 0;
    for (int q = 0; q < 4; ++q) {
        const int begin = sent * q / 4;
        const int end = sent * (q + 1) / 4;
        if (end <= begin)
            continue;
        int measured = 0;
        int keptUp = 0;
        int maxLag = 0;
        int starvedResults = 0;
        int inTime = 0;
        qint64 maxLate = 0;
        QVector<qint64> shown; // latencies of the judged results
        for (int i = begin; i < end; ++i) {
            if (lags.at(i) >= 0)
                ++measured;
            if (lags.at(i) >= 0 && lags.at(i) <= 1)
                ++keptUp;
            maxLag = qMax(maxLag, lags.at(i));
            maxLate = qMax(maxLate, lateness.at(i));
            if (latencies.at(i) < 0) {
                ++notShown;
            } else if (starved.at(i)) {
                ++starvedResults;
            } else {
                shown.append(latencies.at(i));
                if (latencies.at(i) < realIntervalMs)
                    ++inTime;
            }
        }
        std::sort(shown.begin(), shown.end());
        const auto percentile = [&shown](double p) {
            return shown.isEmpty() ? qint64(-1) : shown.at(qMin(shown.size() - 1, int(shown.size() * p)));
        };
        const double inTimeShare = shown.isEmpty() ? 1.0 : double(inTime) / shown.size();
        judged += shown.size();
        // A quarter mostly starved tells nothing.
        if (shown.size() >= (end - begin) / 2) {
            worstInTime = qMin(worstInTime, inTimeShare);
            worstLatency = qMax(worstLatency, shown.last());
        }
        print(QStringLiteral("%1 %2 %3% %4 %5 %6% %7 ms %8 ms %9 ms %10 ms")
                  .arg(q + 1, 7)
                  .arg(end - begin, 8)
                  .arg(measured > 0 ? 100.0 * keptUp / measured : 100.0, 6, 'f', 1)
                  .arg(maxLag, 8)
                  .arg(starvedResults, 8)
                  .arg(100 * inTimeShare, 7, 'f', 1)
                  .arg(percentile(0.5), 13)
                  .arg(percentile(0.99), 5)
                  .arg(shown.isEmpty() ? -1 : shown.last(), 5)
                  .arg(maxLate, 12));
    }

    QCOMPARE(notShown, 0);
    if (judged < sent / 2)
        print(QStringLiteral(
            "keeping up not judged: the machine kept the program from the CPU most of the time"));
    QVERIFY2(worstLatency <= kMaxLatencyMs,
             qPrintable(QStringLiteral("a result took %1 ms to show: the captions fell behind (at most %2 ms "
                                       "allowed)")
                            .arg(worstLatency)
                            .arg(kMaxLatencyMs)));
    QVERIFY2(
        worstInTime >= kMinInTimeShare,
        qPrintable(QStringLiteral("only %1% of the results of a quarter showed within %2 ms, before the next "
                                  "one at the real pace (at least %3% required)")
                       .arg(100 * worstInTime, 0, 'f', 1)
                       .arg(realIntervalMs)
                       .arg(100 * kMinInTimeShare, 0, 'f', 0)));
}

void TestLoad::checkMemory()
{
    // Resident memory against the captions shown, fitted by least squares over each quarter of
    // the captions (every sample of the quarter, one a second).
    const int captions = m_Samples.isEmpty() ? 0 : m_Samples.last().captions;
    const auto fit = [this, captions](double from, double to, int *count) {
        QVector<QPair<double, double>> points;
        for (const Sample &sample : qAsConst(m_Samples)) {
            if (sample.captions >= from * captions && sample.captions <= to * captions)
                points.append({double(sample.captions), double(sample.rssKiB)});
        }
        if (count)
            *count = points.size();
        return slope(points);
    };
    int firstSamples = 0;
    int lastSamples = 0;
    const double first = fit(0, 0.25, &firstSamples);
    const double second = fit(0.25, 0.5, nullptr);
    const double third = fit(0.5, 0.75, nullptr);
    const double last = fit(0.75, 1, &lastSamples);
    const double half = fit(0.5, 1, nullptr);
    const Sample &start = m_Samples.first();
    const Sample &end = m_Samples.last();
    print(
        QStringLiteral("RSS %1 MiB at %2 captions, %3 MiB at %4; growth per caption (KiB): quarters %5, %6, "
                       "%7, %8; second half %9")
            .arg(double(start.rssKiB) / 1024, 0, 'f', 1)
            .arg(start.captions)
            .arg(double(end.rssKiB) / 1024, 0, 'f', 1)
            .arg(end.captions)
            .arg(first, 0, 'f', 1)
            .arg(second, 0, 'f', 1)
            .arg(third, 0, 'f', 1)
            .arg(last, 0, 'f', 1)
            .arg(half, 0, 'f', 1));
#ifdef TALVIK_LOAD_SANITIZED
    print(QStringLiteral("memory not judged: the sanitizers' own memory grows with every allocation"));
    return;
#endif
    if (firstSamples < kMinSamplesPerQuarter || lastSamples < kMinSamplesPerQuarter) {
        print(
            QStringLiteral("memory not judged: fewer than %1 samples a quarter").arg(kMinSamplesPerQuarter));
        return;
    }

    // The program keeps every caption of the run (the caption list and the caption view's
    // document), so memory grows with the captions, by a constant amount per caption. A cost per
    // caption that itself grows with the captions (a refresh leaving a copy of the list behind,
    // a cache keyed by the whole text) makes memory grow faster than linearly, and the growth
    // per caption of the last quarter exceeds the first quarter's. If the k-th caption costs
    // b + c*k, the last quarter's fit is steeper by 3/4 of c*n (n captions in all), so the rule
    // below catches such a leak once its cost for the last caption exceeds 4/3 of the allowance
    // (half the first quarter's growth per caption, at least 4 KiB).
    const double allowance = qMax(kSlopeAllowanceKiB, first / 2);
    QVERIFY2(last <= first + allowance,
             qPrintable(
                 QStringLiteral("memory grows faster than linearly with the captions: %1 KiB per caption in "
                                "the last quarter, %2 KiB in the first (at most %3 KiB more allowed)")
                     .arg(last, 0, 'f', 1)
                     .arg(first, 0, 'f', 1)
                     .arg(allowance, 0, 'f', 1)));
    // Generous, about four times what the program needs here (at 20 times the pace, most of it
    // the TLS sessions that Qt's HTTP connection keeps for each translation request while
    // requests keep coming, as the stand-in closes every connection); a leak per result
    // (10 partial results a caption) or per refresh exceeds it.
    QVERIFY2(half <= kMaxKiBPerCaption,
             qPrintable(QStringLiteral("memory grows by %1 KiB per caption (at most %2 KiB allowed)")
                            .arg(half, 0, 'f', 1)
                            .arg(kMaxKiBPerCaption, 0, 'f', 0)));
}

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    TestLoad test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestLoad.moc"
