#include "AudioSourceWatcher.h"
#include "PulseAudioServer.h"
#include "TestMain.h"

#include <QAudioDeviceInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QProcess>
#include <QThread>

#include <memory>

// The sound server's sources as the watcher follows them, against a private PulseAudio daemon
// whose microphones the test plugs in and out. With TALVIK_SOUND_SERVER=none the process has no
// sound server (run with the test function noReachableServer only).

namespace {

const QString kDesk = QStringLiteral("desk_mic");
const QString kHeadset = QStringLiteral("headset_mic");
const QString kUsb = QStringLiteral("usb_mic");
// The name the desktop shows for the output added in the tests.
const QString kSpeakersDescription = QStringLiteral("Desk Speakers");

AudioSourceWatcher &watcher()
{
    return AudioSourceWatcher::instance();
}

QStringList sortedNames(const QVector<AudioSourceWatcher::Source> &sources)
{
    QStringList names;
    for (const AudioSourceWatcher::Source &source : sources)
        names.append(source.name);
    names.sort();
    return names;
}

// Runs pactl against the server the environment names (PulseAudioServer's); whether it succeeded.
bool pactl(const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning() << "pactl" << arguments << "failed:" << process.readAllStandardError();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// Sources as one client of the server sees them.
struct SourceList
{
    QMap<QString, QString> descriptions; // by name
    QStringList monitors;                // sorted
    QString error;

    QString toString() const
    {
        QStringList entries;
        for (auto it = descriptions.cbegin(); it != descriptions.cend(); ++it)
            entries.append(it.key() + QStringLiteral(" \"") + it.value() + QLatin1Char('"'));
        return entries.join(QStringLiteral(", ")) + QStringLiteral("; monitors: ") +
               monitors.join(QStringLiteral(", "));
    }
};

// What pactl, another client of the same server, reports.
SourceList pactlSources()
{
    SourceList result;
    QByteArray output;
    if (!pactl({QStringLiteral("--format=json"), QStringLiteral("list"), QStringLiteral("sources")},
               &output)) {
        result.error = QStringLiteral("pactl list sources failed");
        return result;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(output, &parseError);
    if (!document.isArray()) {
        result.error = QStringLiteral("pactl gave no JSON list: ") + parseError.errorString();
        return result;
    }
    const QJsonArray sources = document.array();
    for (const QJsonValue &value : sources) {
        const QJsonObject source = value.toObject();
        const QString name = source.value(QLatin1String("name")).toString();
        result.descriptions.insert(name, source.value(QLatin1String("description")).toString());
        // pactl 16 writes the sink a monitor belongs to as "monitor_source" in its JSON.
        const QString monitorOf = source.value(QLatin1String("monitor_source")).toString();
        if (!monitorOf.isEmpty())
            result.monitors.append(name);
    }
    result.monitors.sort();
    return result;
}

// What the watcher reports.
SourceList watchedSources()
{
    SourceList result;
    const QVector<AudioSourceWatcher::Source> sources = watcher().sources();
    for (const AudioSourceWatcher::Source &source : sources) {
        result.descriptions.insert(source.name, source.description);
        if (source.isMonitor)
            result.monitors.append(source.name);
    }
    result.monitors.sort();
    return result;
}

// Whether the watcher reports the sources, descriptions and monitors that pactl does.
bool sameAsPactl(QString *why)
{
    const SourceList expected = pactlSources();
    if (!expected.error.isEmpty()) {
        *why = expected.error;
        return false;
    }
    const SourceList watched = watchedSources();
    *why = QStringLiteral("watched: ") + watched.toString() + QStringLiteral("\npactl:   ") +
           expected.toString();
    return watched.descriptions == expected.descriptions && watched.monitors == expected.monitors;
}

} // namespace

class TestAudioSourceWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void initialList();
    void seesWhatQtLists();
    void sourceAddedAndRemoved_data();
    void sourceAddedAndRemoved();
    void waitForChange_data();
    void waitForChange();
    void defaultSource_data();
    void defaultSource();
    void defaultOutput();
    void serverStopped();
    void serverBack();
    void noReachableServer();

private:
    bool makeDefault(const QString &name);

    PulseAudioServer m_Server;
    bool m_NoSoundServer = false;
};

void TestAudioSourceWatcher::initTestCase()
{
    m_NoSoundServer = qEnvironmentVariable("TALVIK_SOUND_SERVER") == QLatin1String("none");
    if (m_NoSoundServer)
        QVERIFY2(m_Server.startUnreachable(), qPrintable(m_Server.errorString()));
    else
        QVERIFY2(m_Server.start({kDesk, kHeadset}), qPrintable(m_Server.errorString()));
}

void TestAudioSourceWatcher::init()
{
    const bool unreachableCase = qstrcmp(QTest::currentTestFunction(), "noReachableServer") == 0;
    if (m_NoSoundServer && !unreachableCase)
        QSKIP("needs a sound server");
    if (!m_NoSoundServer && unreachableCase)
        QSKIP("runs in a process without a sound server (TALVIK_SOUND_SERVER=none)");
}

bool TestAudioSourceWatcher::makeDefault(const QString &name)
{
    return m_Server.setDefaultMicrophone(name) &&
           QTest::qWaitFor([&] { return watcher().defaultSourceName() == name; }, 20000);
}

void TestAudioSourceWatcher::initialList()
{
    // The first use waits up to 2 s for the list; a loaded machine may need longer.
    QTRY_VERIFY_WITH_TIMEOUT(watcher().isWatching(), 20000);

    QCOMPARE(sortedNames(watcher().sources()), (QStringList{kDesk, kHeadset}));
    QString why;
    QVERIFY2(sameAsPactl(&why), qPrintable(why));
    const QVector<AudioSourceWatcher::Source> sources = watcher().sources();
    for (const AudioSourceWatcher::Source &source : sources) {
        QVERIFY2(!source.description.isEmpty(), qPrintable(source.name));
        QVERIFY2(!source.isMonitor, qPrintable(source.name));
    }
    QVERIFY(watcher().hasSource(kDesk));
    QVERIFY(watcher().hasSource(kHeadset));
    QVERIFY(!watcher().hasSource(kUsb));
    QVERIFY(!watcher().hasSource(QStringLiteral("Desk_Mic")));
    QCOMPARE(watcher().defaultSourceName(), kDesk);
}

void TestAudioSourceWatcher::seesWhatQtLists()
{
    QTRY_VERIFY_WITH_TIMEOUT(watcher().isWatching(), 20000);
    QVERIFY2(m_Server.waitUntilQtLists({kDesk, kHeadset}), qPrintable(m_Server.errorString()));
    QStringList qtNames;
    const QList<QAudioDeviceInfo> devices = QAudioDeviceInfo::availableDevices(QAudio::AudioInput);
    for (const QAudioDeviceInfo &device : devices) {
        // The name is the server's id in Qt's PulseAudio backend only. Qt 5.15 registers that
        // backend as the realm "default" (its ALSA backend is "alsa").
        QCOMPARE(device.realm(), QStringLiteral("default"));
        QVERIFY2(watcher().hasSource(device.deviceName()), qPrintable(device.deviceName()));
        qtNames.append(device.deviceName());
    }
    qtNames.sort();
    QCOMPARE(sortedNames(watcher().sources()), qtNames);
}

void TestAudioSourceWatcher::sourceAddedAndRemoved_data()
{
    QTest::addColumn<bool>("outputDevice");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("monitor");
    QTest::newRow("microphone plugged in and out") << false << kUsb << false;
    // An output device comes and goes with its monitor, a source that is no microphone.
    QTest::newRow("output device added and removed") << true << QStringLiteral("speakers.monitor") << true;
}

void TestAudioSourceWatcher::sourceAddedAndRemoved()
{
    QFETCH(bool, outputDevice);
    QFETCH(QString, name);
    QFETCH(bool, monitor);
    QTRY_VERIFY_WITH_TIMEOUT(watcher().isWatching(), 20000);
    const QStringList present = {kDesk, kHeadset};
    QCOMPARE(sortedNames(watcher().sources()), present);

    quint64 before = watcher().generation();
    if (outputDevice) {
        QVERIFY2(m_Server.addOutput(QStringLiteral("speakers"), kSpeakersDescription),
                 qPrintable(m_Server.errorString()));
    } else {
        QVERIFY2(m_Server.addMicrophone(name), qPrintable(m_Server.errorString()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(watcher().hasSource(name), 1000);
    QVERIFY(watcher().generation() > before);
    QCOMPARE(sortedNames(watcher().sources()), QStringList(present + QStringList{name}));
    QCOMPARE(watchedSources().monitors, monitor ? QStringList{name} : QStringList());
    QString why;
    QVERIFY2(sameAsPactl(&why), qPrintable(why));
    // A monitor carries the name the desktop shows for its output; a microphone has no output.
    // (The output is read a moment after its monitor may be.)
    const auto sinkDescription = [&] {
        const QVector<AudioSourceWatcher::Source> sources = watcher().sources();
        for (const AudioSourceWatcher::Source &source : sources) {
            if (source.name == name)
                return source.sinkDescription;
        }
        return QStringLiteral("(gone)");
    };
    QTRY_COMPARE_WITH_TIMEOUT(sinkDescription(), monitor ? kSpeakersDescription : QString(), 1000);
    // The only output is the default one; without one there is no default monitor.
    QCOMPARE(watcher().defaultSinkMonitorName(), monitor ? name : QString());

    before = watcher().generation();
    if (outputDevice)
        QVERIFY2(m_Server.removeOutput(QStringLiteral("speakers")), qPrintable(m_Server.errorString()));
    else
        QVERIFY2(m_Server.removeMicrophone(name), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!watcher().hasSource(name), 1000);
    QVERIFY(watcher().generation() > before);
    QCOMPARE(sortedNames(watcher().sources()), present);
    QVERIFY(watcher().defaultSinkMonitorName().isEmpty());
    QVERIFY(watcher().isWatching());
}

void TestAudioSourceWatcher::waitForChange_data()
{
    QTest::addColumn<bool>("staleGeneration");
    QTest::addColumn<bool>("changeDefault");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("changed");

    QTest::newRow("a change while it waits") << false << true << 30000 << true;
    QTest::newRow("nothing changes") << false << false << 500 << false;
    QTest::newRow("changed before it waits") << true << false << 30000 << true;
    QTest::newRow("no time to wait") << false << false << 0 << false;
}

void TestAudioSourceWatcher::waitForChange()
{
    QFETCH(bool, staleGeneration);
    QFETCH(bool, changeDefault);
    QFETCH(int, timeoutMs);
    QFETCH(bool, changed);
    QTRY_VERIFY_WITH_TIMEOUT(watcher().isWatching(), 20000);

    const quint64 current = watcher().generation();
    const quint64 seen = staleGeneration ? current - 1 : current;
    // Another process changes the server while this thread is blocked in the wait.
    const QString other = watcher().defaultSourceName() == kDesk ? kHeadset : kDesk;
    bool changerOk = true;
    std::unique_ptr<QThread> changer(
        QThread::create([&] { changerOk = m_Server.setDefaultMicrophone(other); }));
    if (changeDefault)
        changer->start();

    QCOMPARE(watcher().waitForChange(seen, timeoutMs), changed);
    QCOMPARE(watcher().generation() != seen, changed);
    changer->wait();
    QVERIFY2(changerOk, qPrintable(m_Server.errorString()));
    if (changeDefault)
        QCOMPARE(watcher().defaultSourceName(), other);
}

void TestAudioSourceWatcher::defaultSource_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::newRow("desk to headset") << kDesk << kHeadset;
    QTest::newRow("headset to desk") << kHeadset << kDesk;
}

void TestAudioSourceWatcher::defaultSource()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QTRY_VERIFY_WITH_TIMEOUT(watcher().isWatching(), 20000);
    QVERIFY2(makeDefault(from), qPrintable(m_Server.errorString()));

    const quint64 before = watcher().generation();
    QVERIFY2(m_Server.setDefaultMicrophone(to), qPrintable(m_Server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher().defaultSourceName(), to, 20000);
    QVERIFY(watcher().generation() > before);
    QCOMPARE(sortedNames(watcher().sources()), (QStringList{kDesk, kHeadset}));
}

void TestAudioSourceWatcher::defaultOutput()
{
    // What the computer plays: the default output's monitor, followed as the default changes and
    // as outputs come and go.
    QTRY_VERIFY_WITH_TIMEOUT(watcher().isWatching(), 20000);
    QVERIFY(watcher().defaultSinkMonitorName().isEmpty());
    QVERIFY2(m_Server.addOutput(QStringLiteral("hdmi"), QStringLiteral("HDMI Screen")),
             qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.addOutput(QStringLiteral("headphones"), QStringLiteral("USB Headphones")),
             qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.setDefaultOutput(QStringLiteral("hdmi")), qPrintable(m_Server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher().defaultSinkMonitorName(), QStringLiteral("hdmi.monitor"), 20000);

    quint64 before = watcher().generation();
    QVERIFY2(m_Server.setDefaultOutput(QStringLiteral("headphones")), qPrintable(m_Server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher().defaultSinkMonitorName(), QStringLiteral("headphones.monitor"),
                              20000);
    QVERIFY(watcher().generation() > before);
    // The default source (a microphone) is another matter.
    QVERIFY(watcher().defaultSourceName() == kDesk || watcher().defaultSourceName() == kHeadset);

    // The default output unplugged: the server makes the other one the default.
    before = watcher().generation();
    QVERIFY2(m_Server.removeOutput(QStringLiteral("headphones")), qPrintable(m_Server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(watcher().defaultSinkMonitorName(), QStringLiteral("hdmi.monitor"), 20000);
    QVERIFY(watcher().generation() > before);
    QVERIFY(!watcher().hasSource(QStringLiteral("headphones.monitor")));

    QVERIFY2(m_Server.removeOutput(QStringLiteral("hdmi")), qPrintable(m_Server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(watcher().defaultSinkMonitorName().isEmpty(), 20000);
    QCOMPARE(sortedNames(watcher().sources()), (QStringList{kDesk, kHeadset}));
}

void TestAudioSourceWatcher::serverStopped()
{
    QTRY_VERIFY_WITH_TIMEOUT(watcher().isWatching(), 20000);
    const quint64 before = watcher().generation();
    m_Server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!watcher().isWatching(), 20000);
    QVERIFY(watcher().generation() > before);
    QVERIFY(!watcher().hasSource(kDesk));
    QVERIFY(watcher().sources().isEmpty());
    QVERIFY(watcher().defaultSourceName().isEmpty());
}

void TestAudioSourceWatcher::serverBack()
{
    // A sound server started again (here at another address, which the process environment now
    // names): the watcher's next connection attempt finds it.
    QVERIFY2(!watcher().isWatching(), "runs after serverStopped");
    const quint64 before = watcher().generation();
    PulseAudioServer restarted;
    QVERIFY2(restarted.start({kUsb}), qPrintable(restarted.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(watcher().isWatching(), 20000);
    QVERIFY(watcher().generation() > before);
    QCOMPARE(sortedNames(watcher().sources()), QStringList{kUsb});
    QVERIFY(!watcher().hasSource(kDesk));
    QCOMPARE(watcher().defaultSourceName(), kUsb);
}

void TestAudioSourceWatcher::noReachableServer()
{
    // A server that accepts the connection and never answers, where the environment names the
    // sound server: libpulse alone would wait 30 s for its reply.
    QVERIFY(QDir().mkpath(m_Server.runtimeDir() + QStringLiteral("/pulse")));
    QLocalServer silent;
    int connections = 0;
    connect(&silent, &QLocalServer::newConnection, this, [&] {
        while (silent.hasPendingConnections()) {
            silent.nextPendingConnection(); // kept open (a child of the server), never answered
            ++connections;
        }
    });
    QVERIFY2(silent.listen(m_Server.runtimeDir() + QStringLiteral("/pulse/native")),
             qPrintable(silent.errorString()));

    QElapsedTimer firstUse;
    firstUse.start();
    QVERIFY(!watcher().isWatching());
    QVERIFY(!watcher().hasSource(kDesk));
    QVERIFY(watcher().sources().isEmpty());
    QVERIFY(watcher().defaultSourceName().isEmpty());
    // The first use waits 2 s at most; the bound here leaves a loaded machine room, and still
    // fails if it waited for libpulse's own timeout.
    QVERIFY2(firstUse.elapsed() < 15000, qPrintable(QString::number(firstUse.elapsed())));
    // It tried the server the environment names, gave up on it after 2 s and tried again 2 s
    // later (waiting for libpulse's own timeout, the second attempt would come after 32 s).
    QTRY_VERIFY_WITH_TIMEOUT(connections >= 2, 20000);

    // Nothing there at all, like a machine without a sound server: attempts keep failing every
    // 2 s, and a failed attempt is no change.
    silent.close();
    const quint64 seen = watcher().generation();
    QVERIFY(!watcher().waitForChange(seen, 4500));
    QVERIFY(!watcher().isWatching());
    QVERIFY(!watcher().hasSource(kDesk));
}

TALVIK_TEST_MAIN(TestAudioSourceWatcher)
#include "TestAudioSourceWatcher.moc"
