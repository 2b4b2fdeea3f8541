/*
 * Checks how ConfigManager chooses, keeps and saves the input device while a private PulseAudio
 * server, started once in initTestCase, lists a chosen set of virtual microphones. Each test
 * function gets a fresh temporary directory from init. A test sets the listed microphones, writes
 * or skips a config.ini, and builds a store on that path. It then compares the chosen device name,
 * and the file's bytes after sync(). The two helpers turn device lists and saved lines into
 * strings that QCOMPARE can print.
 */
#include "ConfigManager.h"
#include "PulseAudioServer.h"
#include "TestFiles.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"

#include <QAudioInput>
#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>

// Which microphone the configuration store picks, on a machine whose microphones are virtual
// ones of a private sound server. With TALVIK_SOUND_SERVER=none the process has no sound
// server at all (run with the test function noMicrophone only).

namespace {

const QString kDesk = QStringLiteral("desk_mic");
const QString kHeadset = QStringLiteral("headset_mic");
const QString kUsb = QStringLiteral("usb_mic");

// Keeps the list order, so comparisons against a QStringList also check the order in which
// availableInputDevices() reports the microphones.
QStringList names(const QList<QAudioDeviceInfo> &devices)
{
    QStringList result;
    for (const QAudioDeviceInfo &device : devices)
        result.append(device.deviceName());
    return result;
}

// The raw value of a top-level key in the file on disk; null when the line is absent.
QString savedValue(const QString &path, const QByteArray &key)
{
    const QList<QByteArray> lines = readFile(path).split('\n');
    for (const QByteArray &line : lines) {
        // Any line starting with the key and '=' matches, whatever section it is in; the rest of
        // the line is returned untrimmed, e.g. "useDevName=usb_mic" with the 10-byte key gives
        // mid(11) = "usb_mic".
        if (line.startsWith(key + '='))
            return QString::fromUtf8(line.mid(key.size() + 1));
    }
    return QString();
}

} // namespace

class TestAudioDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void noMicrophone_data();
    void noMicrophone();
    void savedDeviceSelection_data();
    void savedDeviceSelection();
    void choiceSurvivesRestart();
    void microphonePluggedInLater();

private:
    PulseAudioServer m_Server;
    bool m_NoSoundServer = false;
    QScopedPointer<QTemporaryDir> m_Dir;
    QString m_Path;
};

void TestAudioDevices::initTestCase()
{
    // Remembered so that noMicrophone does not ask an unreachable server to change its microphone
    // list.
    m_NoSoundServer = qEnvironmentVariable("TALVIK_SOUND_SERVER") == QLatin1String("none");
    if (m_NoSoundServer)
        QVERIFY2(m_Server.startUnreachable(), qPrintable(m_Server.errorString()));
    else
        QVERIFY2(m_Server.start(), qPrintable(m_Server.errorString()));
}

void TestAudioDevices::init()
{
    // A new directory for every test function and row, so a config.ini written by one never
    // reaches the next; m_Path names a file that does not exist yet.
    m_Dir.reset(new QTemporaryDir);
    QVERIFY(m_Dir->isValid());
    m_Path = m_Dir->filePath(QStringLiteral("config.ini"));
}

void TestAudioDevices::noMicrophone_data()
{
    QTest::addColumn<QByteArray>("file");
    // A null array means no file is written at all; the test tells it apart from an empty file
    // with isNull().
    QTest::newRow("first run") << QByteArray();
    QTest::newRow("microphone saved") << QByteArray("[General]\nuseDevName=headset_mic\n");
}

void TestAudioDevices::noMicrophone()
{
    QFETCH(QByteArray, file);
    if (!m_NoSoundServer) {
        QVERIFY2(m_Server.useMicrophones({}), qPrintable(m_Server.errorString()));
    }
    if (!file.isNull())
        writeFile(m_Path, file);

    ConfigManager store(m_Path);
    // The static list reflects only what the server exposes, independent of the store.
    QVERIFY(ConfigManager::availableInputDevices().isEmpty());
    QVERIFY(store.audioInputDevice().isNull());
    QVERIFY(store.audioInputDevice().deviceName().isEmpty());
    // The capture falls back to the system's default input, which is no device either.
    QVERIFY(QAudioDeviceInfo::defaultInputDevice().isNull());

    // Nothing is written: the saved microphone is kept for when it is back.
    store.sync();
    QCOMPARE(QFileInfo::exists(m_Path), !file.isNull());
    QCOMPARE(readFile(m_Path), file);
}

void TestAudioDevices::savedDeviceSelection_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("selected");

    // With the saved name missing, empty, unset or differing in case, the first listed microphone,
    // kDesk, is chosen; the last row shows the name match is case-sensitive.
    QTest::newRow("saved microphone present")
        << QByteArray("[General]\nuseDevName=headset_mic\n") << kHeadset;
    QTest::newRow("saved microphone absent") << QByteArray("[General]\nuseDevName=usb_mic\n") << kDesk;
    QTest::newRow("saved name empty") << QByteArray("[General]\nuseDevName=\n") << kDesk;
    QTest::newRow("no saved name") << QByteArray("[General]\ntextSize=30\n") << kDesk;
    QTest::newRow("no file") << QByteArray() << kDesk;
    QTest::newRow("name in other case") << QByteArray("[General]\nuseDevName=Headset_Mic\n") << kDesk;
}

void TestAudioDevices::savedDeviceSelection()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, selected);
    QVERIFY2(m_Server.useMicrophones({kDesk, kHeadset}), qPrintable(m_Server.errorString()));
    if (!file.isNull())
        writeFile(m_Path, file);

    ConfigManager store(m_Path);
    QCOMPARE(names(ConfigManager::availableInputDevices()), (QStringList{kDesk, kHeadset}));
    QCOMPARE(store.audioInputDevice().deviceName(), selected);
    // The chosen device must accept the program's capture format, not merely be listed.
    QVERIFY(store.audioInputDevice().isFormatSupported(ConfigManager::audioFormat()));

    // Choosing at start-up writes nothing: a missing microphone's name stays saved.
    store.sync();
    QCOMPARE(readFile(m_Path), file);
}

void TestAudioDevices::choiceSurvivesRestart()
{
    QVERIFY2(m_Server.useMicrophones({kDesk, kHeadset}), qPrintable(m_Server.errorString()));
    {
        ConfigManager store(m_Path);
        QCOMPARE(store.audioInputDevice().deviceName(), kDesk);
        const QList<QAudioDeviceInfo> devices = ConfigManager::availableInputDevices();
        QCOMPARE(names(devices), (QStringList{kDesk, kHeadset}));

        // One explicit change by the user emits exactly one signal.
        QSignalSpy changed(&store, &ConfigManager::sig_AudioDeviceChanged);
        store.setAudioInputDevice(devices.at(1));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(store.audioInputDevice().deviceName(), kHeadset);
        store.sync();
        // Read from the raw file, so the name is checked as written, not as the store reports it.
        QCOMPARE(savedValue(m_Path, "useDevName"), kHeadset);
    }

    ConfigManager restarted(m_Path);
    const QAudioDeviceInfo device = restarted.audioInputDevice();
    QCOMPARE(device.deviceName(), kHeadset);

    // And what is recorded from it is what the headset hears, not the desk microphone.
    VirtualMicrophone desk(m_Server.fifoPath(kDesk));
    VirtualMicrophone headset(m_Server.fifoPath(kHeadset));
    QVERIFY2(desk.start(), qPrintable(desk.errorString()));
    QVERIFY2(headset.start(), qPrintable(headset.errorString()));
    QAudioInput input(device, ConfigManager::audioFormat());
    QBuffer captured;
    QVERIFY(captured.open(QIODevice::WriteOnly));
    input.start(&captured);
    // Capture is running before anything is played, so the headset's samples cannot be written
    // before QAudioInput starts reading.
    QTRY_VERIFY_WITH_TIMEOUT(captured.size() > 0, 20000);
    desk.play(VirtualMicrophone::constant(-777, 2000));
    headset.play(VirtualMicrophone::constant(1234, 2000));
    QTRY_VERIFY_WITH_TIMEOUT(captured.data().contains(VirtualMicrophone::constant(1234, 100)), 30000);
    input.stop();
    // Not a single desk sample may appear, even though both microphones played at the same time.
    QVERIFY(!captured.data().contains(VirtualMicrophone::constant(-777, 1)));
}

void TestAudioDevices::microphonePluggedInLater()
{
    QVERIFY2(m_Server.useMicrophones({kDesk}), qPrintable(m_Server.errorString()));
    // The saved microphone is not listed yet, so the store falls back to kDesk.
    writeFile(m_Path, "[General]\nuseDevName=usb_mic\n");

    ConfigManager store(m_Path);
    QCOMPARE(store.audioInputDevice().deviceName(), kDesk);

    QVERIFY2(m_Server.addMicrophone(kUsb), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.waitUntilQtLists({kDesk, kUsb}), qPrintable(m_Server.errorString()));
    QCOMPARE(names(ConfigManager::availableInputDevices()), (QStringList{kDesk, kUsb}));
    // Offered, but only the user switches microphones while the program runs.
    QCOMPARE(store.audioInputDevice().deviceName(), kDesk);
    store.sync();
    // The fallback did not overwrite the saved name, so the later plug-in can be picked up on the
    // next start.
    QCOMPARE(savedValue(m_Path, "useDevName"), kUsb);

    // The next start finds the saved microphone again.
    ConfigManager next(m_Path);
    QCOMPARE(next.audioInputDevice().deviceName(), kUsb);

    // Unplugged again: no longer offered.
    QVERIFY2(m_Server.removeMicrophone(kUsb), qPrintable(m_Server.errorString()));
    // Qt learns of the removal after the server does; without waiting, the list could still show
    // kUsb.
    QVERIFY2(m_Server.waitUntilQtLists({kDesk}), qPrintable(m_Server.errorString()));
    QCOMPARE(names(ConfigManager::availableInputDevices()), QStringList{kDesk});
}

TALVIK_TEST_MAIN(TestAudioDevices)
#include "TestAudioDevices.moc"
