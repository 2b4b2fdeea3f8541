#include "AudioSourceList.h"
#include "AudioSourceWatcher.h"
#include "ConfigManager.h"
#include "PulseAudioServer.h"
#include "RecognitionRig.h"
#include "SettingsTestSupport.h"
#include "TestCertificates.h"
#include "TestMain.h"
#include "VirtualMicrophone.h"
#include "VoiceSettingWidget.h"
#include "VoiceTestThread.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QToolButton>
#include <QtEndian>

#include <memory>

// What the computer plays as the input: outputs (null sinks of a private PulseAudio daemon, with
// the names the desktop shows) listed on the audio page as "Computer audio", the choice that
// follows the default output stored as a token that survives a restart, its level test, and
// audio played into the default output reaching the recognition stand-in, also after another
// output became the default.

namespace {

const QString kMic = QStringLiteral("desk_mic");
const QString kMicName = QStringLiteral("Desk Microphone");
const QString kLecture = QStringLiteral("lecture_out");
const QString kLectureName = QStringLiteral("Lecture Speakers");
const QString kHdmi = QStringLiteral("hdmi_out");
const QString kHdmiName = QStringLiteral("HDMI Screen");
const QString kToken = QStringLiteral("talvik:computer-audio");
const QString kPlaying = QStringLiteral("电脑声音（正在播放的）");

QStringList comboTexts(QComboBox *combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

QComboBox *comboOf(VoiceSettingWidget &page)
{
    return page.findChild<QComboBox *>(QStringLiteral("combo_mic"));
}

// Plays raw 16 kHz mono s16le PCM into an output of the private server, as a media player does.
class Player
{
public:
    bool play(const QString &sink, const QByteArray &pcm)
    {
        m_Process = std::make_unique<QProcess>();
        m_Process->start(QStringLiteral("pacat"),
                         {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                          QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                          QStringLiteral("--channels=1"), QStringLiteral("--raw")});
        if (!m_Process->waitForStarted(30000))
            return false;
        m_Process->write(pcm);
        m_Process->closeWriteChannel();
        return true;
    }
    ~Player()
    {
        if (m_Process && m_Process->state() != QProcess::NotRunning) {
            m_Process->kill();
            m_Process->waitForFinished(10000);
        }
    }

private:
    std::unique_ptr<QProcess> m_Process;
};

// How many samples of the audio lie within 2 of `value`.
int samplesAt(const QByteArray &audio, qint16 value)
{
    int count = 0;
    for (int i = 0; i + 1 < audio.size(); i += 2) {
        if (qAbs(int(qFromLittleEndian<qint16>(audio.constData() + i)) - value) <= 2)
            ++count;
    }
    return count;
}

constexpr int kSecondOfSamples = 16000;

} // namespace

class TestComputerAudio : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void storedChoiceFromEarlierRun();
    void pickingStoresIds_data();
    void pickingStoresIds();
    void levelTest_data();
    void levelTest();
    void playedAudioReachesService();

private:
    PulseAudioServer m_Server;
    InterfaceLanguage m_Language;
};

void TestComputerAudio::initTestCase()
{
    QVERIFY2(TestCertificates::instance().isValid(), qPrintable(TestCertificates::instance().error()));
    QVERIFY2(m_Server.start(), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.addMicrophone(kMic, kMicName), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.setDefaultMicrophone(kMic), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.addOutput(kLecture, kLectureName), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.setDefaultOutput(kLecture), qPrintable(m_Server.errorString()));
    const QString monitor = kLecture + QStringLiteral(".monitor");
    QVERIFY2(m_Server.waitUntilQtLists({kMic, monitor}), qPrintable(m_Server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(AudioSourceWatcher::instance().defaultSinkMonitorName(), monitor, 20000);

    // config.ini as an earlier run left it, with what the computer plays chosen; read when the
    // store is first used.
    QVERIFY(QDir().mkpath(QFileInfo(ConfigManager::defaultFilePath()).path()));
    QFile file(ConfigManager::defaultFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write("[General]\nuseDevName=talvik:computer-audio\n") > 0);
}

void TestComputerAudio::init()
{
    QVERIFY(m_Language.use(QStringLiteral("zh")));
}

void TestComputerAudio::cleanup()
{
    m_Language.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestComputerAudio::storedChoiceFromEarlierRun()
{
    QCOMPARE(ConfigManager::instance()->savedAudioInputDeviceName(), kToken);
    VoiceSettingWidget page;
    QCOMPARE(comboTexts(comboOf(page)),
             (QStringList{kMicName, kPlaying, QStringLiteral("电脑声音：") + kLectureName}));
    QCOMPARE(comboOf(page)->currentText(), kPlaying);
    QCOMPARE(comboOf(page)->currentData().toString(), kToken);
    // Opening the page stores nothing.
    QCOMPARE(configOnDisk().value(QStringLiteral("useDevName")), kToken);
}

void TestComputerAudio::pickingStoresIds_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored");
    QTest::newRow("a microphone") << QStringLiteral("zh") << kMicName << kMic;
    QTest::newRow("one output") << QStringLiteral("en") << QStringLiteral("Computer audio: ") + kLectureName
                                << kLecture + QStringLiteral(".monitor");
    QTest::newRow("what is playing") << QStringLiteral("en")
                                     << QStringLiteral("Computer audio (what is playing)") << kToken;
}

void TestComputerAudio::pickingStoresIds()
{
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    QVERIFY(m_Language.use(language));
    // Something else first, so that the pick is a change.
    ConfigManager::instance()->setAudioInputDeviceName(stored == kMic ? kToken : kMic);

    QSignalSpy devices(ConfigManager::instance(), &ConfigManager::sig_AudioDeviceChanged);
    {
        VoiceSettingWidget page;
        const int row = comboOf(page)->findText(text);
        QVERIFY2(row >= 0, qPrintable(comboTexts(comboOf(page)).join(QStringLiteral(", "))));
        comboOf(page)->setCurrentIndex(row);
    }
    QCOMPARE(devices.count(), 1);
    QCOMPARE(ConfigManager::instance()->savedAudioInputDeviceName(), stored);
    QCOMPARE(configOnDisk().value(QStringLiteral("useDevName")), stored);

    // The next start: a new store on the same file, and the page it fills.
    ConfigManager restarted(ConfigManager::defaultFilePath());
    QCOMPARE(restarted.savedAudioInputDeviceName(), stored);
    VoiceSettingWidget page;
    QCOMPARE(comboOf(page)->currentText(), text);
    QCOMPARE(comboOf(page)->currentData().toString(), stored);
}

void TestComputerAudio::levelTest_data()
{
    QTest::addColumn<QString>("choice");
    QTest::newRow("what is playing") << kToken;
    QTest::newRow("one output") << kLecture + QStringLiteral(".monitor");
}

void TestComputerAudio::levelTest()
{
    QFETCH(QString, choice);
    ConfigManager::instance()->setAudioInputDeviceName(choice);
    VoiceSettingWidget page;
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *meter = dynamic_cast<VoiceSettingWidget::VolumeTestWidget *>(
        page.findChild<QWidget *>(QStringLiteral("view_mic_volume")));
    QVERIFY(meter);
    QTest::mouseClick(page.findChild<QToolButton *>(QStringLiteral("btn_mic_test")), Qt::LeftButton);
    QCOMPARE(page.findChildren<VoiceTestThread *>().size(), 1);

    // A loud sound played: the meter shows its level (100 for a constant 10000).
    Player player;
    QVERIFY(player.play(kLecture, VirtualMicrophone::constant(10000, 4000)));
    QTRY_COMPARE_WITH_TIMEOUT(meter->value(), 100, 30000);
}

void TestComputerAudio::playedAudioReachesService()
{
    RecognitionRig rig;
    QVERIFY(rig.listen());
    rig.create({}, {{QStringLiteral("useDevName"), kToken}});
    QCOMPARE(rig.config->savedAudioInputDeviceName(), kToken);
    rig.recognizer->startRecognition();
    QTRY_VERIFY_WITH_TIMEOUT(rig.hasStart(0), 30000);

    // Played into the default output: it reaches the service as it was played.
    constexpr qint16 kLectureLevel = 3009;
    Player lecture;
    QVERIFY(lecture.play(kLecture, VirtualMicrophone::constant(kLectureLevel, 3000)));
    QTRY_VERIFY_WITH_TIMEOUT(samplesAt(rig.recognition.audio(), kLectureLevel) >= kSecondOfSamples, 30000);

    // Another output becomes the default (headphones plugged in): what it plays is captured now.
    QVERIFY2(m_Server.addOutput(kHdmi, kHdmiName), qPrintable(m_Server.errorString()));
    QVERIFY2(m_Server.setDefaultOutput(kHdmi), qPrintable(m_Server.errorString()));
    constexpr qint16 kHdmiLevel = 2222;
    Player hdmi;
    QVERIFY(hdmi.play(kHdmi, VirtualMicrophone::constant(kHdmiLevel, 3000)));
    QTRY_VERIFY_WITH_TIMEOUT(samplesAt(rig.recognition.audio(), kHdmiLevel) >= kSecondOfSamples, 30000);

    // ... and no longer what the former default output plays.
    constexpr qint16 kFormerLevel = 1111;
    constexpr qint16 kHdmiAgainLevel = 3333;
    Player former;
    QVERIFY(former.play(kLecture, VirtualMicrophone::constant(kFormerLevel, 3000)));
    Player hdmiAgain;
    QVERIFY(hdmiAgain.play(kHdmi, VirtualMicrophone::constant(kHdmiAgainLevel, 3000)));
    QTRY_VERIFY_WITH_TIMEOUT(samplesAt(rig.recognition.audio(), kHdmiAgainLevel) >= kSecondOfSamples, 30000);
    QCOMPARE(samplesAt(rig.recognition.audio(), kFormerLevel), 0);
    QCOMPARE(rig.recognition.badConnections(), 0);

    QVERIFY2(m_Server.removeOutput(kHdmi), qPrintable(m_Server.errorString()));
}

TALVIK_TEST_MAIN(TestComputerAudio)
#include "TestComputerAudio.moc"
