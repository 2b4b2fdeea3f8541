// What talvik-captions costs while it only listens, beside the least a Qt program doing the same
// could cost (ListeningFloor) and what the sound server's own recorder costs (parec). A
// measurement, not a test: it prints figures and judges nothing.
//
// One Xvfb display, one private PulseAudio daemon with a virtual microphone fed at real-time pace
// with quiet speech (and the silence between its clips), both service stand-ins. Measured one
// after the other, never two at once (the machine has two cores):
//   program, listening  the real program connected to the recognition stand-in, which sends
//                       nothing but the service's keep-alive twice a second
//   program, lecture    the same program while the stand-in plays a lecture at its real pace
//                       (LoadLecture: 5 partial results a second, a final every 2 s, each final
//                       translated by the translation stand-in)
//   floor program       ListeningFloor on the same microphone and display, once the program
//                       has been closed with its close button
//   parec               parec recording the same microphone at 16 kHz mono s16le
// For each, after a warm-up of 5 s: CPU in percent of one core over the window (utime + stime
// of /proc/<pid>/stat, children excluded), the CPU of each second of it (min / median / max), and
// resident memory (VmRSS) at the window's start and end.
//
//   build/bin/ListeningCost
//
// Environment:
//   TALVIK_LISTENING_SECONDS  the measured window in seconds (default 30)
//   TALVIK_PROGRAM_PATH       another build of talvik-captions to measure (an earlier one, to
//                             compare); the file must be named talvik-captions, which names
//                             its data folder
//   TALVIK_LISTENING_PERF=1   then also records the listening program with
//                             `perf record -e cpu-clock -g` for one more window, prints where
//                             its time went (perf report, top 30 by DSO and symbol) and keeps the
//                             perf.data file. perf slows the program: that window's figures are
//                             printed apart from the table.
#include "CaptureFixture.h"
#include "ChildProcess.h"
#include "LoadLecture.h"
#include "ProcessSample.h"
#include "ProgramRig.h"
#include "TestEnvironment.h"
#include "VirtualMicrophone.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

constexpr int kWarmUpMs = 5000;
constexpr int kDefaultWindowSeconds = 30;
// The recognition service's keep-alive while it has no result to send.
constexpr int kHeartbeatMs = 500;
const char kHeartbeat[] = "{\"err_no\":0,\"type\":\"HEARTBEAT\"}";
const char kMicrophone[] = "listening_mic";
// Quiet speech: espeak-ng's voice at an eighth of its level (about -18 dB).
constexpr int kQuietDivisor = 8;

void print(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
}

int fail(const QString &why)
{
    std::fprintf(stderr, "ListeningCost: %s\n", why.toLocal8Bit().constData());
    return 1;
}

// Runs the event loop for that long.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds; false if it did not within the time.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    while (!condition()) {
        if (waited.elapsed() > timeoutMs)
            return false;
        wait(20);
    }
    return true;
}

struct Figures
{
    QString what;
    QString failure;           // why it was not measured; empty if it was
    double cpuPercent = 0;     // over the whole window
    QVector<double> perSecond; // CPU of each second of the window
    qint64 rssStartKiB = -1;
    qint64 rssEndKiB = -1;

    bool measured() const { return failure.isEmpty() && !perSecond.isEmpty(); }
    double median() const
    {
        QVector<double> sorted = perSecond;
        std::sort(sorted.begin(), sorted.end());
        const int n = sorted.size();
        return n == 0 ? 0 : n % 2 ? sorted.at(n / 2) : (sorted.at(n / 2 - 1) + sorted.at(n / 2)) / 2;
    }
    double min() const
    {
        return perSecond.isEmpty() ? 0 : *std::min_element(perSecond.cbegin(), perSecond.cend());
    }
    double max() const
    {
        return perSecond.isEmpty() ? 0 : *std::max_element(perSecond.cbegin(), perSecond.cend());
    }
};

// Lets the process warm up, then samples it every second for `seconds`. `atStart` runs right
// after the window's first sample (to start something alongside it), `atEnd` right after its
// last.
Figures measure(const QString &what, qint64 pid, int seconds, const std::function<void()> &atStart = {},
                const std::function<void()> &atEnd = {})
{
    Figures figures;
    figures.what = what;
    print(QStringLiteral("measuring %1: %2 s warm-up, %3 s window")
              .arg(what)
              .arg(kWarmUpMs / 1000)
              .arg(seconds));
    wait(kWarmUpMs);
    const ProcessSample first = ProcessSample::read(pid);
    if (first.rssKiB < 0 || first.cpuTicks < 0) {
        figures.failure = QStringLiteral("it ended before its window");
        return figures;
    }
    QElapsedTimer clock;
    clock.start();
    if (atStart)
        atStart();
    const double ticksPerSecond = double(ProcessSample::ticksPerSecond());
    ProcessSample previous = first;
    qint64 previousNs = 0;
    QEventLoop loop;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampler, &QTimer::timeout, &loop, [&] {
        const ProcessSample now = ProcessSample::read(pid);
        const qint64 nowNs = clock.nsecsElapsed();
        if (now.rssKiB < 0 || now.cpuTicks < 0) {
            figures.failure = QStringLiteral("it ended during its window");
            loop.quit();
            return;
        }
        figures.perSecond.append(100.0 * double(now.cpuTicks - previous.cpuTicks) / ticksPerSecond /
                                 (double(nowNs - previousNs) / 1e9));
        figures.cpuPercent =
            100.0 * double(now.cpuTicks - first.cpuTicks) / ticksPerSecond / (double(nowNs) / 1e9);
        figures.rssStartKiB = first.rssKiB;
        figures.rssEndKiB = now.rssKiB;
        previous = now;
        previousNs = nowNs;
        if (figures.perSecond.size() >= seconds)
            loop.quit();
    });
    sampler.start(1000);
    loop.exec();
    if (atEnd)
        atEnd();
    return figures;
}

QString row(const Figures &figures)
{
    const QString name = figures.what.leftJustified(24);
    if (!figures.measured())
        return name + QStringLiteral("not measured: ") + figures.failure;
    return name + QStringLiteral("%1  (%2 / %3 / %4)   %5 -> %6")
                      .arg(figures.cpuPercent, 5, 'f', 1)
                      .arg(figures.min(), 5, 'f', 1)
                      .arg(figures.median(), 5, 'f', 1)
                      .arg(figures.max(), 5, 'f', 1)
                      .arg(double(figures.rssStartKiB) / 1024, 6, 'f', 1)
                      .arg(double(figures.rssEndKiB) / 1024, 6, 'f', 1);
}

QString ratioRow(const Figures &program, const Figures &floor)
{
    const QString name = QStringLiteral("ratio program/floor").leftJustified(24);
    if (!program.measured() || !floor.measured() || floor.cpuPercent <= 0 || floor.median() <= 0)
        return name + QStringLiteral("-");
    return name + QStringLiteral("%1  (    - / %2 /     - )   %3 -> %4")
                      .arg(program.cpuPercent / floor.cpuPercent, 5, 'f', 1)
                      .arg(program.median() / floor.median(), 5, 'f', 1)
                      .arg(double(program.rssStartKiB) / double(floor.rssStartKiB), 6, 'f', 1)
                      .arg(double(program.rssEndKiB) / double(floor.rssEndKiB), 6, 'f', 1);
}

// The sound server's recording streams (source outputs) now; -1 if pactl cannot tell.
int recordingStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    const QList<QByteArray> lines = pactl.readAllStandardOutput().split('\n');
    return int(
        std::count_if(lines.cbegin(), lines.cend(), [](const QByteArray &line) { return !line.isEmpty(); }));
}

// Speech at a fraction of its level, 16 kHz mono s16le.
QByteArray quieter(QByteArray pcm, int divisor)
{
    for (int i = 0; i + 1 < pcm.size(); i += 2)
        qToLittleEndian<qint16>(qint16(qFromLittleEndian<qint16>(pcm.constData() + i) / divisor),
                                pcm.data() + i);
    return pcm;
}

// A process of its own on the program's display and sound server, killed if this one ends.
std::unique_ptr<ChildProcess> startChild(const QString &program, const QStringList &arguments,
                                         const QString &display)
{
    auto child = std::make_unique<ChildProcess>(SIGKILL);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    child->setProcessEnvironment(environment);
    child->setStandardOutputFile(QProcess::nullDevice());
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(program, arguments);
    if (!child->waitForStarted(30000))
        return nullptr;
    return child;
}

// Measures a child program: started, warmed up, measured, stopped.
Figures measureChild(const QString &what, const QString &program, const QStringList &arguments,
                     const QString &display, int seconds, QStringList *notes)
{
    const std::unique_ptr<ChildProcess> child = startChild(program, arguments, display);
    if (!child) {
        Figures figures;
        figures.what = what;
        figures.failure = QStringLiteral("%1 does not start").arg(program);
        return figures;
    }
    int streams = -1;
    Figures figures =
        measure(what, child->processId(), seconds, [&streams] { streams = recordingStreams(); });
    notes->append(QStringLiteral("%1: %2 recording stream(s) on the sound server").arg(what).arg(streams));
    child->stop();
    return figures;
}

QString perfDataPath()
{
    return QDir::temp().filePath(
        QStringLiteral("talvik-listening-%1.perf.data")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"))));
}

// `perf report`'s flat profile of the file: its first `lines` entries.
QStringList perfSummary(const QString &path, int lines)
{
    QProcess report;
    report.start(QStringLiteral("perf"),
                 {QStringLiteral("report"), QStringLiteral("-i"), path, QStringLiteral("--stdio"),
                  QStringLiteral("--no-children"), QStringLiteral("--sort"), QStringLiteral("dso,symbol"),
                  QStringLiteral("-g"), QStringLiteral("none")});
    if (!report.waitForFinished(120000) || report.exitCode() != 0)
        return {QStringLiteral("perf report failed: ") +
                QString::fromLocal8Bit(report.readAllStandardError())};
    // The header's sample count; the entries without the IPC columns, which cpu-clock leaves empty.
    QStringList summary;
    int width = -1;
    const QList<QByteArray> output = report.readAllStandardOutput().split('\n');
    for (const QByteArray &line : output) {
        if (line.startsWith("# Samples:"))
            summary.append(QString::fromLocal8Bit(line.mid(2)));
        if (line.startsWith("# Overhead"))
            width = line.indexOf(" IPC");
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        QByteArray entry = width > 0 ? line.left(width) : line;
        while (entry.endsWith(' '))
            entry.chop(1);
        summary.append(QString::fromLocal8Bit(entry));
        if (summary.size() > lines)
            break;
    }
    return summary;
}

} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    bool windowOk = false;
    int seconds = qEnvironmentVariableIntValue("TALVIK_LISTENING_SECONDS", &windowOk);
    if (!windowOk || seconds <= 0)
        seconds = kDefaultWindowSeconds;
    const bool withPerf = qEnvironmentVariable("TALVIK_LISTENING_PERF") == QLatin1String("1");
    const QString microphoneName = QString::fromLatin1(kMicrophone);

    ProgramRig rig;
    if (!rig.startSound({microphoneName}) || !rig.startServices() ||
        !rig.writeConfig(rig.recognition.url(), {{QStringLiteral("useDevName"), microphoneName}}))
        return fail(rig.error());
    // The measured programs get the machine's own ALSA configuration, as a user's desktop has
    // it: the test daemon's empty one keeps Qt's device lists short for the tests, but what Qt's
    // ALSA backend costs when a program looks at the list of devices is part of what it pays.
    qunsetenv("ALSA_CONFIG_PATH");
    VirtualMicrophone microphone(rig.sound().fifoPath(microphoneName));
    if (!microphone.start())
        return fail(microphone.errorString());
    const QByteArray speech = quieter(markedSpeech(20000, 1), kQuietDivisor);
    if (speech.isEmpty())
        return fail(QStringLiteral("espeak-ng and sox are needed to make speech"));
    // Speech again whenever the last clip has gone out; silence meanwhile.
    int clip = microphone.play(speech);
    QTimer speaker;
    QObject::connect(&speaker, &QTimer::timeout, &speaker, [&] {
        if (microphone.isFinished(clip))
            clip = microphone.play(speech);
    });
    speaker.start(1000);

    qint64 audioBytes = 0;
    QObject::connect(&rig.recognition, &RecognitionStandIn::sig_AudioReceived, &rig.recognition,
                     [&audioBytes](int bytes) { audioBytes += bytes; });

    print(QStringLiteral("ListeningCost: %1 (perf: %2)")
              .arg(ProgramRig::programPath(), withPerf ? QStringLiteral("yes") : QStringLiteral("no")));
    if (!rig.startProgram())
        return fail(rig.error());
    const auto started = [&rig] {
        return !rig.recognition.connections().isEmpty() && rig.recognition.connections().last().startNs >= 0;
    };
    if (!waitUntil(started, 60000))
        return fail(QStringLiteral("the program sent no START frame\n") + rig.tail());
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, &rig.recognition,
                     [&rig] { rig.recognition.sendText(QString::fromLatin1(kHeartbeat)); });
    heartbeat.start(kHeartbeatMs);

    QStringList notes;
    const qint64 pid = rig.pid();
    // One window of the program, with what the stand-in received and the program logged in it.
    const auto measureProgram = [&](const QString &what, const std::function<void()> &alongside) {
        qint64 bytesAtStart = 0;
        int linesAtStart = 0;
        int connectionsAtStart = 0;
        int streams = -1;
        QElapsedTimer window;
        const Figures figures = measure(
            what, pid, seconds,
            [&] {
                window.start();
                bytesAtStart = audioBytes;
                linesAtStart = rig.log().size();
                connectionsAtStart = rig.recognition.connections().size();
                if (alongside)
                    alongside();
                streams = recordingStreams();
            },
            [&] {
                const double elapsed = double(window.elapsed()) / 1000;
                notes.append(
                    QStringLiteral("%1: the stand-in received %2 KiB/s of audio, the program logged %3 "
                                   "lines/s, %4 new connection(s), %5 recording stream(s) on the "
                                   "sound server")
                        .arg(what)
                        .arg(double(audioBytes - bytesAtStart) / 1024 / elapsed, 0, 'f', 1)
                        .arg(double(rig.log().size() - linesAtStart) / elapsed, 0, 'f', 1)
                        .arg(rig.recognition.connections().size() - connectionsAtStart)
                        .arg(streams));
            });
        // Nobody looks at the audio itself.
        rig.recognition.clearRecords();
        return figures;
    };

    const Figures listening = measureProgram(QStringLiteral("program, listening"), {});

    // The same, under perf.
    Figures underPerf;
    QString perfPath;
    QStringList perfLines;
    if (withPerf) {
        perfPath = perfDataPath();
        QProcess perf;
        underPerf = measureProgram(QStringLiteral("program, listening, perf"), [&] {
            perf.start(QStringLiteral("perf"),
                       {QStringLiteral("record"), QStringLiteral("-e"), QStringLiteral("cpu-clock"),
                        QStringLiteral("-g"), QStringLiteral("-p"), QString::number(pid),
                        QStringLiteral("-o"), perfPath, QStringLiteral("--"), QStringLiteral("sleep"),
                        QString::number(seconds)});
        });
        if (!perf.waitForFinished(60000) || perf.exitStatus() != QProcess::NormalExit || perf.exitCode() != 0)
            perfLines.append(QStringLiteral("perf record failed: ") + perf.errorString() + QLatin1Char(' ') +
                             QString::fromLocal8Bit(perf.readAllStandardError()));
        else
            perfLines = perfSummary(perfPath, 30);
    }

    // A lecture at its real pace, long enough for the warm-up and the window.
    heartbeat.stop();
    const int lectureMinutes = (kWarmUpMs / 1000 + seconds) / 60 + 2;
    LoadLecture lecture(&rig.recognition, &rig.translation, lectureMinutes, 1);
    int sentAtStart = 0;
    int requestsAtStart = 0;
    lecture.start();
    const Figures lecturing = measureProgram(QStringLiteral("program, lecture"), [&] {
        sentAtStart = lecture.sentCount();
        requestsAtStart = rig.translation.requests().size();
    });
    notes.append(
        QStringLiteral("program, lecture: %1 results sent in the window (%2 not sendable in all), %3 "
                       "translations requested")
            .arg(lecture.sentCount() - sentAtStart)
            .arg(lecture.sendFailures())
            .arg(rig.translation.requests().size() - requestsAtStart));

    if (!rig.closeWithButton())
        notes.append(QStringLiteral("closing the program: ") + rig.error());

    const Figures floor =
        measureChild(QStringLiteral("floor program"), QStringLiteral(TALVIK_LISTENING_FLOOR),
                     {microphoneName, rig.recognition.url().toString()}, rig.displayName(), seconds, &notes);
    const Figures parec = measureChild(QStringLiteral("parec"), QStringLiteral("parec"),
                                       {QStringLiteral("-d"), microphoneName, QStringLiteral("--rate=16000"),
                                        QStringLiteral("--channels=1"), QStringLiteral("--format=s16le")},
                                       rig.displayName(), seconds, &notes);

    print(QString());
    print(QStringLiteral("each process alone, %1 s after a %2 s warm-up; CPU in percent of one core (per "
                         "second in steps of %3, the kernel's tick)")
              .arg(seconds)
              .arg(kWarmUpMs / 1000)
              .arg(100.0 / double(ProcessSample::ticksPerSecond()), 0, 'f', 1));
    print(QStringLiteral(
        "what                     cpu%  (per second: min / median / max)   RSS MiB start -> end"));
    for (const Figures &figures : {listening, floor, parec, lecturing})
        print(row(figures));
    print(ratioRow(listening, floor));
    print(QString());
    for (const QString &note : qAsConst(notes))
        print(note);
    if (withPerf) {
        print(QString());
        print(QStringLiteral("under perf record (slower, not comparable with the table):"));
        print(row(underPerf));
        print(QStringLiteral("perf data: %1 (call graphs: perf report -i %1 --no-children)").arg(perfPath));
        print(QStringLiteral("perf report --stdio --no-children --sort dso,symbol, top 30:"));
        for (const QString &line : qAsConst(perfLines))
            print(line);
    }
    return 0;
}
