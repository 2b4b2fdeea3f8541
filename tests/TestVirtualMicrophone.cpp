/*
 * Checks VirtualMicrophone, which feeds 16-bit PCM into a sound-server fifo, against the private
 * pulseaudio that PulseAudioServer starts, and checks how that daemon ends. initTestCase starts
 * one server with a single microphone, and every capture test shares it. Each such test opens its
 * own VirtualMicrophone on that microphone's fifo, queues clips with play() and waits with
 * waitFinished(). It then reads the result either through a QAudioInput on the Qt device of the
 * same name or through the microphone's per-write block records. stalledReaderNeverBlocksShutdown
 * and startNeedsAReader use fifos of their own, and daemonEndsWithTestProcess reruns this binary
 * as a child process with kChildRole set.
 */
#include "ConfigManager.h"
#include "PulseAudioServer.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QAudioInput>
#include <QBuffer>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The microphone's name on the shared server; capture tests find the Qt input device by this same
// name.
const QString kMic = QStringLiteral("testmic");
// Set for the child process that daemonEndsWithTestProcess starts.
const char kChildRole[] = "TALVIK_DAEMON_CHILD";

// A pattern that cannot be mistaken for anything else: pseudo-random samples, none of them 0.
QByteArray noise(int ms, quint32 seed)
{
    // Starting from silence(ms) gives a buffer of the clip's exact byte length, and the loop then
    // overwrites each two-byte little-endian sample in place.
    QByteArray pcm = VirtualMicrophone::silence(ms);
    for (int i = 0; i < pcm.size(); i += 2) {
        // A xorshift step with shifts 13, 17 and 5: the same seed always yields the same bytes, so
        // each row's clip is reproducible.
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        // seed % 20000 lies in 0..19999, so value spans -10000..9999; a zero sample is replaced by
        // 1 so that no sample equals the silence value.
        const int value = int(seed % 20000) - 10000;
        qToLittleEndian<qint16>(qint16(value == 0 ? 1 : value), pcm.data() + i);
    }
    return pcm;
}

// True for an empty array as well, because all_of over no elements is true; capturedByteForByte
// relies on this when the pattern sits at either end of the stream.
bool allZero(const QByteArray &bytes)
{
    return std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return c == 0; });
}

// Returns a null QAudioDeviceInfo when Qt lists no input of that name, which the caller checks
// with isNull().
QAudioDeviceInfo inputDevice(const QString &name)
{
    const QList<QAudioDeviceInfo> devices = ConfigManager::availableInputDevices();
    for (const QAudioDeviceInfo &device : devices) {
        if (device.deviceName() == name)
            return device;
    }
    return QAudioDeviceInfo();
}

// Whether the process exists (a zombie too) and is a pulseaudio, not a later owner of the number.
bool isPulseaudio(pid_t pid)
{
    // comm still exists for a zombie, and it cannot be opened once the pid is gone, so the cleanup
    // in daemonEndsWithTestProcess signals the pid only while a pulseaudio holds it.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "pulseaudio";
}

} // namespace

// QtTest runs these slots in the order declared, and each _data slot supplies the rows for the
// function of the same name.
class TestVirtualMicrophone : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void capturedByteForByte_data();
    void capturedByteForByte();
    void realTimeBlocksAndRecords();
    void stalledReaderNeverBlocksShutdown();
    void startNeedsAReader_data();
    void startNeedsAReader();
    void microphoneAddedAndRemoved();
    void daemonEndsWithTestProcess_data();
    void daemonEndsWithTestProcess();

private:
    // Started once in initTestCase and shared by every function; it stays unstarted in the child
    // process, which starts a server of its own.
    PulseAudioServer m_Server;
};

void TestVirtualMicrophone::initTestCase()
{
    if (qEnvironmentVariableIsSet(kChildRole))
        return; // the child starts a daemon of its own
    QVERIFY2(m_Server.start({kMic}), qPrintable(m_Server.errorString()));
    // Exactly one input must be listed, so a capture cannot pick up any device other than the
    // server's microphone.
    QCOMPARE(PulseAudioServer::qtInputDevices(), QStringList{kMic});
}

void TestVirtualMicrophone::capturedByteForByte_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<bool>("fillSilence");

    // Rows with fillSilence false start feeding the fifo only when the clip arrives. In the
    // full-scale row each sample is the little-endian bytes 0x00 0x80, so half of its bytes equal
    // the silence byte.
    QTest::newRow("noise between silence") << noise(1500, 12345) << true;
    QTest::newRow("noise alone") << noise(1500, 777) << false;
    QTest::newRow("full-scale negative") << VirtualMicrophone::constant(-32768, 300) << true;
    QTest::newRow("tone") << VirtualMicrophone::tone(440, 700) << true;
    QTest::newRow("english speech") << VirtualMicrophone::speech(
                                           QStringLiteral("Good morning, this is a caption test."))
                                    << true;
    QTest::newRow("chinese speech") << VirtualMicrophone::speech(QStringLiteral("今天天气很好"),
                                                                 QStringLiteral("cmn"))
                                    << true;
}

void TestVirtualMicrophone::capturedByteForByte()
{
    QFETCH(QByteArray, pattern);
    QFETCH(bool, fillSilence);
    // An empty or all-zero pattern would be found inside the silence and prove nothing.
    QVERIFY(!pattern.isEmpty());
    QVERIFY(!allZero(pattern));

    VirtualMicrophone mic(m_Server.fifoPath(kMic));
    mic.setFillSilence(fillSilence);
    QVERIFY2(mic.start(), qPrintable(mic.errorString()));

    const QAudioDeviceInfo device = inputDevice(kMic);
    QVERIFY(!device.isNull());
    // The pattern must already be in ConfigManager::audioFormat() for a byte-for-byte match to be
    // possible.
    QAudioInput input(device, ConfigManager::audioFormat());
    QBuffer captured;
    QVERIFY(captured.open(QIODevice::WriteOnly));
    input.start(&captured);
    QCOMPARE(input.error(), QAudio::NoError);
    // With silence filling, the test waits until the input demonstrably receives data, so the clip
    // cannot be played before capture is running.
    if (fillSilence)
        QTRY_VERIFY_WITH_TIMEOUT(captured.size() > 0, 20000);

    const int clip = mic.play(pattern);
    QVERIFY2(mic.waitFinished(clip), qPrintable(mic.errorString()));
    // The macro polls while the event loop runs, which is what lets the audio input keep appending
    // to the buffer.
    QTRY_VERIFY_WITH_TIMEOUT(captured.data().contains(pattern), 30000);
    input.stop();

    const QByteArray stream = captured.data();
    const int at = stream.indexOf(pattern);
    QCOMPARE(at % 2, 0); // sample boundaries kept
    // Everything else the input heard was the microphone's silence.
    QVERIFY(allZero(stream.left(at)));
    QVERIFY(allZero(stream.mid(at + pattern.size())));
}

void TestVirtualMicrophone::realTimeBlocksAndRecords()
{
    // Integer division truncates, so the per-byte time is rounded down and the ahead-of-real-time
    // bound below leans toward passing.
    constexpr qint64 nsPerByte = 1000000000LL / VirtualMicrophone::kBytesPerSecond;
    VirtualMicrophone mic(m_Server.fifoPath(kMic));
    // Taken before start(), so every block's write time must be at or after it.
    const qint64 startNs = VirtualMicrophone::monotonicNs();
    QVERIFY2(mic.start(), qPrintable(mic.errorString()));
    // Waiting for silence to flow first is what makes clipStart(a) greater than zero.
    QTRY_VERIFY_WITH_TIMEOUT(mic.bytesWritten() > 0, 20000);

    const QByteArray first = VirtualMicrophone::constant(1000, 1000);
    const QByteArray second = VirtualMicrophone::tone(300, 250);
    // Lower bound for when the first byte of clip a may be written.
    const qint64 playNs = VirtualMicrophone::monotonicNs();
    const int a = mic.play(first);
    const int b = mic.play(second);
    // Clip ids are positive and grow with each play().
    QVERIFY(a > 0 && b > a);
    QVERIFY2(mic.waitFinished(b), qPrintable(mic.errorString()));
    // b was queued after a, so a must already be finished once b is.
    QVERIFY(mic.isFinished(a));
    // Silence before, then the clips back to back.
    QVERIFY(mic.clipStart(a) > 0);
    QCOMPARE(mic.clipStart(b), mic.clipStart(a) + first.size());
    QVERIFY(mic.writtenAtNs(mic.clipStart(a)) >= playNs);
    // A microphone keeps delivering after the clips.
    const qint64 afterClips = mic.bytesWritten();
    // Ten more full blocks after the clips show that the writer keeps delivering silence once its
    // queue is empty.
    QTRY_VERIFY_WITH_TIMEOUT(mic.bytesWritten() >= afterClips + 10 * VirtualMicrophone::kBlockBytes, 20000);
    mic.stop();
    const qint64 stopNs = VirtualMicrophone::monotonicNs();
    QVERIFY(mic.isFinished(b));
    // No byte exists at bytesWritten(), so writtenAtNs reports -1 for it.
    QCOMPARE(mic.writtenAtNs(mic.bytesWritten()), -1);

    // One record per write: contiguous, small, in time order, never ahead of real time.
    const QVector<VirtualMicrophone::Block> blocks = mic.blocks();
    // offset is where the next block must begin, so any gap or overlap fails the first comparison
    // in the loop; previousNs starts at startNs so that no block may predate start().
    qint64 offset = 0;
    qint64 previousNs = startNs;
    QByteArray stream;
    QMap<int, QByteArray> clips;
    for (const VirtualMicrophone::Block &block : blocks) {
        QCOMPARE(block.offset, offset);
        QVERIFY(block.bytes > 0 && block.bytes <= VirtualMicrophone::kBlockBytes && block.bytes % 2 == 0);
        QVERIFY(block.writtenNs >= previousNs);
        // At the real-time rate, the byte at offset is due offset * nsPerByte after startNs.
        QVERIFY2(block.writtenNs >= startNs + block.offset * nsPerByte,
                 qPrintable(QStringLiteral("byte %1 written ahead of real time").arg(block.offset)));
        // Every byte of a block, the first and the last alike, maps to that block's write time.
        QCOMPARE(mic.writtenAtNs(block.offset), block.writtenNs);
        QCOMPARE(mic.writtenAtNs(block.offset + block.bytes - 1), block.writtenNs);
        // Clip ids are positive, so a block with clip 0 belongs to no clip.
        if (block.clip != 0) {
            QCOMPARE(block.offset, mic.clipStart(block.clip) + block.clipOffset);
            // clipOffset must equal the bytes of that clip already gathered, so each clip's blocks
            // come in order and without gaps.
            QCOMPARE(block.clipOffset, qint64(clips[block.clip].size()));
            // Rebuilds each clip from the source bytes that its blocks claim; comparing the
            // rebuilt clips with first and second afterwards proves the records cover exactly
            // those bytes.
            clips[block.clip].append(block.clip == a ? first.mid(int(block.clipOffset), block.bytes)
                                                     : second.mid(int(block.clipOffset), block.bytes));
        }
        offset += block.bytes;
        previousNs = block.writtenNs;
    }
    // Together the records cover every byte written, and no more.
    QCOMPARE(offset, mic.bytesWritten());
    QVERIFY(previousNs <= stopNs);
    QCOMPARE(clips.value(a), first);
    QCOMPARE(clips.value(b), second);
    // No block claims a clip other than a or b.
    QCOMPARE(clips.keys(), (QList<int>{a, b}));
}

void TestVirtualMicrophone::stalledReaderNeverBlocksShutdown()
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stalled.fifo")));
    QCOMPARE(::mkfifo(path.constData(), 0600), 0);
    // O_NONBLOCK lets a read-only open return without a writer; a blocking open would wait until
    // the microphone opens the fifo.
    const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    // The smallest fifo: it is full after 4 KiB (about 130 ms of audio).
    QVERIFY(::fcntl(reader, F_SETPIPE_SZ, 4096) >= 4096);
    // The kernel may round the requested size up, so the real capacity is read back and used for
    // the bounds below.
    const int capacity = ::fcntl(reader, F_GETPIPE_SZ);

    {
        // Scoped so that the microphone is destroyed while the reader is still open: stop() faces
        // a full fifo, not a vanished reader.
        VirtualMicrophone mic(QFile::decodeName(path));
        QVERIFY2(mic.start(), qPrintable(mic.errorString()));
        // A 2000 ms tone is far more than the fifo holds, so the writer must stall partway through
        // it.
        const int clip = mic.play(VirtualMicrophone::tone(500, 2000));
        QTRY_VERIFY_WITH_TIMEOUT(mic.bytesWritten() > capacity - VirtualMicrophone::kBlockBytes, 20000);
        QTest::qWait(300);
        // 300 ms later the count still must not exceed the capacity, because a write the fifo
        // cannot take is not counted as written.
        QVERIFY(mic.bytesWritten() <= capacity);
        QVERIFY(!mic.isFinished(clip));
        // A full fifo still has a reader, so the microphone stays connected.
        QVERIFY(mic.isConnected());

        // The reader wakes up: the microphone goes on where it stopped.
        char sink[8192];
        // An 8192-byte read can empty the whole 4 KiB fifo at once.
        QVERIFY(::read(reader, sink, sizeof(sink)) > 0);
        QTRY_VERIFY_WITH_TIMEOUT(mic.bytesWritten() > capacity, 20000);

        // Stuck again, and shut down while stuck.
        QTest::qWait(300);
        QElapsedTimer shutdown;
        shutdown.start();
        // Called while a write is still held up by the full fifo.
        mic.stop();
        QVERIFY2(shutdown.elapsed() < 5000, "stop() waited for a reader");
        QVERIFY(!mic.isFinished(clip));
    }
    ::close(reader);
}

void TestVirtualMicrophone::startNeedsAReader_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing fifo") << QStringLiteral("missing") << QStringLiteral("No such file");
    QTest::newRow("fifo without reader") << QStringLiteral("fifo") << QStringLiteral("nobody reads");
    QTest::newRow("regular file") << QStringLiteral("file") << QStringLiteral("not a fifo");
}

void TestVirtualMicrophone::startNeedsAReader()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mic"));
    // Only the fifo and file rows create something at the path; the missing row leaves the
    // temporary directory empty.
    if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == QLatin1String("file")) {
        // Opening WriteOnly creates an empty regular file, which is closed again when file leaves
        // the block.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    VirtualMicrophone mic(path);
    // With no reader, start() fails instead of waiting, and it counts no bytes.
    QVERIFY(!mic.start());
    QVERIFY(!mic.isConnected());
    QVERIFY2(mic.errorString().contains(error), qPrintable(mic.errorString()));
    QCOMPARE(mic.bytesWritten(), 0);
}

void TestVirtualMicrophone::microphoneAddedAndRemoved()
{
    const QString spare = QStringLiteral("spare_mic");
    // The microphone is added to the running server, and it must exist as a fifo and appear in
    // Qt's list before it is used.
    QVERIFY2(m_Server.addMicrophone(spare), qPrintable(m_Server.errorString()));
    QVERIFY(QFileInfo::exists(m_Server.fifoPath(spare)));
    QVERIFY2(m_Server.waitUntilQtLists({kMic, spare}), qPrintable(m_Server.errorString()));

    VirtualMicrophone mic(m_Server.fifoPath(spare));
    QVERIFY2(mic.start(), qPrintable(mic.errorString()));
    // Writing has begun, so the removal below happens in the middle of the stream.
    QTRY_VERIFY_WITH_TIMEOUT(mic.bytesWritten() > 0, 20000);

    // Unplugged while it talks: the writer notices, and the process lives on (no SIGPIPE).
    QVERIFY2(m_Server.removeMicrophone(spare), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!mic.isConnected(), 20000);
    // This is the same reason that start() gives when no reader is at the fifo.
    QVERIFY2(mic.errorString().contains(QLatin1String("nobody reads")), qPrintable(mic.errorString()));
    QVERIFY(!QFileInfo::exists(m_Server.fifoPath(spare)));
    QVERIFY2(m_Server.waitUntilQtLists({kMic}), qPrintable(m_Server.errorString()));
    // A clip played after the disconnect gets an id but never finishes; the 1000 ms wait only
    // bounds the check.
    const int late = mic.play(VirtualMicrophone::silence(100));
    QVERIFY(!mic.waitFinished(late, 1000));

    // Requests that cannot be met fail with a reason and change nothing.
    QVERIFY(!m_Server.addMicrophone(kMic));
    QVERIFY(!m_Server.addMicrophone(QStringLiteral("two words")));
    QVERIFY(!m_Server.removeMicrophone(spare));
    QVERIFY(!m_Server.errorString().isEmpty());
    // Only kMic remains, so the failed calls added or removed nothing.
    QCOMPARE(m_Server.microphones(), QStringList{kMic});
    QVERIFY(m_Server.isRunning());
}

void TestVirtualMicrophone::daemonEndsWithTestProcess_data()
{
    QTest::addColumn<QProcess::ExitStatus>("status");
    QTest::addColumn<int>("exitCode");
    // A normal exit compares the exit code; for the two crash rows the code column is never read.
    QTest::newRow("test passes") << QProcess::NormalExit << 0;
    QTest::newRow("check fails") << QProcess::NormalExit << 1;
    QTest::newRow("killed") << QProcess::CrashExit << 0;
    QTest::newRow("aborted") << QProcess::CrashExit << 0;
}

void TestVirtualMicrophone::daemonEndsWithTestProcess()
{
    // The child uses the data tag, because it runs only the one row named on its command line.
    const QString how = QString::fromLatin1(QTest::currentDataTag());
    if (qEnvironmentVariableIsSet(kChildRole)) {
        // The child: a test process with a daemon that ends the way the row says.
        PulseAudioServer server;
        QVERIFY2(server.start({QStringLiteral("child_mic")}), qPrintable(server.errorString()));
        // The parent parses these lines: the pid to find the daemon, and the two folders to remove
        // afterwards.
        std::printf("daemon pid: %lld\nfolders: %s %s\n", static_cast<long long>(server.pid()),
                    qPrintable(server.runtimeDir()), qPrintable(TestEnvironment::root()));
        // Flushed at once, because SIGKILL and abort() end the process without flushing stdio, and
        // stdout into a pipe is fully buffered.
        std::fflush(stdout);
        if (how == QLatin1String("check fails"))
            QFAIL("a failing check leaves the test function early");
        if (how == QLatin1String("killed"))
            ::kill(::getpid(), SIGKILL);
        if (how == QLatin1String("aborted")) {
            // Core dumps are turned off so that the abort leaves no core file behind.
            const rlimit noCore = {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            std::abort();
        }
        return;
    }

    QFETCH(QProcess::ExitStatus, status);
    QFETCH(int, exitCode);
    // A daemon orphaned by the child's end is handed to this process, which can then tell how it
    // ended.
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Clears the subreaper flag on every way out of the function, a failed check included, so
    // later functions are not handed orphans.
    const auto notSubreaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildRole), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Reruns this same binary with kChildRole set, naming only this function and this row.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("daemonEndsWithTestProcess:") + how});
    QVERIFY(child.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("daemon pid: (\\d+)")).match(output);
    QVERIFY2(match.hasMatch(), qPrintable(output));
    const pid_t pid = pid_t(match.captured(1).toLongLong());
    // A pid of 0, 1 or below would make the kill in the cleanup hit a process group or init; the
    // check returns before the guard exists.
    QVERIFY(pid > 1);
    // Whatever the checks below say, no daemon outlives this test, and the temporary folders that
    // a crashed test process leaves behind are removed.
    const QStringList folders =
        QRegularExpression(QStringLiteral("folders: (\\S+) (\\S+)")).match(output).capturedTexts().mid(1);
    // If the folders line is missing, folders is empty and the guard removes nothing.
    const auto cleanup = qScopeGuard([pid, folders] {
        if (isPulseaudio(pid)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const QString &folder : folders) {
            // Only paths inside QDir::tempPath() are ever removed.
            if (folder.startsWith(QDir::tempPath() + QLatin1Char('/')))
                QDir(folder).removeRecursively();
        }
    });
    // Checked after the guard is in place, so a failure from here on still kills the daemon.
    QCOMPARE(folders.size(), 2);
    QCOMPARE(child.exitStatus(), status);
    if (status == QProcess::NormalExit)
        QCOMPARE(child.exitCode(), exitCode);

    int daemonStatus = 0;
    pid_t reaped = 0;
    // With WNOHANG, waitpid returns 0 while a child of this process is alive, the pid once that
    // child has ended and been reaped, and -1 when the pid is not a child of this process; the
    // wait ends on either of the last two.
    QVERIFY2(QTest::qWaitFor([&] { return (reaped = ::waitpid(pid, &daemonStatus, WNOHANG)) != 0; }, 20000),
             qPrintable(QStringLiteral("pulseaudio %1 outlived its test process").arg(pid)));
    if (status == QProcess::NormalExit) {
        // The test process stopped and reaped its daemon itself.
        QCOMPARE(reaped, pid_t(-1));
        QVERIFY(!isPulseaudio(pid));
    } else {
        // The kernel killed the orphaned daemon when its test process died.
        QVERIFY2(reaped == pid,
                 qPrintable(QStringLiteral("pulseaudio %1 outlived its test process").arg(pid)));
        // Only the reaped status tells how the daemon ended, and here it must be death by SIGKILL.
        QVERIFY(WIFSIGNALED(daemonStatus));
        QCOMPARE(WTERMSIG(daemonStatus), SIGKILL);
    }
}

TALVIK_TEST_MAIN(TestVirtualMicrophone)
#include "TestVirtualMicrophone.moc"
